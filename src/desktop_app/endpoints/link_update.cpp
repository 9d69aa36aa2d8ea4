/*
 * Plans and applies the rewriting of links in other notes when a file goes from one path to
 * another. plan_link_update comes first and its result feeds either answer_dry_run, which only
 * reports, or apply_link_update, which writes and then reports in the same form.
 */
#include "endpoints/link_update.h"

#include "endpoints/history_keep.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "http/handler.h"
#include "vault/vault_paths.h"
#include "vault/vault_walk.h"

namespace nd {

namespace {

Json updated_json(const LinkUpdate& update) {
  Json list = Json::array();
  for (const auto& r : update.plan.rewrites) {
    Json e = Json::object();
    e["path"] = r.path;
    e["links"] = r.links;
    list.push_back(std::move(e));
  }
  return list;
}

// Symbolic-link notes are never replaced by a copy of their target: they
// are named instead of written.
void add_skipped(const LinkUpdate& update, Json& out) {
  // The key is left out when nothing was skipped, whereas "updated" is always an array, even an
  // empty one.
  if (update.plan.skipped.empty()) return;
  Json list = Json::array();
  for (const auto& p : update.plan.skipped) list.push_back(p);
  out["skipped"] = std::move(list);
}

}  // namespace

LinkUpdate plan_link_update(const HttpRequest& h, const std::string& src, const std::string& dst) {
  LinkUpdate u;
  u.requested = json_non_empty(h.body_member("update_links"));
  // Without the request flag the vault is not listed and the plan stays empty.
  if (!u.requested) return u;
  u.dry_run = json_non_empty(h.body_member("dry_run"));
  const std::string& vault = request_vault(h);
  u.plan =
      plan_link_rewrites(vault, listed_files(vault), vault_relative_path(vault, src), vault_relative_path(vault, dst));
  return u;
}

void answer_dry_run(HttpRequest& h, const LinkUpdate& update) {
  Json out = Json::object();
  out["success"] = true;
  out["updated"] = updated_json(update);
  add_skipped(update, out);
  h.send_json_response(out);
}

void apply_link_update(const HttpRequest& h, const LinkUpdate& update, Json& out) {
  if (!update.requested) return;
  // Every affected note is passed to keep_version before the first one is rewritten, while the
  // files still hold their old text.
  for (const auto& r : update.plan.rewrites)
    keep_version(h, request_vault(h) + "/" + r.path, HistorySource::link_update);
  // A failure throws before out is touched, so "updated" never names links from a failed run.
  if (const Status s = apply_link_rewrites(request_vault(h), update.plan.rewrites); !s.ok())
    throw RequestFailure("cannot update links: " + s.message());
  out["updated"] = updated_json(update);
  add_skipped(update, out);
}

}  // namespace nd
