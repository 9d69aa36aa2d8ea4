// The persistent settings in desktop_config.json beside the program.
//
// The record is the parsed JSON object itself: members keep the file's order,
// unknown members survive saves, and each reader applies its own fallback.
#pragma once

#include <mutex>
#include <string>

#include "common/json.h"

namespace nd {

using DesktopConfig = Json;

inline constexpr const char* DEFAULT_SERVER_URL = "http://127.0.0.1:8080";
inline constexpr const char* DEFAULT_MODEL_NAME = "gpt-4o-mini";

// The default `AiConfig` object.
Json default_ai_config();

// The default record (vault BASE_DIR/MyNotes, or the installed copy's
// default vault; empty credentials).
DesktopConfig default_desktop_config();

// Reads the file anew. Never fails: a missing, unreadable or unparsable file
// (or one whose value is not an object) gives the default record. Empty
// `auth_token` / `ai_config.api_key` members are filled from the credential
// store.
DesktopConfig load_desktop_config();

// Writes the whole record: credentials into the store (written as empty text
// in the file), the file replaced atomically through a temp file and rename.
// Returns an error text, empty on success.
std::string save_desktop_config(const DesktopConfig& config);

// Held by every load-change-save sequence, so concurrent changes never drop
// each other.
std::unique_lock<std::mutex> lock_config_updates();

// The configured vault folder as text: `current_vault_dir` when it is
// non-empty text, else the default vault (BASE_DIR/MyNotes for a copy that is
// not installed). Not made absolute.
std::string configured_vault_dir(const DesktopConfig& config);

// Absolute, folded form of `path` (relative to the working directory), without
// a trailing separator except for the root.
std::string absolute_folded(const std::string& path);

// Text member `name` of `object`, or `fallback` when it is missing or not text.
std::string text_member(const Json& object, const char* name, const std::string& fallback = {});

}  // namespace nd
