// The API endpoints, one function per route row.
#pragma once

namespace nd {

class DesktopLocalHandler;

}  // namespace nd
