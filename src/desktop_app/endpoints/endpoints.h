// The API endpoints, one function per route row, except those declared beside
// the process state they drive: the server-run WebDAV sync (run, status,
// test, trash, schedule) in sync_webdav.h and quit in desktop_quit.h.
#pragma once

namespace nd {

class HttpRequest;

// Their own namespace keeps route handlers apart from the tasks they call
// (`endpoints::ai_summarize` runs `ai_summarize_and_tag`).
namespace endpoints {

// Workspace summary and file listing.
void auth_me(HttpRequest& h);     // GET /api/auth/me
void files_list(HttpRequest& h);  // GET /api/files/list
// GET /api/files/left_out: {"success", "left_out": how many names the listing
// leaves out because no request could name them (a backslash, not UTF-8)}.
void files_left_out(HttpRequest& h);

// Note reading, download and ranged preview.
void files_get(HttpRequest& h);       // GET /api/files/get
void files_download(HttpRequest& h);  // GET /api/files/download and /api/files/raw
void files_preview(HttpRequest& h);   // GET /api/files/preview

// Answers from the vault index: content search, tags, one file's times and
// links.
void files_search(HttpRequest& h);   // GET /api/files/search
void files_tags(HttpRequest& h);     // GET /api/files/tags
void files_stat(HttpRequest& h);     // GET /api/files/stat
void files_links(HttpRequest& h);    // GET /api/files/links
void files_meta(HttpRequest& h);     // GET /api/files/meta
void files_aliases(HttpRequest& h);  // GET /api/files/aliases
void files_resolve(HttpRequest& h);  // GET /api/files/resolve
void files_changes(HttpRequest& h);  // GET /api/files/changes (long poll)

// How far the background build of the open vault's index has come.
void files_index_status(HttpRequest& h);  // GET /api/files/index_status

// Choosing the vault, and file and folder operations.
void desktop_set_vault(HttpRequest& h);  // POST /api/desktop/set_vault
void files_save(HttpRequest& h);         // POST /api/files/save
void files_upload(HttpRequest& h);       // POST /api/files/upload
void files_delete(HttpRequest& h);       // POST /api/files/delete
void files_move(HttpRequest& h);         // POST /api/files/move
void files_rename(HttpRequest& h);       // POST /api/files/rename
void folders_create(HttpRequest& h);     // POST /api/folders/create
void folders_delete(HttpRequest& h);     // POST /api/folders/delete

// The vault chooser's folder browser, and the page's own state.
void desktop_folders(HttpRequest& h);          // GET /api/desktop/folders
void desktop_page_state_get(HttpRequest& h);   // GET /api/desktop/page_state
void desktop_page_state_post(HttpRequest& h);  // POST /api/desktop/page_state
void desktop_notices(HttpRequest& h);          // GET /api/desktop/notices

// History (history_api.cpp).
void history_list(HttpRequest& h);           // GET /api/history/list
void history_get(HttpRequest& h);            // GET /api/history/get
void history_deleted(HttpRequest& h);        // GET /api/history/deleted
void history_settings_get(HttpRequest& h);   // GET /api/history/settings
void history_restore(HttpRequest& h);        // POST /api/history/restore
void history_settings_post(HttpRequest& h);  // POST /api/history/settings

// AI settings, assistant tasks and file actions.
void ai_config_get(HttpRequest& h);       // GET /api/ai/config
void ai_config_post(HttpRequest& h);      // POST /api/ai/config
void ai_execute_actions(HttpRequest& h);  // POST /api/ai/execute_actions
void ai_summarize(HttpRequest& h);        // POST /api/ai/summarize
void ai_polish(HttpRequest& h);           // POST /api/ai/polish
void ai_chat_rag(HttpRequest& h);         // POST /api/ai/chat_rag
// POST /api/ai/chat_stream: chat_rag's answer as server-sent events
// (sources, delta..., then done or error); the page closing the stream
// stops the service's answer.
void ai_chat_stream(HttpRequest& h);
// POST /api/ai/test: one short request with the settings being edited (or
// the saved ones): {"ok", "code", "message"}.
void ai_test(HttpRequest& h);
// Retrieval by meaning: settings, embedding progress and pause, and the
// notes nearest the open one.
void ai_retrieval_get(HttpRequest& h);     // GET /api/ai/retrieval
void ai_retrieval_post(HttpRequest& h);    // POST /api/ai/retrieval
void ai_embedding_status(HttpRequest& h);  // GET /api/ai/embedding_status
void ai_embedding_pause(HttpRequest& h);   // POST /api/ai/embedding_pause
void ai_related(HttpRequest& h);           // GET /api/ai/related

// Vault export.
void files_export_zip(HttpRequest& h);  // GET /api/files/export_zip

// Knowledge graph.
void graph_data(HttpRequest& h);   // GET /api/graph/data
void graph_vault(HttpRequest& h);  // GET /api/graph/vault

// Sync support: account data, manifest, single files out and back in.
void sync_login(HttpRequest& h);         // POST /api/sync/login
void sync_manual_check(HttpRequest& h);  // POST /api/sync/manual_check
void sync_pull(HttpRequest& h);          // POST /api/sync/pull
void sync_execute(HttpRequest& h);       // POST /api/sync/execute_sync

}  // namespace endpoints
}  // namespace nd
