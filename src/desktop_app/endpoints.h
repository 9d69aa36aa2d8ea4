// The API endpoints, one function per route row.
#pragma once

namespace nd {

class DesktopLocalHandler;

// Workspace summary and file listing.
void auth_me(DesktopLocalHandler& h);     // GET /api/auth/me
void files_list(DesktopLocalHandler& h);  // GET /api/files/list

// Choosing the vault, and file and folder operations.
void desktop_set_vault(DesktopLocalHandler& h);  // POST /api/desktop/set_vault
void files_save(DesktopLocalHandler& h);         // POST /api/files/save
void files_upload(DesktopLocalHandler& h);       // POST /api/files/upload
void files_delete(DesktopLocalHandler& h);       // POST /api/files/delete
void files_move(DesktopLocalHandler& h);         // POST /api/files/move
void files_rename(DesktopLocalHandler& h);       // POST /api/files/rename
void folders_create(DesktopLocalHandler& h);     // POST /api/folders/create
void folders_delete(DesktopLocalHandler& h);     // POST /api/folders/delete

}  // namespace nd
