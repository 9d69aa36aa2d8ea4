// File-name extensions, as every part of the app counts them.
#pragma once

#include <string>
#include <string_view>

namespace nd {

// The text after the last dot of the last "/"-separated segment of `name`,
// lower-cased, without the dot. A dot counts only when some character other
// than a dot stands before it in the segment: ".bashrc" and "..md" have no
// extension, "a..md" and "Note.MD" give "md", "a.tar.gz" gives "gz", and a
// name without a counting dot or ending in one gives "".
std::string file_extension(std::string_view name);

// The last segment of `name` without its counting dot and what follows it;
// the whole segment when it has no counting dot ("Note.md" -> "Note",
// "Note." -> "Note", ".bashrc" -> ".bashrc").
std::string file_stem(std::string_view name);

}  // namespace nd
