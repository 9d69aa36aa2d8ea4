/*
 * Sends each request to the function that answers it. GET and POST have separate tables of exact
 * paths, and both kinds of request first load their context, which endpoints read through
 * request_vault and request_config. A GET is then tried as the page, as a static file and last
 * against its table, while a POST goes straight to its table. A path found nowhere gets the
 * no_such_endpoint error.
 */
#include "endpoints/routes.h"

#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "endpoints/desktop_quit.h"
#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "endpoints/sync_webdav.h"
#include "http/handler.h"
#include "http/static_files.h"

namespace nd {

// Built on the first call and then shared by later ones; C++ makes this initialisation safe
// between threads. Some paths, such as "/api/ai/config", also stand in the POST table with another
// function. "/api/files/download" and "/api/files/raw" share one.
const std::vector<Route>& get_routes() {
  static const std::vector<Route> routes = {
      {"/api/auth/me", endpoints::auth_me},
      {"/api/ai/config", endpoints::ai_config_get},
      {"/api/files/list", endpoints::files_list},
      {"/api/files/left_out", endpoints::files_left_out},
      {"/api/files/get", endpoints::files_get},
      {"/api/files/download", endpoints::files_download},
      {"/api/files/raw", endpoints::files_download},
      {"/api/files/preview", endpoints::files_preview},
      {"/api/files/export_zip", endpoints::files_export_zip},
      {"/api/files/search", endpoints::files_search},
      {"/api/files/tags", endpoints::files_tags},
      {"/api/files/stat", endpoints::files_stat},
      {"/api/files/links", endpoints::files_links},
      {"/api/files/index_status", endpoints::files_index_status},
      {"/api/files/meta", endpoints::files_meta},
      {"/api/files/aliases", endpoints::files_aliases},
      {"/api/files/resolve", endpoints::files_resolve},
      {"/api/files/changes", endpoints::files_changes},
      {"/api/graph/data", endpoints::graph_data},
      {"/api/graph/vault", endpoints::graph_vault},
      {"/api/sync/status", endpoints::sync_status},
      {"/api/sync/trash", endpoints::sync_trash},
      {"/api/sync/log", endpoints::sync_log},
      {"/api/desktop/folders", endpoints::desktop_folders},
      {"/api/desktop/page_state", endpoints::desktop_page_state_get},
      {"/api/desktop/notices", endpoints::desktop_notices},
      {"/api/history/list", endpoints::history_list},
      {"/api/history/get", endpoints::history_get},
      {"/api/history/deleted", endpoints::history_deleted},
      {"/api/history/settings", endpoints::history_settings_get},
      {"/api/ai/retrieval", endpoints::ai_retrieval_get},
      {"/api/ai/embedding_status", endpoints::ai_embedding_status},
      {"/api/ai/related", endpoints::ai_related},
  };
  return routes;
}

// A path listed only here is unknown to GET: a GET of "/api/files/save" is answered with
// no_such_endpoint, and no endpoint runs.
const std::vector<Route>& post_routes() {
  static const std::vector<Route> routes = {
      {"/api/desktop/set_vault", endpoints::desktop_set_vault},
      {"/api/ai/config", endpoints::ai_config_post},
      {"/api/files/save", endpoints::files_save},
      {"/api/files/upload", endpoints::files_upload},
      {"/api/files/delete", endpoints::files_delete},
      {"/api/files/move", endpoints::files_move},
      {"/api/files/rename", endpoints::files_rename},
      {"/api/folders/create", endpoints::folders_create},
      {"/api/folders/delete", endpoints::folders_delete},
      {"/api/ai/execute_actions", endpoints::ai_execute_actions},
      {"/api/ai/summarize", endpoints::ai_summarize},
      {"/api/ai/polish", endpoints::ai_polish},
      {"/api/ai/chat_rag", endpoints::ai_chat_rag},
      {"/api/ai/chat_stream", endpoints::ai_chat_stream},
      {"/api/ai/test", endpoints::ai_test},
      {"/api/sync/login", endpoints::sync_login},
      {"/api/sync/manual_check", endpoints::sync_manual_check},
      {"/api/sync/pull", endpoints::sync_pull},
      {"/api/sync/execute_sync", endpoints::sync_execute},
      {"/api/desktop/quit", endpoints::desktop_quit},
      {"/api/sync/run", endpoints::sync_run},
      {"/api/sync/cancel", endpoints::sync_cancel},
      {"/api/sync/test", endpoints::sync_test},
      {"/api/sync/trash/restore", endpoints::sync_trash_restore},
      {"/api/sync/schedule", endpoints::sync_schedule},
      {"/api/sync/plan", endpoints::sync_plan},
      {"/api/desktop/page_state", endpoints::desktop_page_state_post},
      {"/api/history/restore", endpoints::history_restore},
      {"/api/history/settings", endpoints::history_settings_post},
      {"/api/ai/retrieval", endpoints::ai_retrieval_post},
      {"/api/ai/embedding_pause", endpoints::ai_embedding_pause},
  };
  return routes;
}

namespace {

// Compares the rows in order and stops at the first match, so a second row with the same path
// would never be reached.
void walk(HttpRequest& h, const std::vector<Route>& routes) {
  for (const auto& route : routes) {
    // The whole path must be equal: a row does not cover longer paths that begin with it.
    if (route.path == h.path()) {
      route.endpoint(h);
      return;
    }
  }
  send_api_error(h, ApiError::no_such_endpoint);
}

}  // namespace

void route_get(HttpRequest& h) {
  // On false the answer has already been sent, so nothing more may be written. This comes before
  // the page and static files too, so they also depend on a readable configuration and a vault
  // folder that can be created.
  if (!load_request_context(h)) return;
  if (h.path() == "/" || h.path() == "/index.html") {
    serve_index(h, app_of(h).locations().static_dir);
    return;
  }
  // The prefix is tested first, so serve_static sees only paths below "/static/". When it gives
  // false the request goes on to the table, which has no such path, and ends as no_such_endpoint.
  if (h.path().starts_with("/static/") && serve_static(h, app_of(h).locations().static_dir)) return;
  walk(h, get_routes());
}

// There is no page or static branch here, so a POST to "/" is answered with no_such_endpoint.
void route_post(HttpRequest& h) {
  if (!load_request_context(h)) return;
  walk(h, post_routes());
}

}  // namespace nd
