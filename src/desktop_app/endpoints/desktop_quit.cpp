/*
 * Sends the success answer first, then runs the quit action, which may end the server.
 */
#include "endpoints/desktop_quit.h"

#include "endpoints/application.h"
#include "http/handler.h"

namespace nd {

void endpoints::desktop_quit(HttpRequest& h) {
  Json data = Json::object();
  data["success"] = true;
  h.send_json_response(data);
  app_of(h).quit();
}

}  // namespace nd
