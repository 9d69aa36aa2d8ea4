// Sync driven by this server against the user's WebDAV folder: start a run,
// watch it, test the connection, and look into what sync put in the trash.
#pragma once

#include <memory>
#include <string>

namespace nd {

class Application;
class HttpRequest;
namespace sync {
class SyncService;
}

namespace endpoints {
void sync_run(HttpRequest& h);            // POST /api/sync/run {confirm_deletions?, reupload?, keep?}
void sync_plan(HttpRequest& h);           // POST /api/sync/plan: what a run would do now
void sync_log(HttpRequest& h);            // GET /api/sync/log: the vault's last runs, newest first
void sync_cancel(HttpRequest& h);         // POST /api/sync/cancel: {"success", "cancelled": whether one ran}
void sync_status(HttpRequest& h);         // GET /api/sync/status
void sync_test(HttpRequest& h);           // POST /api/sync/test
void sync_trash(HttpRequest& h);          // GET /api/sync/trash
void sync_trash_restore(HttpRequest& h);  // POST /api/sync/trash/restore
// Reads, and with body members sets, `sync_interval_minutes`,
// `sync_on_startup` and `sync_on_change` of the configuration.
void sync_schedule(HttpRequest& h);  // POST /api/sync/schedule
// False when `url` is plain http:// to a host outside this machine and the
// local network and the body of `h` does not carry `allow_http: true`.
bool http_url_allowed(const std::string& url, const HttpRequest& h);
}  // namespace endpoints

// The sync service of `app`: settings read anew from its configuration for
// each run; the schedule (`sync_interval_minutes`, `sync_on_startup`) starts
// with start_schedule().
std::unique_ptr<sync::SyncService> make_sync_service(const Application& app);

}  // namespace nd
