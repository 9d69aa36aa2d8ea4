// GET /api/files/index_status: how far the background build of the open
// vault's index has come. Asking starts it when it has not started.
#include "endpoints/application.h"
#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "http/handler.h"
#include "index/index_builder.h"

namespace nd {

namespace {

const char* state_name(BuildState s) {
  switch (s) {
    case BuildState::building: return "building";
    case BuildState::ready: return "ready";
    case BuildState::idle: break;
  }
  return "idle";
}

}  // namespace

void endpoints::files_index_status(HttpRequest& h) {
  const auto index = request_index(h);
  const BuildProgress p = app_of(h).index_builder().progress(index.get());
  Json out = Json::object();
  out["success"] = true;
  out["state"] = state_name(p.state);
  out["done"] = p.done;
  out["total"] = p.total;
  h.send_json_response(out);
}

}  // namespace nd
