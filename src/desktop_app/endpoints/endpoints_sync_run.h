// Sync driven by this server against the user's WebDAV folder: start a run,
// watch it, test the connection, and look into what sync put in the trash.
#pragma once

namespace nd {

class DesktopLocalHandler;

namespace endpoints {
void sync_run(DesktopLocalHandler& h);            // POST /api/sync/run
void sync_status(DesktopLocalHandler& h);         // GET /api/sync/status
void sync_test(DesktopLocalHandler& h);           // POST /api/sync/test
void sync_trash(DesktopLocalHandler& h);          // GET /api/sync/trash
void sync_trash_restore(DesktopLocalHandler& h);  // POST /api/sync/trash/restore
// Reads, and with body members sets, `sync_interval_minutes` and
// `sync_on_startup` of the configuration.
void sync_schedule(DesktopLocalHandler& h);  // POST /api/sync/schedule
}  // namespace endpoints

// Starts the automatic schedule (`sync_interval_minutes`, `sync_on_startup`
// in the configuration) for the life of the process.
void start_sync_schedule();
// Stops it and waits for a running sync (before the process ends).
void stop_sync_schedule();

}  // namespace nd
