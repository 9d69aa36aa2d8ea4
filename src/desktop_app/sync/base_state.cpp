/*
 * Stores and reloads what sync remembered about each file, as one JSON file per pair of vault and
 * server. The file's name is a hash of both, so the same pair leads back to the same state.
 * Loading fills the result completely or leaves it empty with a failure. The keys written by the
 * save must match those the load asks for, or the next load reports damage.
 */
#include "sync/base_state.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "common/file_io.h"
#include "common/fnv1a.h"
#include "common/json.h"
#include "common/make_folders.h"

namespace nd::sync {
namespace fs = std::filesystem;

namespace {

// State files are named with sync's own starting value (see SYNC_HASH_BASIS).
std::string fnv_hex(const std::string& text) {
  return hex16(fnv1a(text, SYNC_HASH_BASIS));
}

}  // namespace

std::string base_state_file(const std::string& state_dir, const std::string& vault_dir, const std::string& server_url) {
  char real[PATH_MAX];
  // A vault reached through a symbolic link shares the state of its real folder; when the path
  // cannot be resolved, the text as given is hashed.
  const std::string vault = ::realpath(vault_dir.c_str(), real) ? std::string(real) : vault_dir;
  std::string url = server_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return state_dir + "/" + fnv_hex(vault + "\n" + url) + ".json";
}

Status load_base_state(const std::string& file, BaseState& out) {
  out = BaseState{};
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  std::string text;
  const Status read = read_whole_file(file, text);
  if (!read.ok()) return Status(read.code(), "cannot read the sync state: " + read.message());
  const Status damaged(StatusCode::io, "the sync state " + file + " is damaged");
  // A plain (sorted) JSON object: ten thousand entries stay cheap to build.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return damaged;
  try {
    // Only this value may be absent; a missing or wrongly typed field below throws and ends in the
    // catch.
    out.last_success_at = j.value("last_success_at", 0.0);
    for (const auto& [path, e] : j.at("entries").items()) {
      BaseEntry b;
      b.local.size = e.at("size").get<std::int64_t>();
      b.local.mtime_ns = e.at("mtime_ns").get<std::int64_t>();
      b.local.inode = e.at("inode").get<std::uint64_t>();
      b.hash = e.at("hash").get<std::string>();
      b.change_tag = e.at("tag").get<std::string>();
      out.entries.emplace(path, std::move(b));
    }
  } catch (const std::exception&) {
    // Entries read before the bad one are dropped, so the caller cannot go on with half a state.
    out = BaseState{};
    return damaged;
  }
  return {};
}

Status save_base_state(const std::string& file, const BaseState& state) {
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [path, b] : state.entries) {
    entries[path] = nlohmann::json{{"size", b.local.size},
                                   {"mtime_ns", b.local.mtime_ns},
                                   {"inode", b.local.inode},
                                   {"hash", b.hash},
                                   {"tag", b.change_tag}};
  }
  nlohmann::json j = nlohmann::json{{"last_success_at", state.last_success_at}, {"entries", std::move(entries)}};
  if (Status s = make_folders(fs::path(file).parent_path().string()); !s.ok()) return s;
  return write_file_atomically(file, j.dump(), 0600);
}

}  // namespace nd::sync
