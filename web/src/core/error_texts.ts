// The text of a server error in the interface's language, chosen by the error's code (the
// X-Notedesk-Error header). Pure: no DOM, no imports, so it runs under node as well.

// One wording of a code: the server's message (zh) and the page's English (en). "{}" marks a
// variable part (a status, a name, the service's own message), carried over in order.
// `en_parts` turns the variable parts into English where they are words of the server's own;
// `shown_parts` picks what of them is worth showing, in either language.
type Form = {
  zh: string;
  en: string;
  en_parts?: (parts: string[]) => string[];
  shown_parts?: (parts: string[]) => string[];
};

// Longest service message shown.
const SERVICE_MESSAGE_MAX = 300;

// The AI service's own words out of its error answer: `error.message` of its JSON (or the
// like), else the answer as it came; bounded.
export function service_message(body: string): string {
  let text = body.trim();
  try {
    const j = JSON.parse(text) as Record<string, unknown> | null;
    const e = j && typeof j === 'object' ? j.error : undefined;
    const own = [(e as Record<string, unknown> | undefined)?.message, e, j?.message, j?.detail].find(
      (v) => typeof v === 'string' && v.trim(),
    );
    if (typeof own === 'string') text = own.trim();
  } catch {
    // Not JSON: the text itself.
  }
  return text.length > SERVICE_MESSAGE_MAX ? `${text.slice(0, SERVICE_MESSAGE_MAX)}…` : text;
}

// The words of a failed sync step ("下载 a.md", "移动 a.md 到 b.md") in English.
const STEPS: [string, string][] = [
  ['列出远程文件夹', 'Listing the remote folder'],
  ['创建远程文件夹', 'Creating the remote folder'],
  ['删除远程文件', 'Deleting the remote file'],
  ['下载', 'Download'],
  ['上传', 'Upload'],
  ['移动', 'Move'],
];
function step_in_english(step: string): string {
  for (const [zh, en] of STEPS) if (step.startsWith(zh)) return en + step.slice(zh.length).replace(/ 到 /, ' to ');
  return step;
}

