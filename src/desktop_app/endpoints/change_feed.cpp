// GET /api/files/changes: a long poll for what changed in the vault since a
// seq, from the vault's watcher.
#include <chrono>

#include "common/time_ns.h"
#include "endpoints/application.h"
#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "http/handler.h"
#include "index/vault_watcher.h"

namespace nd {

namespace {

constexpr std::chrono::seconds POLL_WAIT{25};

}  // namespace

void endpoints::files_changes(HttpRequest& h) {
  const auto watcher = app_of(h).watchers().for_vault(request_vault(h));
  // A client that has gone frees its connection and thread at once.
  ChangePoll poll = watcher->changes_since(h.query_value("since"), POLL_WAIT, h.server().stopping.get(),
                                           [&h] { return h.client_left(); });
  Json changes = Json::array();
  for (auto& c : poll.changes) {
    Json e = Json::object();
    e["kind"] = c.kind;
    e["path"] = std::move(c.path);
    if (!c.from.empty()) e["from"] = std::move(c.from);
    e["is_folder"] = c.is_folder;
    e["mtime_ns"] = ns_decimal_text(c.mtime_ns);
    e["size"] = c.size;
    changes.push_back(std::move(e));
  }
  Json out = Json::object();
  out["success"] = true;
  out["seq"] = std::move(poll.seq);
  out["reset"] = poll.reset;
  out["changes"] = std::move(changes);
  h.send_json_response(out);
}

}  // namespace nd
