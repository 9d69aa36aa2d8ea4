// The text of a server error in the interface's language. The server writes its messages in
// Chinese; in English they are matched by their exact text (or by their fixed beginning, for
// messages that end in a detail). The codes of the error header are recognised where known.

const EXACT: Record<string, string> = {
  接口不存在: 'No such endpoint',
  文件不存在: 'The file does not exist',
  文件路径或名称不能为空: 'The file path or name must not be empty',
  本地工作区: 'Local workspace',
  缺少path参数: 'The path parameter is missing',
  物理文件为空: 'The file is empty',
  文件夹路径不能为空: 'The folder path must not be empty',
  文件路径和内容不能为空: 'The file path and content must not be empty',
  Base64解码失败: 'Base64 decoding failed',
  已删除本地文件: 'Local file deleted',
  缺少源文件标识参数: 'The source file is not named',
  路径相同无需移动: 'Source and target are the same: nothing to move',
  源文件不存在: 'The source file does not exist',
  移动成功: 'Moved',
  原文件名与新文件名不能为空: 'The old and new names must not be empty',
  原文件不存在: 'The original file does not exist',
  文件夹创建成功: 'Folder created',
  文件夹不存在: 'The folder does not exist',
  文件夹已彻底删除: 'Folder deleted',
  文件夹未能完全删除: 'The folder could not be deleted completely',
  '文件夹未能完全删除：部分内容正在使用中': 'The folder could not be deleted completely: some of it is in use',
  '文件夹未能完全删除：部分内容没有删除权限':
    'The folder could not be deleted completely: no permission for some of it',
  '文件正在使用中，无法删除': 'The file is in use and cannot be deleted',
  没有权限删除该文件: 'No permission to delete the file',
  删除文件失败: 'Deleting the file failed',
  已保存云端连接凭证: 'Cloud connection saved',
  本地文件不存在: 'The local file does not exist',
  '本地写盘与同步已顺利完成！': 'Written locally and synced.',
  'AI 配置已保存': 'AI settings saved',
  '提示：请先在个人设置或顶部【AI配置】中填入您的 API Key。': 'Note: enter your API key in the AI settings first.',
  '请先在顶部【AI配置】中填入 API Key': 'Enter an API key in the AI settings first',
  limit参数无效: 'The limit parameter is invalid',
  查询过长: 'The query is too long',
  不支持分块请求体: 'Chunked request bodies are not supported',
  请求体过大: 'The request body is too large',
  请求内容嵌套过深: 'The request is nested too deeply',
  配置项过大或嵌套过深: 'A setting is too large or nested too deeply',
  拒绝未知主机名的请求: 'Request refused: unknown host name',
  拒绝来自其他来源的请求: 'Request refused: it comes from another origin',
  路径包含无效字符: 'The path contains invalid characters',
  '路径无效：不能指向工作区之外或工作区本身':
    'Invalid path: it must not point outside the vault or at the vault itself',
  路径过长: 'The path is too long',
  找不到可用的文件名: 'No free file name was found',
  文件已在别处修改: 'The file was changed elsewhere',
  不能选择系统文件夹: 'A system folder cannot be chosen',
  仅限本机当前用户访问: 'Only the current user of this computer may access this',
  不是同步回收站中的文件: 'Not a file in the sync trash',
  回收站中没有这个文件: 'The trash holds no such file',
  回收站中的文件无法读取: 'The file in the trash cannot be read',
  '服务器地址必须以 http:// 或 https:// 开头': 'The server address must begin with http:// or https://',
  '服务器空间已满 (HTTP 507)': 'The server is full (HTTP 507)',
  连接成功: 'Connected',
  '连接成功；远程文件夹尚不存在，首次同步时会创建':
    'Connected; the remote folder does not exist yet and is created by the first sync',
  '远程列表不完整: 缺少文件夹自身': 'The remote listing is incomplete: the folder itself is missing',
  '远程文件夹几乎为空，而上次同步时不是: 请确认是否同步这些删除':
    'The remote folder is almost empty, unlike at the last sync: confirm before these deletions are synced',
  '参数 interval_minutes 必须是 0 到 10080 的整数': 'interval_minutes must be a whole number from 0 to 10080',
  '参数 on_startup 必须是布尔值': 'on_startup must be true or false',
  '参数 trash_path 不能为空': 'trash_path must not be empty',
  默认分类: 'General',
};

