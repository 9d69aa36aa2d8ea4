// Carrying out the assistant's file actions against the vault.
#pragma once

#include <cstddef>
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

struct ActionRun {
  // {"action", "path", "status": "success"} per action carried out, in order.
  Json results = Json::array();
  // Actions that failed on the file system; the others still ran.
  std::vector<ActionError> errors;
};

// Runs `actions` in order below the absolute `vault_dir`. Each path is
// trimmed, "\" made "/", leading "/" removed and resolved with
// resolve_vault_path; an empty or refused path skips the action silently.
// The target's folder is created first (whatever the type), then:
//   "create"/"modify": `content` replaces the file (written atomically);
//   "append": two LFs and `content` after the existing text, or `content`
//             alone when nothing is there (written atomically);
//   "delete": removes the file (a folder stays); removal errors are ignored;
//   any other type: nothing more, and no result.
// A file-system failure of one action is reported in `errors` and the run
// goes on with the next.
ActionRun execute_file_actions(const std::string& vault_dir, const std::vector<FileAction>& actions);

// {"index", "path", "message"} per error, in order.
Json action_errors_json(const std::vector<ActionError>& errors);

}  // namespace nd