// Every code the server sends. A code with two wordings lists both; the one whose zh form the
// server's message matches is used, else the first.
const FORMS: Record<string, Form[]> = {
  foreign_user: [{ zh: '仅限本机当前用户访问', en: 'Only the current user of this computer may access this' }],
  foreign_origin: [{ zh: '拒绝来自其他来源的请求', en: 'Request refused: it comes from another origin' }],
  unknown_host: [{ zh: '拒绝未知主机名的请求', en: 'Request refused: unknown host name' }],
  chunked_body: [{ zh: '不支持分块请求体', en: 'Chunked request bodies are not supported' }],
  body_too_large: [{ zh: '请求体过大', en: 'The request body is too large' }],
  body_too_deep: [{ zh: '请求内容嵌套过深', en: 'The request is nested too deeply' }],
  server_busy: [{ zh: '服务器繁忙，请稍后再试', en: 'The server is busy; try again in a moment' }],
  bad_request: [{ zh: '请求格式错误', en: 'Bad request' }],
  header_too_large: [{ zh: '请求头过大', en: 'The request head is too large' }],
  unsupported_method: [{ zh: '不支持的请求方法', en: 'Unsupported request method' }],
  no_such_endpoint: [{ zh: '接口不存在', en: 'No such endpoint' }],
  not_text: [{ zh: '参数 {} 必须是文本', en: '{} must be text' }],
  path_outside: [
    {
      zh: '路径无效：不能指向工作区之外或工作区本身',
      en: 'Invalid path: it must not point outside the vault or at the vault itself',
    },
  ],
  path_invalid: [{ zh: '路径包含无效字符', en: 'The path contains invalid characters' }],
  path_too_long: [{ zh: '路径过长', en: 'The path is too long' }],
  path_not_absolute: [{ zh: '路径必须是绝对路径（以 / 开头）', en: 'The path must be absolute (begin with /)' }],
  missing_path: [{ zh: '缺少path参数', en: 'The path parameter is missing' }],
  config_too_large: [{ zh: '配置项过大或嵌套过深', en: 'A setting is too large or nested too deeply' }],
  file_not_found: [{ zh: '文件不存在', en: 'The file does not exist' }],
  file_empty: [{ zh: '物理文件为空', en: 'The file is empty' }],
  file_path_empty: [{ zh: '文件路径或名称不能为空', en: 'The file path or name must not be empty' }],
  upload_incomplete: [{ zh: '文件路径和内容不能为空', en: 'The file path and content must not be empty' }],
  bad_base64: [{ zh: 'Base64解码失败', en: 'Base64 decoding failed' }],
  bad_name: [
    {
      zh: '名称不能包含控制字符或 < > : " | ? * 等字符',
      en: 'Names must not contain control characters or < > : " | ? * and the like',
    },
  ],
  file_changed: [{ zh: '文件已在别处修改', en: 'The file was changed elsewhere' }],
  source_not_named: [{ zh: '缺少源文件标识参数', en: 'The source file is not named' }],
  source_not_found: [{ zh: '源文件不存在', en: 'The source file does not exist' }],
  rename_names_empty: [{ zh: '原文件名与新文件名不能为空', en: 'The old and new names must not be empty' }],
  original_not_found: [{ zh: '原文件不存在', en: 'The original file does not exist' }],
  folder_path_empty: [{ zh: '文件夹路径不能为空', en: 'The folder path must not be empty' }],
  folder_not_found: [{ zh: '文件夹不存在', en: 'The folder does not exist' }],
  system_folder: [{ zh: '不能选择系统文件夹', en: 'A system folder cannot be chosen' }],
  file_delete_denied: [{ zh: '没有权限删除该文件', en: 'No permission to delete the file' }],
  file_in_use: [{ zh: '文件正在使用中，无法删除', en: 'The file is in use and cannot be deleted' }],
  file_delete_failed: [{ zh: '删除文件失败', en: 'Deleting the file failed' }],
  folder_delete_denied: [
    {
      zh: '文件夹未能完全删除：部分内容没有删除权限',
      en: 'The folder could not be deleted completely: no permission for some of it',
    },
  ],
  folder_in_use: [
    {
      zh: '文件夹未能完全删除：部分内容正在使用中',
      en: 'The folder could not be deleted completely: some of it is in use',
    },
  ],
  folder_delete_failed: [{ zh: '文件夹未能完全删除', en: 'The folder could not be deleted completely' }],
  query_too_long: [{ zh: '查询过长', en: 'The query is too long' }],
  bad_limit: [{ zh: 'limit参数无效', en: 'The limit parameter is invalid' }],
  bad_offset: [{ zh: 'offset参数无效', en: 'The offset parameter is invalid' }],
  bad_sort: [{ zh: 'sort参数无效', en: 'The sort parameter is invalid' }],
  page_state_not_object: [{ zh: '页面状态必须是 JSON 对象', en: 'The page state must be a JSON object' }],
  page_state_too_large: [{ zh: '页面状态过大或嵌套过深', en: 'The page state is too large or nested too deeply' }],
  local_file_not_found: [{ zh: '本地文件不存在', en: 'The local file does not exist' }],
  trash_path_empty: [{ zh: '参数 trash_path 不能为空', en: 'trash_path must not be empty' }],
  not_in_trash: [{ zh: '不是同步回收站中的文件', en: 'Not a file in the sync trash' }],
  trash_file_missing: [{ zh: '回收站中没有这个文件', en: 'The trash holds no such file' }],
  trash_file_unreadable: [{ zh: '回收站中的文件无法读取', en: 'The file in the trash cannot be read' }],
  no_free_name: [{ zh: '找不到可用的文件名', en: 'No free file name was found' }],
  trash_restore_failed: [{ zh: '{}', en: '{}' }],
  bad_interval: [
    {
      zh: '参数 interval_minutes 必须是 0 到 10080 的整数',
      en: 'interval_minutes must be a whole number from 0 to 10080',
    },
  ],
  bad_on_startup: [{ zh: '参数 on_startup 必须是布尔值', en: 'on_startup must be true or false' }],
  history_not_written: [
    {
      zh: '历史版本无法写入：覆盖和删除暂时无法撤销',
      en: 'The history cannot be written: overwrites and deletes cannot be undone for now',
    },
  ],
  history_unavailable: [{ zh: '历史记录暂不可用', en: 'The history is not available right now' }],
  bad_version_id: [{ zh: '参数 id 必须是版本编号', en: 'id must be a version number' }],
  version_not_found: [{ zh: '历史版本不存在', en: 'No such version' }],
  version_damaged: [{ zh: '历史版本已损坏，无法读取', en: 'This version is damaged and cannot be read' }],
  restore_target_missing: [{ zh: '需要参数 id，或 folder 与 time', en: 'Give id, or folder and time' }],
  bad_history_setting: [{ zh: '参数 {} 必须是正整数', en: '{} must be a positive whole number' }],
  ai_no_key: [
    { zh: '请先在顶部【AI配置】中填入 API Key', en: 'Enter an API key in the AI settings first' },
    {
      zh: '提示：请先在个人设置或顶部【AI配置】中填入您的 API Key。',
      en: 'Note: enter your API key in the AI settings first.',
    },
  ],
  ai_http_status: [
    {
      zh: 'AI调用失败 (HTTP {}): {}',
      en: 'The AI service refused the request (HTTP {}): {}',
      shown_parts: ([status, body]) => [status, service_message(body ?? '')],
    },
  ],
  ai_key_elsewhere: [
    {
      zh: '测试其他服务地址时，请填写该服务的 API Key',
      en: 'To test another service address, enter that service’s API key',
    },
  ],
  ai_network: [{ zh: 'AI网络连接失败: {}', en: 'AI network connection failed: {}' }],
  ai_failed: [{ zh: 'AI调用发生异常: {}', en: 'AI call raised an error: {}' }],
  dav_dns: [{ zh: '找不到服务器地址: {}', en: 'Server address not found: {}' }],
  dav_tls: [{ zh: 'TLS 连接失败(证书未通过验证?): {}', en: 'TLS connection failed (certificate not accepted?): {}' }],
  dav_connect: [{ zh: '无法连接服务器: {}', en: 'Cannot connect to the server: {}' }],
  dav_rejected: [
    { zh: '服务器拒绝了用户名或令牌 (HTTP {})', en: 'The server refused the user name or token (HTTP {})' },
  ],
  dav_full: [{ zh: '服务器空间已满 (HTTP 507)', en: 'The server is full (HTTP 507)' }],
  dav_step_failed: [
    {
      zh: '{} 失败 (HTTP {})',
      en: '{} failed (HTTP {})',
      en_parts: ([step, status]) => [step_in_english(step ?? ''), status ?? ''],
    },
  ],
  dav_not_multistatus: [
    {
      zh: '服务器不支持 WebDAV (PROPFIND 得到 HTTP {})',
      en: 'The server does not support WebDAV (PROPFIND answered HTTP {})',
    },
  ],
  dav_no_propfind: [{ zh: '服务器不支持 WebDAV (HTTP {})', en: 'The server does not support WebDAV (HTTP {})' }],
  dav_unreadable_listing: [{ zh: '远程列表无法读取: {}', en: 'The remote listing cannot be read: {}' }],
  dav_incomplete_listing: [
    { zh: '远程列表不完整: 缺少文件夹自身', en: 'The remote listing is incomplete: the folder itself is missing' },
  ],
  dav_local_io: [{ zh: '本地读写失败: {}', en: 'Local read or write failed: {}' }],
  sync_remote_emptied: [
    {
      zh: '远程文件夹几乎为空，而上次同步时不是: 请确认是否同步这些删除',
      en: 'The remote folder is almost empty, unlike at the last sync: confirm before these deletions are synced',
    },
  ],
  sync_local_failed: [{ zh: '{}', en: '{}' }],
  sync_bad_url: [
    { zh: '服务器地址必须以 http:// 或 https:// 开头', en: 'The server address must begin with http:// or https://' },
  ],
  dav_too_long: [
    {
      zh: '下载 {} 超出了服务器所列的长度，已中止',
      en: 'Downloading {} was stopped: it is longer than the server announced',
    },
  ],
  dav_bad_ca_file: [{ zh: '受信任证书文件无法使用: {}', en: 'The trusted certificate file cannot be used: {}' }],
  sync_cancelled: [{ zh: '同步已取消', en: 'The sync was cancelled' }],
  sync_too_deep: [{ zh: '远程文件夹层级过深，同步已停止', en: 'The remote folders nest too deep; the sync stopped' }],
  sync_too_many: [{ zh: '远程条目过多，同步已停止', en: 'The remote folder holds too many entries; the sync stopped' }],
  sync_too_slow: [{ zh: '同步耗时过长，已停止', en: 'The sync took too long and stopped' }],
  sync_token_elsewhere: [
    {
      zh: '测试其他服务器时，请填写该服务器的令牌',
      en: 'To test another server, enter that server’s token',
    },
  ],
  insecure_http: [
    {
      zh: '本机和局域网以外的地址请使用 https://；确需 http:// 时请先确认风险',
      en: 'Use https:// for addresses outside this machine and the local network; plain http:// needs your confirmation',
    },
  ],
  cross_site_request: [{ zh: '拒绝来自其他网站的请求', en: 'Request refused: it was sent by another site' }],
  actions_not_list: [{ zh: '参数 actions 必须是列表', en: 'actions must be a list' }],
  action_dot_path: [
    {
      zh: '不能操作名称以 . 开头的文件或文件夹',
      en: 'Files and folders whose name starts with "." cannot be changed',
    },
  ],
  actions_beyond_bounds: [
    {
      zh: '操作过多（最多 100 个，内容共 16 MiB），均未执行',
      en: 'Too many actions (at most 100, with 16 MiB of content in all); none was carried out',
    },
  ],
  config_damaged: [
    {
      zh: '配置文件无法读取，已另存为 {}，当前使用默认设置',
      en: 'The settings file could not be read; it was kept as {} and the default settings are in use',
    },
  ],
  // Sync encryption, plans, sync on change.
  sync_wrong_password: [
    {
      zh: '加密密码不正确：远程文件无法解密，本地没有任何改动',
      en: 'Wrong encryption password: the remote files do not decrypt; nothing was changed here',
    },
  ],
  sync_remote_plain: [
    {
      zh: '远程文件夹中是未加密的文件：开启加密需要重新加密上传整个库（原有文件移到远程的 .notedesk-replaced 文件夹）',
      en: 'The remote folder holds unencrypted files: encrypting means uploading the whole vault again (the old files move to .notedesk-replaced on the server)',
    },
  ],
  sync_remote_encrypted: [
    {
      zh: '远程文件夹中是加密的文件：请填写加密密码，或确认不加密重新上传（原有文件移到远程的 .notedesk-replaced 文件夹）',
      en: 'The remote folder holds encrypted files: enter the encryption password, or confirm an unencrypted upload of the whole vault (the old files move to .notedesk-replaced on the server)',
    },
  ],
  sync_remote_mixed: [
    {
      zh: '远程文件夹中混有加密和未加密的文件，同步已停止：加密同步请使用单独的文件夹',
      en: 'The remote folder mixes encrypted and unencrypted files; the sync stopped. Use a folder of its own for encrypted sync',
    },
  ],
  sync_undecryptable: [
    { zh: '{} 无法解密（已损坏或被改动），已跳过', en: '{} does not decrypt (damaged or changed); skipped' },
  ],
  sync_running: [{ zh: '同步正在进行，请稍后再试', en: 'A sync is running; try again later' }],
  bad_on_change: [{ zh: '参数 on_change 必须是布尔值', en: 'on_change must be true or false' }],
  bad_keep: [{ zh: '参数 keep 必须是路径列表', en: 'keep must be a list of paths' }],
  // Retrieval by meaning.
  bad_retrieval: [
    { zh: '参数 ai_retrieval 必须是 bm25、vector 或 both', en: 'ai_retrieval must be bm25, vector or both' },
  ],
  bad_embedding_model: [
    {
      zh: '参数 ai_embedding_model 必须是不超过 200 字节的文本',
      en: 'ai_embedding_model must be text of at most 200 bytes',
    },
  ],
  bad_paused: [{ zh: '参数 paused 必须是布尔值', en: 'paused must be true or false' }],
  bad_mode: [{ zh: '参数 mode 必须是 words、meaning 或 both', en: 'mode must be words, meaning or both' }],
  embeddings_off: [{ zh: '尚未设置向量模型', en: 'No embedding model is set' }],
};

