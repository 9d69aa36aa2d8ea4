// Media types by file-name extension.
#pragma once

#include <string>
#include <string_view>

namespace nd {

// The media type for `file_name` by its extension (case-insensitive), or
// empty text when the extension is not known.
std::string media_type_for(std::string_view file_name);

}  // namespace nd
