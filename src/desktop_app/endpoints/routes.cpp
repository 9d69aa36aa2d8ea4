#include "endpoints/routes.h"

#include "endpoints/desktop_quit.h"
#include "endpoints/endpoints.h"
#include "endpoints/endpoints_sync_run.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "http/handler.h"
#include "http/static_files.h"
#include "store/locations.h"

namespace nd {

const std::vector<Route>& get_routes() {
  static const std::vector<Route> routes = {
      {"/api/auth/me", auth_me},
      {"/api/ai/config", ai_config_get},
      {"/api/files/list", files_list},
      {"/api/files/get", files_get},
      {"/api/files/download", files_download},
      {"/api/files/raw", files_download},
      {"/api/files/preview", files_preview},
      {"/api/files/export_zip", files_export_zip},
      {"/api/files/search", files_search},
      {"/api/files/tags", files_tags},
      {"/api/files/stat", files_stat},
      {"/api/files/links", files_links},
      {"/api/files/changes", files_changes},
      {"/api/graph/data", graph_data},
      {"/api/sync/status", sync_status},
      {"/api/sync/trash", sync_trash},
      {"/api/desktop/folders", desktop_folders},
      {"/api/desktop/page_state", desktop_page_state_get},
  };
  return routes;
}

const std::vector<Route>& post_routes() {
  static const std::vector<Route> routes = {
      {"/api/desktop/set_vault", desktop_set_vault},
      {"/api/ai/config", ai_config_post},
      {"/api/files/save", files_save},
      {"/api/files/upload", files_upload},
      {"/api/files/delete", files_delete},
      {"/api/files/move", files_move},
      {"/api/files/rename", files_rename},
      {"/api/folders/create", folders_create},
      {"/api/folders/delete", folders_delete},
      {"/api/ai/execute_actions", ai_execute_actions},
      {"/api/ai/summarize", ai_summarize},
      {"/api/ai/polish", ai_polish},
      {"/api/ai/chat_rag", ai_chat_rag},
      {"/api/sync/login", sync_login},
      {"/api/sync/manual_check", sync_manual_check},
      {"/api/sync/pull", sync_pull},
      {"/api/sync/execute_sync", sync_execute},
      {"/api/desktop/quit", desktop_quit},
      {"/api/sync/run", sync_run},
      {"/api/sync/test", sync_test},
      {"/api/sync/trash/restore", sync_trash_restore},
      {"/api/sync/schedule", sync_schedule},
      {"/api/desktop/page_state", desktop_page_state_post},
  };
  return routes;
}

namespace {

void walk(DesktopLocalHandler& h, const std::vector<Route>& routes) {
  for (const auto& route : routes) {
    if (route.path == h.path()) {
      route.endpoint(h);
      return;
    }
  }
  h.send_error_json("接口不存在", 404);
}

}  // namespace

void route_get(DesktopLocalHandler& h) {
  load_request_context(h);
  if (h.path() == "/" || h.path() == "/index.html") {
    serve_index(h, locations().static_dir);
    return;
  }
  if (h.path().starts_with("/static/") && serve_static(h, locations().static_dir)) return;
  walk(h, get_routes());
}

void route_post(DesktopLocalHandler& h) {
  load_request_context(h);
  walk(h, post_routes());
}

Dispatch api_dispatch() {
  return {route_get, route_post, wake_change_polls};
}

}  // namespace nd
