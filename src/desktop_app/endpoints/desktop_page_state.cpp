// GET and POST /api/desktop/page_state: the page's own state, kept on the
// server so that it survives a change of port; GET /api/desktop/notices:
// the lasting conditions the page shows until they end.
#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "endpoints/endpoints.h"
#include "endpoints/notices.h"
#include "http/handler.h"
#include "store/page_state.h"

namespace nd {

void endpoints::desktop_page_state_get(HttpRequest& h) {
  Json out = Json::object();
  out["success"] = true;
  out["state"] = app_of(h).page_state().load();
  h.send_json_response(out);
}

void endpoints::desktop_page_state_post(HttpRequest& h) {
  const Json& body = h.body();
  const auto it = body.is_object() ? body.find("state") : body.end();
  if (it == body.end() || !it->is_object()) return send_api_error(h, ApiError::page_state_not_object);
  if (!page_state_fits(*it)) return send_api_error(h, ApiError::page_state_too_large);
  if (const Status saved = app_of(h).page_state().save(*it); !saved.ok())
    throw RequestFailure("cannot save the page state: " + saved.message());
  Json out = Json::object();
  out["success"] = true;
  h.send_json_response(out);
}

void endpoints::desktop_notices(HttpRequest& h) {
  Json list = Json::array();
  for (const Notices::Notice& n : app_of(h).notices().list()) {
    Json item = Json::object();
    item["code"] = api_error_text(n.error).code;
    item["message"] = n.message;
    list.push_back(std::move(item));
  }
  Json out = Json::object();
  out["success"] = true;
  out["notices"] = std::move(list);
  h.send_json_response(out);
}

}  // namespace nd
