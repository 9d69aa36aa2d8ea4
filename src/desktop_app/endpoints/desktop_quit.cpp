#include "endpoints/desktop_quit.h"

#include <mutex>

#include "http/handler.h"

namespace nd {
namespace {

std::mutex g_mutex;
std::function<void()> g_action;

}  // namespace

void set_quit_action(std::function<void()> action) {
  std::lock_guard lock(g_mutex);
  g_action = std::move(action);
}

void endpoints::desktop_quit(DesktopLocalHandler& h) {
  Json data = Json::object();
  data["success"] = true;
  h.send_json_response(data);
  std::function<void()> action;
  {
    std::lock_guard lock(g_mutex);
    action = g_action;
  }
  if (action) action();
}

}  // namespace nd
