// `update_links` and `dry_run` of rename and move: the links to a moved note
// or folder rewritten so they still resolve.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "index/link_rewrite.h"

namespace nd {

class HttpRequest;

struct LinkUpdate {
  bool requested = false;  // update_links was asked for
  bool dry_run = false;    // ... with dry_run: nothing moves
  RewritePlan plan;
};

// Plans the update for moving absolute `src` to `dst` when the body asks for
// it (nothing otherwise).
LinkUpdate plan_link_update(const HttpRequest& h, const std::string& src, const std::string& dst);

// Answers a dry run: success and the notes that would change (and
// `skipped` as below).
void answer_dry_run(HttpRequest& h, const LinkUpdate& update);

// After the move: writes the notes and appends `updated` (and `skipped`,
// the symbolic-link notes left alone, when there are any) to `out`.
void apply_link_update(const HttpRequest& h, const LinkUpdate& update, Json& out);

}  // namespace nd