// The variable parts of `message` read by the zh form, or null when it does not fit the form.
function parts_of(form: string, message: string): string[] | null {
  const pieces = form.split('{}');
  const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  // Every part but the last is as short as it can be: a status stops at the first "): ".
  const pattern = pieces
    .map((p, i) => escape(p) + (i < pieces.length - 1 ? (i < pieces.length - 2 ? '([\\s\\S]*?)' : '([\\s\\S]*)') : ''))
    .join('');
  const m = new RegExp('^' + pattern + '$').exec(message);
  return m ? m.slice(1) : null;
}

function fill(form: string, parts: string[]): string {
  let i = 0;
  return form.replace(/\{\}/g, () => parts[i++] ?? '');
}

// The text to show for a server error in the UI's language: chosen by its code; a variable
// part of the server's message (a status, a name, the service's own message) is carried over
// where the code's form has one. Unknown or missing code: the message as it came.
export function error_text(code: string | null | undefined, message: string, lang: 'zh' | 'en'): string {
  const forms = code ? FORMS[code] : undefined;
  if (!forms) return message;
  for (const form of forms) {
    const read = parts_of(form.zh, message);
    if (!read) continue;
    const parts = form.shown_parts ? form.shown_parts(read) : read;
    if (lang === 'zh') return fill(form.zh, parts);
    return fill(form.en, form.en_parts ? form.en_parts(parts) : parts);
  }
  // A message in an unexpected shape: its variable parts cannot be told apart.
  const form = forms[0];
  if (form.zh.includes('{}')) return message;
  return lang === 'zh' ? form.zh : form.en;
}

// True for the codes of the assistant's service failures (they begin with "ai_").
export function is_ai_failure(code: string | null | undefined): boolean {
  return typeof code === 'string' && code.startsWith('ai_');
}
