/*
 * Sorts errno values into the small set of status codes and builds the message from the context
 * and the system's text.
 */
#include "common/status.h"

#include <cerrno>
#include <cstring>

namespace nd {

Status Status::from_errno(int err, const std::string& context) {
  StatusCode code = StatusCode::io;
  switch (err) {
    case ENOENT: code = StatusCode::not_found; break;
    case EACCES:
    case EPERM:
    case EROFS: code = StatusCode::permission; break;
    case EBUSY:
    case ETXTBSY:
    case EADDRINUSE: code = StatusCode::busy; break;
    case EINVAL:
    case EISDIR:
    case ENOTDIR:
    case EEXIST: code = StatusCode::invalid_argument; break;
    // Unlisted values, ENOSPC for one, keep the io set above.
    default: break;
  }
  return Status(code, context + ": " + std::strerror(err));
}

}  // namespace nd
