/*
 * Turns an ApiError into what a client receives: a stable code, an HTTP status and a Chinese
 * message. All three come from one constant table indexed by the enum value, so a compile-time
 * check guards its order and length. Lookups go through api_error_text; api_error_message fills
 * the {} holes of a row's message, and send_api_error combines both into a response. The two
 * functions at the end translate refusals from request framing and path checks into the same set
 * of errors. Nothing here changes after compilation, so calls can come in any order.
 */
#include "endpoints/api_errors.h"

#include <array>

namespace nd {

namespace {

using E = ApiError;

// In the order of ApiError; the check below keeps the two in step.
constexpr ApiErrorText TABLE[] = {
    {E::foreign_user, "foreign_user", 403, "仅限本机当前用户访问"},
    {E::foreign_origin, "foreign_origin", 403, "拒绝来自其他来源的请求"},
    {E::unknown_host, "unknown_host", 403, "拒绝未知主机名的请求"},
    {E::chunked_body, "chunked_body", 411, "不支持分块请求体"},
    {E::body_too_large, "body_too_large", 413, "请求体过大"},
    {E::body_too_deep, "body_too_deep", 400, "请求内容嵌套过深"},
    {E::server_busy, "server_busy", 503, "服务器繁忙，请稍后再试"},
    {E::no_such_endpoint, "no_such_endpoint", 404, "接口不存在"},
    {E::not_text, "not_text", 400, "参数 {} 必须是文本"},
    {E::path_outside, "path_outside", 400, "路径无效：不能指向工作区之外或工作区本身"},
    {E::path_invalid, "path_invalid", 400, "路径包含无效字符"},
    {E::path_too_long, "path_too_long", 400, "路径过长"},
    {E::path_not_absolute, "path_not_absolute", 400, "路径必须是绝对路径（以 / 开头）"},
    {E::missing_path, "missing_path", 400, "缺少path参数"},
    {E::config_too_large, "config_too_large", 400, "配置项过大或嵌套过深"},
    {E::file_not_found, "file_not_found", 404, "文件不存在"},
    {E::file_empty, "file_empty", 404, "物理文件为空"},
    {E::file_path_empty, "file_path_empty", 400, "文件路径或名称不能为空"},
    {E::upload_incomplete, "upload_incomplete", 400, "文件路径和内容不能为空"},
    {E::bad_base64, "bad_base64", 400, "Base64解码失败"},
    {E::bad_name, "bad_name", 400, "名称不能包含控制字符或 < > : \" | ? * 等字符"},
    {E::file_changed, "file_changed", 409, "文件已在别处修改"},
    {E::source_not_named, "source_not_named", 400, "缺少源文件标识参数"},
    {E::source_not_found, "source_not_found", 400, "源文件不存在"},
    {E::rename_names_empty, "rename_names_empty", 400, "原文件名与新文件名不能为空"},
    {E::original_not_found, "original_not_found", 400, "原文件不存在"},
    {E::folder_path_empty, "folder_path_empty", 400, "文件夹路径不能为空"},
    {E::folder_not_found, "folder_not_found", 404, "文件夹不存在"},
    {E::system_folder, "system_folder", 400, "不能选择系统文件夹"},
    {E::file_delete_denied, "file_delete_denied", 403, "没有权限删除该文件"},
    {E::file_in_use, "file_in_use", 409, "文件正在使用中，无法删除"},
    {E::file_delete_failed, "file_delete_failed", 500, "删除文件失败"},
    {E::folder_delete_denied, "folder_delete_denied", 403, "文件夹未能完全删除：部分内容没有删除权限"},
    {E::folder_in_use, "folder_in_use", 409, "文件夹未能完全删除：部分内容正在使用中"},
    {E::folder_delete_failed, "folder_delete_failed", 500, "文件夹未能完全删除"},
    {E::query_too_long, "query_too_long", 400, "查询过长"},
    {E::bad_limit, "bad_limit", 400, "limit参数无效"},
    {E::bad_offset, "bad_offset", 400, "offset参数无效"},
    {E::bad_sort, "bad_sort", 400, "sort参数无效"},
    {E::page_state_not_object, "page_state_not_object", 400, "页面状态必须是 JSON 对象"},
    {E::page_state_too_large, "page_state_too_large", 400, "页面状态过大或嵌套过深"},
    {E::local_file_not_found, "local_file_not_found", 404, "本地文件不存在"},
    {E::trash_path_empty, "trash_path_empty", 400, "参数 trash_path 不能为空"},
    {E::not_in_trash, "not_in_trash", 400, "不是同步回收站中的文件"},
    {E::trash_file_missing, "trash_file_missing", 400, "回收站中没有这个文件"},
    {E::trash_file_unreadable, "trash_file_unreadable", 400, "回收站中的文件无法读取"},
    {E::no_free_name, "no_free_name", 400, "找不到可用的文件名"},
    {E::trash_restore_failed, "trash_restore_failed", 400, "{}"},
    {E::bad_interval, "bad_interval", 400, "参数 interval_minutes 必须是 0 到 10080 的整数"},
    {E::bad_on_startup, "bad_on_startup", 400, "参数 on_startup 必须是布尔值"},
    {E::ai_no_key, "ai_no_key", 400, "请先在顶部【AI配置】中填入 API Key"},
    {E::ai_no_key_reply, "ai_no_key", 200, "提示：请先在个人设置或顶部【AI配置】中填入您的 API Key。"},
    {E::ai_http_status, "ai_http_status", 200, "AI调用失败 (HTTP {}): {}"},
    {E::ai_network, "ai_network", 200, "AI网络连接失败: {}"},
    {E::ai_failed, "ai_failed", 200, "AI调用发生异常: {}"},
    {E::dav_dns, "dav_dns", 200, "找不到服务器地址: {}"},
    {E::dav_tls, "dav_tls", 200, "TLS 连接失败(证书未通过验证?): {}"},
    {E::dav_connect, "dav_connect", 200, "无法连接服务器: {}"},
    {E::dav_rejected, "dav_rejected", 200, "服务器拒绝了用户名或令牌 (HTTP {})"},
    {E::dav_full, "dav_full", 200, "服务器空间已满 (HTTP 507)"},
    {E::dav_step_failed, "dav_step_failed", 200, "{} 失败 (HTTP {})"},
    {E::dav_not_multistatus, "dav_not_multistatus", 200, "服务器不支持 WebDAV (PROPFIND 得到 HTTP {})"},
    {E::dav_no_propfind, "dav_no_propfind", 200, "服务器不支持 WebDAV (HTTP {})"},
    {E::dav_unreadable_listing, "dav_unreadable_listing", 200, "远程列表无法读取: {}"},
    {E::dav_incomplete_listing, "dav_incomplete_listing", 200, "远程列表不完整: 缺少文件夹自身"},
    {E::dav_local_io, "dav_local_io", 200, "本地读写失败: {}"},
    {E::sync_remote_emptied, "sync_remote_emptied", 200,
     "远程文件夹几乎为空，而上次同步时不是: 请确认是否同步这些删除"},
    {E::sync_local_failed, "sync_local_failed", 200, "{}"},
    {E::sync_bad_url, "sync_bad_url", 200, "服务器地址必须以 http:// 或 https:// 开头"},
    // History.
    {E::history_not_written, "history_not_written", 500, "历史版本无法写入：覆盖和删除暂时无法撤销"},
    {E::history_unavailable, "history_unavailable", 503, "历史记录暂不可用"},
    {E::bad_version_id, "bad_version_id", 400, "参数 id 必须是版本编号"},
    {E::version_not_found, "version_not_found", 404, "历史版本不存在"},
    {E::version_damaged, "version_damaged", 500, "历史版本已损坏，无法读取"},
    {E::restore_target_missing, "restore_target_missing", 400, "需要参数 id，或 folder 与 time"},
    {E::bad_history_setting, "bad_history_setting", 400, "参数 {} 必须是正整数"},
    // Vault dialect.
    // Requests, files and the assistant under hostile input.
    {E::cross_site_request, "cross_site_request", 403, "拒绝来自其他网站的请求"},
    {E::actions_not_list, "actions_not_list", 400, "参数 actions 必须是列表"},
    {E::action_dot_path, "action_dot_path", 400, "不能操作名称以 . 开头的文件或文件夹"},
    {E::actions_beyond_bounds, "actions_beyond_bounds", 400, "操作过多（最多 100 个，内容共 16 MiB），均未执行"},
    {E::config_damaged, "config_damaged", 500, "配置文件无法读取，已另存为 {}，当前使用默认设置"},
    // Sync under hostile servers; encryption, plans and logs.
    {E::dav_too_long, "dav_too_long", 200, "下载 {} 超出了服务器所列的长度，已中止"},
    {E::dav_bad_ca_file, "dav_bad_ca_file", 200, "受信任证书文件无法使用: {}"},
    {E::sync_cancelled, "sync_cancelled", 200, "同步已取消"},
    {E::sync_too_deep, "sync_too_deep", 200, "远程文件夹层级过深，同步已停止"},
    {E::sync_too_many, "sync_too_many", 200, "远程条目过多，同步已停止"},
    {E::sync_too_slow, "sync_too_slow", 200, "同步耗时过长，已停止"},
    {E::sync_token_elsewhere, "sync_token_elsewhere", 200, "测试其他服务器时，请填写该服务器的令牌"},
    {E::insecure_http, "insecure_http", 400, "本机和局域网以外的地址请使用 https://；确需 http:// 时请先确认风险"},
    // Sync encryption, plans, sync on change.
    {E::sync_wrong_password, "sync_wrong_password", 200, "加密密码不正确：远程文件无法解密，本地没有任何改动"},
    {E::sync_remote_plain, "sync_remote_plain", 200,
     "远程文件夹中是未加密的文件：开启加密需要重新加密上传整个库（原有文件移到远程的 .notedesk-replaced 文件夹）"},
    {E::sync_remote_encrypted, "sync_remote_encrypted", 200,
     "远程文件夹中是加密的文件：请填写加密密码，或确认不加密重新上传（原有文件移到远程的 .notedesk-replaced 文件夹）"},
    {E::sync_remote_mixed, "sync_remote_mixed", 200,
     "远程文件夹中混有加密和未加密的文件，同步已停止：加密同步请使用单独的文件夹"},
    {E::sync_undecryptable, "sync_undecryptable", 200, "{} 无法解密（已损坏或被改动），已跳过"},
    {E::sync_running, "sync_running", 409, "同步正在进行，请稍后再试"},
    {E::bad_on_change, "bad_on_change", 400, "参数 on_change 必须是布尔值"},
    {E::bad_keep, "bad_keep", 400, "参数 keep 必须是路径列表"},
    {E::ai_key_elsewhere, "ai_key_elsewhere", 200, "测试其他服务地址时，请填写该服务的 API Key"},
    // Retrieval by meaning.
    {E::bad_retrieval, "bad_retrieval", 400, "参数 ai_retrieval 必须是 bm25、vector 或 both"},
    {E::bad_embedding_model, "bad_embedding_model", 400, "参数 ai_embedding_model 必须是不超过 200 字节的文本"},
    {E::bad_paused, "bad_paused", 400, "参数 paused 必须是布尔值"},
    {E::bad_mode, "bad_mode", 400, "参数 mode 必须是 words、meaning 或 both"},
    {E::embeddings_off, "embeddings_off", 409, "尚未设置向量模型"},
};

// Proves at compile time that row i holds the enumerator with value i, which is what lets
// api_error_text index without searching. Only the error column is compared; a wrong code, status
// or message in a row still compiles.
constexpr bool table_in_order() {
  // Catches swapped, repeated or skipped rows. If the row for value 3 were left out, the row for
  // value 4 would sit at index 3 and the comparison would fail there.
  for (std::size_t i = 0; i < std::size(TABLE); ++i)
    if (static_cast<std::size_t>(TABLE[i].error) != i) return false;
  // The loop can't notice rows missing from the end, since those present would still match their
  // indexes. Comparing with count_, which has to stay the last enumerator, covers that case.
  return static_cast<std::size_t>(E::count_) == std::size(TABLE);
}
// Adding an ApiError therefore means adding its row at the same position, or the build stops here.
static_assert(table_in_order(), "TABLE must list every ApiError once, in order");

}  // namespace

// Constant-time lookup. The value must be a real enumerator below count_, as the index isn't
// checked at run time. The reference points into static storage and stays valid for the whole run.
const ApiErrorText& api_error_text(ApiError error) {
  return TABLE[static_cast<std::size_t>(error)];
}

// A view of the whole table in enum order, with messages still holding their {} holes. Codes
// aren't unique keys: ai_no_key appears in two rows, once with status 400 and once with 200.
std::span<const ApiErrorText> api_error_table() {
  return TABLE;
}

// Builds the message by replacing each {} from left to right with the next part. For
// dav_step_failed, the parts "PUT" and "500" turn "{} 失败 (HTTP {})" into "PUT 失败 (HTTP 500)". The
// result owns its text, so the parts need to live only for the duration of the call.
std::string api_error_message(ApiError error, std::initializer_list<std::string_view> parts) {
  const std::string_view form = api_error_text(error).message;
  std::string out;
  auto part = parts.begin();
  std::size_t at = 0;
  // The search runs over the form, not the output, so a {} inside an inserted part is kept as
  // plain text and never takes up another part. Adding 2 steps past the two characters of the
  // hole.
  for (std::size_t hole; (hole = form.find("{}", at)) != std::string_view::npos; at = hole + 2) {
    out.append(form.substr(at, hole - at));
    // With too few parts the remaining holes become empty text; surplus parts are ignored.
    if (part != parts.end()) out.append(*part++);
  }
  // Adds the text after the last hole, or the whole form when there is none. If the form ends in a
  // hole, at equals its length and substr gives an empty view instead of throwing.
  out.append(form.substr(at));
  return out;
}

// Parts affect only the message; code and status come straight from the row. Many AI, WebDAV and
// sync rows carry status 200, so for those the failure shows in the body and not in the HTTP
// status.
void send_api_error(HttpRequest& h, ApiError error, std::initializer_list<std::string_view> parts) {
  const ApiErrorText& row = api_error_text(error);
  h.send_error_json(row.code, api_error_message(error, parts), row.status);
}

// The failure's message fills the single hole of not_text, so it has to be the parameter's name
// alone: "title" gives "参数 title 必须是文本".
void send_not_text(HttpRequest& h, const Status& failure) {
  send_api_error(h, E::not_text, {failure.message()});
}

// Returns code and message without a status. None of the rows chosen here has a hole, so no parts
// are passed.
RefusalText frame_refusal_text(FrameRefusal refusal) {
  const ApiError error = [&] {
    switch (refusal) {
      case FrameRefusal::foreign_user: return E::foreign_user;
      case FrameRefusal::foreign_origin: return E::foreign_origin;
      case FrameRefusal::unknown_host: return E::unknown_host;
      case FrameRefusal::chunked_body: return E::chunked_body;
      case FrameRefusal::body_too_large: return E::body_too_large;
      case FrameRefusal::body_too_deep: return E::body_too_deep;
      case FrameRefusal::busy: return E::server_busy;
      case FrameRefusal::cross_site: return E::cross_site_request;
    }
    // Reached only for a value outside the listed cases. Having no default in the switch lets the
    // compiler warn when a new FrameRefusal isn't handled.
    return E::server_busy;
  }();
  return {api_error_text(error).code, api_error_message(error)};
}

// Meant for a path already refused: none maps to path_outside just as outside does, so the result
// can't tell a caller whether the path was accepted.
ApiError path_refusal_error(PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::invalid_text: return E::path_invalid;
    case PathRefusal::too_long: return E::path_too_long;
    case PathRefusal::none:
    case PathRefusal::outside: break;
  }
  return E::path_outside;
}

}  // namespace nd