// Messages that carry a detail after a fixed beginning; the detail stays as it is.
const PREFIXES: [string, string][] = [
  ['AI调用失败 (HTTP ', 'AI call failed (HTTP '],
  ['AI网络连接失败: ', 'AI network connection failed: '],
  ['AI调用发生异常: ', 'AI call raised an error: '],
  ['TLS 连接失败(证书未通过验证?): ', 'TLS connection failed (certificate not accepted?): '],
  ['无法写入文件: ', 'Cannot write the file: '],
  ['无法读取文件: ', 'Cannot read the file: '],
  ['无法创建文件夹: ', 'Cannot create the folder: '],
  ['无法连接服务器: ', 'Cannot connect to the server: '],
  ['找不到服务器地址: ', 'Server address not found: '],
  ['本地读写失败: ', 'Local read or write failed: '],
  ['远程列表无法读取: ', 'The remote listing cannot be read: '],
  ['服务器不支持 WebDAV (PROPFIND 得到 HTTP ', 'The server does not support WebDAV (PROPFIND answered HTTP '],
  ['服务器不支持 WebDAV (HTTP ', 'The server does not support WebDAV (HTTP '],
  ['服务器拒绝了用户名或令牌 (HTTP ', 'The server refused the user name or token (HTTP '],
  ['名称不能包含控制字符或 ', 'Names must not contain control characters or '],
];

const STEPS: Record<string, string> = {
  下载: 'Download',
  上传: 'Upload',
  移动: 'Move',
  列出远程文件夹: 'Listing the remote folder',
  创建远程文件夹: 'Creating the remote folder',
  删除远程文件: 'Deleting the remote file',
};

// The reply texts the assistant's service failures arrived as before they carried a code.
const AI_FAILURE_TEXTS = [
  '提示：请先在个人设置或顶部【AI配置】中填入您的 API Key。',
  'AI调用失败 (HTTP ',
  'AI网络连接失败: ',
  'AI调用发生异常: ',
  '请先在顶部【AI配置】中填入 API Key',
];

function english(text: string): string {
  const exact = EXACT[text];
  if (exact) return exact;
  for (const [zh, en] of PREFIXES) if (text.startsWith(zh)) return en + text.slice(zh.length);
  // "参数 <name> 必须是文本"
  const m = /^参数 (\S+) 必须是文本$/.exec(text);
  if (m) return `${m[1]} must be text`;
  // "<step> 失败 (HTTP <code>)" from a sync step
  const f = /^(下载|上传|移动|列出远程文件夹|创建远程文件夹|删除远程文件)(.*) 失败 \(HTTP (\d+)\)$/.exec(text);
  if (f) {
    const rest = f[2].replace(/ 到 /, ' to ');
    return `${STEPS[f[1]]}${rest} failed (HTTP ${f[3]})`;
  }
  return text;
}

// The text to show for a server error in the UI's language: chosen by its code; a variable
// part of the server's message (a status, a name, the service's own message) is carried over
// where the code's form has one. Unknown or missing code: the message as it came.
export function error_text(code: string | null | undefined, message: string, lang: 'zh' | 'en'): string {
  void code; // the server's message is the same for a code in every form it takes
  return lang === 'zh' || !message ? message : english(message);
}

// True for the codes of the assistant's service failures (they begin with "ai_"). An answer from
// a server that sends no code passes its reply text instead, recognised by its opening.
export function is_ai_failure(code: string | null | undefined): boolean {
  if (!code) return false;
  if (code.startsWith('ai_')) return true;
  const s = code.trimStart();
  return AI_FAILURE_TEXTS.some((p) => s.startsWith(p));
}
