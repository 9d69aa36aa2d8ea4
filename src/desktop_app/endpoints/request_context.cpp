/*
 * Prepares what a request works from and hands it to the endpoints. The configuration is read
 * first, the vault folder is derived from it, and both are stored together in the handler's
 * context slot. The two accessors read that slot, so they may be called only after
 * load_request_context has returned true.
 */
#include "endpoints/request_context.h"

#include "common/make_folders.h"
#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "http/handler.h"

namespace nd {

std::string get_vault_dir(const ConfigFile& file, const DesktopConfig& config) {
  const std::string dir = absolute_folded(file.vault_dir(config));
  const Status made = make_folders(dir);
  if (!made.ok()) throw RequestFailure("the vault folder: " + made.message());
  return dir;
}

int http_status(StatusCode code) {
  switch (code) {
    case StatusCode::ok: return 200;
    case StatusCode::not_found: return 404;
    case StatusCode::invalid_argument: return 400;
    case StatusCode::permission: return 403;
    case StatusCode::busy: return 409;
    case StatusCode::io: return 500;
    case StatusCode::upstream: return 502;
    case StatusCode::changed: return 409;
    case StatusCode::too_large: return 413;
    // Data from a remote that does not decode is the remote's failure.
    case StatusCode::bad_format: return 502;
    case StatusCode::truncated: return 502;
    case StatusCode::unauthenticated: return 502;
    case StatusCode::too_long: return 400;
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, which lets
  // the compiler warn when a new code lacks a case.
  return 500;
}

bool load_request_context(HttpRequest& h) {
  Application& app = app_of(h);
  const ConfigFile& file = app.config();
  Result<DesktopConfig> config = file.load_checked(Secrets::none);
  // Without descriptors the file cannot say which vault is meant: answering
  // for the default one would show, or change, the wrong notes.
  if (!config.ok()) {
    send_api_error(h, ApiError::server_busy);
    return false;
  }
  if (const std::string aside = file.kept_aside(); !aside.empty())
    app.notices().raise(ApiError::config_damaged, {aside});
  else if (app.notices().raised(ApiError::config_damaged))
    app.notices().clear(ApiError::config_damaged);
  RequestContext context;
  context.config = std::move(config).value();
  // Reads `context.config` because `config` was moved from just above. If the folder cannot be
  // created this throws, and the slot is left as it was.
  context.vault_dir = get_vault_dir(file, context.config);
  h.context() = std::move(context);
  return true;
}

const std::string& request_vault(const HttpRequest& h) {
  // The cast to a reference throws std::bad_any_cast when the slot holds no RequestContext. The
  // result refers into the slot and is valid only while that context stays there.
  return std::any_cast<const RequestContext&>(h.context()).vault_dir;
}

const DesktopConfig& request_config(const HttpRequest& h) {
  return std::any_cast<const RequestContext&>(h.context()).config;
}

}  // namespace nd
