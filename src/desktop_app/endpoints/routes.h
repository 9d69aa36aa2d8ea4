// The route chains of GET and POST requests.
#pragma once

#include <string_view>
#include <vector>

#include "http/handler.h"

namespace nd {

using Endpoint = void (*)(HttpRequest&);

struct Route {
  std::string_view path;  // compared by exact, case-sensitive equality
  Endpoint endpoint;
};

// API rows, in chain order.
const std::vector<Route>& get_routes();
const std::vector<Route>& post_routes();

// The request context first (vault folder and configuration), then the
// chain for the handler's path: page and static files first (GET), then the
// API rows, else the 404 envelope.
void route_get(HttpRequest& h);
void route_post(HttpRequest& h);

}  // namespace nd
