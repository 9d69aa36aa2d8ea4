// The API endpoints, one function per route row, except those declared beside
// the process state they drive: the server-run WebDAV sync (run, status,
// test, trash, schedule) in endpoints_sync_run.h and quit in desktop_quit.h.
#pragma once

namespace nd {

class DesktopLocalHandler;

// Their own namespace keeps route handlers apart from the tasks they call
// (`endpoints::ai_summarize` runs `ai_summarize_and_tag`).
namespace endpoints {

// Workspace summary and file listing.
void auth_me(DesktopLocalHandler& h);     // GET /api/auth/me
void files_list(DesktopLocalHandler& h);  // GET /api/files/list

// Note reading, download and ranged preview.
void files_get(DesktopLocalHandler& h);       // GET /api/files/get
void files_download(DesktopLocalHandler& h);  // GET /api/files/download and /api/files/raw
void files_preview(DesktopLocalHandler& h);   // GET /api/files/preview

// Answers from the vault index: content search, tags, one file's times and
// links.
void files_search(DesktopLocalHandler& h);   // GET /api/files/search
void files_tags(DesktopLocalHandler& h);     // GET /api/files/tags
void files_stat(DesktopLocalHandler& h);     // GET /api/files/stat
void files_links(DesktopLocalHandler& h);    // GET /api/files/links
void files_changes(DesktopLocalHandler& h);  // GET /api/files/changes (long poll)

// Choosing the vault, and file and folder operations.
void desktop_set_vault(DesktopLocalHandler& h);  // POST /api/desktop/set_vault
void files_save(DesktopLocalHandler& h);         // POST /api/files/save
void files_upload(DesktopLocalHandler& h);       // POST /api/files/upload
void files_delete(DesktopLocalHandler& h);       // POST /api/files/delete
void files_move(DesktopLocalHandler& h);         // POST /api/files/move
void files_rename(DesktopLocalHandler& h);       // POST /api/files/rename
void folders_create(DesktopLocalHandler& h);     // POST /api/folders/create
void folders_delete(DesktopLocalHandler& h);     // POST /api/folders/delete

// The vault chooser's folder browser, and the page's own state.
void desktop_folders(DesktopLocalHandler& h);          // GET /api/desktop/folders
void desktop_page_state_get(DesktopLocalHandler& h);   // GET /api/desktop/page_state
void desktop_page_state_post(DesktopLocalHandler& h);  // POST /api/desktop/page_state

// AI settings, assistant tasks and file actions.
void ai_config_get(DesktopLocalHandler& h);       // GET /api/ai/config
void ai_config_post(DesktopLocalHandler& h);      // POST /api/ai/config
void ai_execute_actions(DesktopLocalHandler& h);  // POST /api/ai/execute_actions
void ai_summarize(DesktopLocalHandler& h);        // POST /api/ai/summarize
void ai_polish(DesktopLocalHandler& h);           // POST /api/ai/polish
void ai_chat_rag(DesktopLocalHandler& h);         // POST /api/ai/chat_rag

// Vault export.
void files_export_zip(DesktopLocalHandler& h);  // GET /api/files/export_zip

// Knowledge graph.
void graph_data(DesktopLocalHandler& h);  // GET /api/graph/data

// Sync support: account data, manifest, single files out and back in.
void sync_login(DesktopLocalHandler& h);         // POST /api/sync/login
void sync_manual_check(DesktopLocalHandler& h);  // POST /api/sync/manual_check
void sync_pull(DesktopLocalHandler& h);          // POST /api/sync/pull
void sync_execute(DesktopLocalHandler& h);       // POST /api/sync/execute_sync

}  // namespace endpoints
}  // namespace nd
