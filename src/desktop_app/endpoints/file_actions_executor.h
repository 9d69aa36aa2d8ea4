// Carrying out the assistant's file actions against the vault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ai_client/file_actions.h"
#include "common/json.h"

namespace nd {

// One action that could not be carried out.
struct ActionError {
  std::size_t index = 0;  // position in the list handed in
  std::string path;       // the normalised path text
  std::string message;
};

// What one action found at its target and left there, so that it can be
// undone: the old text goes back only over the very version the action wrote.
struct ActionPrevious {
  std::size_t index = 0;    // position in the list handed in
  std::string path;         // the normalised path text
  bool existed = false;     // a file was there before the action
  bool text_known = false;  // `text` is that file's whole content as UTF-8 (empty when none was there)
  std::string text;
  bool exists_after = false;
  std::int64_t mtime_ns_after = 0;  // of what the action left, when something is there
};

// Old texts kept for undoing: per file and for one run in all.
inline constexpr std::size_t MAX_UNDO_FILE_BYTES = 1 << 20;
inline constexpr std::size_t MAX_UNDO_RUN_BYTES = 8 << 20;

// What one run may carry out: past either bound no action runs and each is
// reported in `errors`.
inline constexpr std::size_t MAX_ACTIONS_PER_RUN = 100;
inline constexpr std::size_t MAX_ACTION_CONTENT_BYTES = std::size_t{16} << 20;

struct ActionRun {
  // {"action", "path", "status": "success"} per action carried out, in order.
  Json results = Json::array();
  // Actions that failed on the file system; the others still ran.
  std::vector<ActionError> errors;
  // Per action carried out, when asked for.
  std::vector<ActionPrevious> previous;
  // Positions of actions not run because the history could not keep what
  // they would replace or remove (only with `require_kept`).
  std::vector<std::size_t> held;
};

// Keeps the file at an absolute path in the history before an action
// replaces or removes it; false when the history could not keep it.
using KeepBefore = std::function<bool(const std::string& target)>;

struct ActionOptions {
  bool keep_previous = false;  // fill ActionRun::previous
  KeepBefore keep;             // called before each create, modify, append and delete
  bool require_kept = false;   // an existing file is only replaced or removed once kept
};

// Runs `actions` in order below the absolute `vault_dir`. Each path is
// trimmed, "\" made "/", leading "/" removed and resolved with
// resolve_vault_path; an empty or refused path skips the action silently.
// A resolved path with a segment starting with "." is refused into `errors`
// untouched. More than MAX_ACTIONS_PER_RUN actions, or more than
// MAX_ACTION_CONTENT_BYTES of `content` in all, run none: each is an error.
// The target's folder is created first (whatever the type), then:
//   "create"/"modify": `content` replaces the file (written atomically);
//   "append": two LFs and `content` after the existing text, or `content`
//             alone when nothing is there (written atomically);
//   "delete": removes the file (a folder stays); removal errors are ignored;
//   any other type: nothing more, and no result.
// A file-system failure of one action is reported in `errors` and the run
// goes on with the next. With `keep_previous`, `previous` tells for each
// create, modify, append and delete carried out what it replaced. `keep`
// runs before each of those; with `require_kept`, an action whose existing
// target it could not keep is not run and is listed in `held`.
ActionRun execute_file_actions(const std::string& vault_dir, const std::vector<FileAction>& actions,
                               const ActionOptions& options = {});

// {"index", "path", "existed", "content" (null when not kept), "mtime_ns"
// (decimal text; null when nothing is there now)} per entry, in order.
Json previous_json(const std::vector<ActionPrevious>& previous);

// {"index", "path", "message"} per error, in order.
Json action_errors_json(const std::vector<ActionError>& errors);

}  // namespace nd
