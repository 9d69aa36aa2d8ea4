// Vault-relative paths received from the client: choosing the member,
// normalising the text, and resolving it to a place strictly below the vault.
//
// Every endpoint reaches the vault through these functions; none builds a
// vault path by joining texts itself.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json.h"

namespace nd {

// Which normalising steps a received path text gets before it is resolved.
enum class EdgeSlashes { keep, leading, both };
struct PathSteps {
  bool trim;            // white space (is_unicode_space) removed at both ends
  bool backslashes;     // every "\" becomes "/"
  EdgeSlashes slashes;  // "/" removed at the start, or at start and end
};
// GET query paths: taken as received (resolving still folds "\" and leading "/").
inline constexpr PathSteps RAW_PATH{false, false, EdgeSlashes::keep};
// Paths in POST bodies: trim, backslashes, leading slashes.
inline constexpr PathSteps BODY_PATH{true, true, EdgeSlashes::leading};
// The target folder of a move: trim, backslashes, slashes at both ends.
inline constexpr PathSteps FOLDER_PATH{true, true, EdgeSlashes::both};
// Sync pull items: backslashes and leading slashes, blanks kept.
inline constexpr PathSteps UNTRIMMED_PATH{false, true, EdgeSlashes::leading};

// Applies `steps` to `text`, in the order trim, backslashes, slashes.
std::string normalise_path_text(std::string_view text, PathSteps steps);

// The path text of a request body: the first non-empty member among `names`,
// as text, normalised by `steps`; the empty text when none is non-empty. A
// chosen member that is not text gives an error.
TextValue path_text_from_body(const Json& object, std::initializer_list<std::string_view> names, PathSteps steps);

// For names the client creates (save, upload, new folders, rename and move
// targets): false when `path_text` holds a control character (U+0000-U+001F,
// U+007F) or one of < > : " | ? *, which other systems the vault is synced
// to cannot store.
bool is_storable_new_path_text(std::string_view path_text);

// Why resolve_vault_path refused a path.
enum class PathRefusal {
  none,
  outside,       // absolute, climbs out of the vault, or names the vault itself
  invalid_text,  // holds NUL or is not valid UTF-8
  too_long,      // longer than the file system accepts
};

struct ResolvedPath {
  std::string path;  // absolute, folded; empty when refused
  PathRefusal refusal = PathRefusal::none;
  bool ok() const { return refusal == PathRefusal::none; }
};

// Resolves `path_text` below the absolute, folded `vault_dir`: "\" becomes
// "/", leading "/" go, the text is appended to the vault and "." / ".."
// segments and repeated separators fold on the text alone (the file system
// is not asked, links are not resolved). The result must lie strictly below
// the vault; empty text, ".", "a/.." and anything climbing out are refused.
// Touches nothing on disk.
ResolvedPath resolve_vault_path(const std::string& vault_dir, std::string_view path_text);

// The last "/"-separated segment of a path text (the whole text without "/").
std::string last_path_segment(std::string_view path_text);

}  // namespace nd
