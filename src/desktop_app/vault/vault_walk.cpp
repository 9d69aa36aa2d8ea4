#include "vault/vault_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "common/temp_names.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "platform/system_calls.h"

namespace nd {

namespace {

constexpr std::string_view TRASH_MARK = ".trash_buffer";

struct Listing {
  std::vector<std::string> folders;  // reportable: real folders and links to folders
  std::vector<std::string> files;
  std::vector<EntryStat> folder_stats;
  std::vector<EntryStat> file_stats;
  std::vector<std::string> enter;  // real folders (not links), dot-named included
  std::size_t left_out = 0;        // names no request could name
};

// Measures `name` in `dir_fd`; `follow` follows a link. Returns false with
// `out.error` set when the entry cannot be measured.
bool measure_at(int dir_fd, const char* name, bool follow, unsigned fields, EntryStat& out, bool* is_folder = nullptr) {
  platform::EntryMeasure m;
  if (const int error = platform::measure_at(dir_fd, name, follow, fields, m); error != 0) {
    out = EntryStat{};
    out.error = error;
    return false;
  }
  out.error = 0;
  if (is_folder) *is_folder = S_ISDIR(m.mode);
  out.regular = S_ISREG(m.mode);
  out.size = m.size;
  out.mtime_sec = m.mtime_sec;
  out.mtime_ns = m.mtime_ns;
  out.ctime_ns = m.ctime_ns;
  out.inode = m.inode;
  out.device = m.device;
  return true;
}

// Measures one reported entry by the walk's rule.
EntryStat measure_entry(int dir_fd, const char* name, Measure how, unsigned mask) {
  EntryStat st;
  if (!measure_at(dir_fd, name, true, mask, st) && how == Measure::follow_or_link)
    measure_at(dir_fd, name, false, mask, st);
  return st;
}

bool is_dot_named(const std::string& name) {
  return name[0] == '.';
}

// Lists the open folder `fd` (taken over) in the file system's order; false
// when it cannot be read.
bool list_folder(UniqueFd fd, const WalkOptions& options, Listing& out) {
  DIR* d = ::fdopendir(fd.get());
  if (!d) return false;
  const int dir_fd = fd.release();  // owned by `d` from here
  const bool skip_dots = options.dot_names == DotNames::skip;
  const bool measuring = options.measure != Measure::none;
  unsigned mask = platform::MEASURE_SIZE_AND_TIME;
  if (options.identity) mask |= platform::MEASURE_IDENTITY;
  while (const dirent* e = ::readdir(d)) {
    const char* raw = e->d_name;
    if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
    std::string name = raw;
    // Half-written temp files are no content; a name that is not UTF-8 could
    // never be named in a request, nor anything below it; a backslash reads
    // as "/" in request paths, so such a name would name another file.
    if (temp_file_writer(name)) continue;
    if (!is_valid_utf8(name) || name.find('\\') != std::string::npos) {
      if (!(skip_dots && is_dot_named(name))) ++out.left_out;
      continue;
    }
    bool is_dir = false;
    bool is_link = false;
    if (e->d_type == DT_DIR) {
      is_dir = true;
    } else if (e->d_type == DT_LNK) {
      is_link = true;
    } else if (e->d_type == DT_UNKNOWN) {
      platform::EntryMeasure m;
      if (platform::measure_at(dir_fd, raw, false, platform::MEASURE_TYPE, m) == 0) {
        is_dir = S_ISDIR(m.mode);
        is_link = S_ISLNK(m.mode);
      }
    }
    const bool reported = !(skip_dots && is_dot_named(name));
    if (is_link) {
      if (!reported) continue;  // never entered, so nothing to learn
      // One look through the link tells folder from file and, for a file,
      // serves as its measurement.
      EntryStat st;
      bool to_folder = false;
      const bool followed = measure_at(dir_fd, raw, true, mask, st, &to_folder);
      if (to_folder) {
        if (options.measure_folders) out.folder_stats.push_back(st);
        out.folders.push_back(std::move(name));
        continue;
      }
      if (measuring) {
        if (!followed && options.measure == Measure::follow_or_link) measure_at(dir_fd, raw, false, mask, st);
        out.file_stats.push_back(st);
      }
      out.files.push_back(std::move(name));
    } else if (is_dir) {
      if (reported) {
        if (options.measure_folders) out.folder_stats.push_back(measure_entry(dir_fd, raw, options.measure, mask));
        out.folders.push_back(name);
      }
      out.enter.push_back(std::move(name));
    } else if (reported) {
      if (measuring) out.file_stats.push_back(measure_entry(dir_fd, raw, options.measure, mask));
      out.files.push_back(std::move(name));
    }
  }
  ::closedir(d);
  return true;
}

}  // namespace

void walk_vault(const std::string& vault_dir, const WalkOptions& options, const VaultVisitor& visit) {
  struct Pending {
    std::string path;
    std::string relative;
  };
  // Explicit stack: deep trees must not exhaust the thread's stack. Only the
  // folder being listed holds a descriptor, so wide and deep trees need one.
  std::vector<Pending> pending{{vault_dir, std::string()}};
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    // Everything below a trash folder carries the mark as well, so the whole
    // subtree would go unreported: no need to list it.
    if (next.path.find(TRASH_MARK) != std::string::npos) continue;
    UniqueFd fd(::open(next.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) continue;
    Listing listing;
    if (!list_folder(std::move(fd), options, listing)) continue;
    VaultFolder folder;
    folder.path = std::move(next.path);
    folder.relative = std::move(next.relative);
    folder.folders = std::move(listing.folders);
    folder.files = std::move(listing.files);
    folder.folder_stats = std::move(listing.folder_stats);
    folder.file_stats = std::move(listing.file_stats);
    folder.left_out = listing.left_out;
    visit(folder);
    for (auto it = listing.enter.rbegin(); it != listing.enter.rend(); ++it)
      pending.push_back({child_path(folder.path, *it), relative_child(folder.relative, *it)});
  }
}

void walk_vault(const std::string& vault_dir, DotNames dot_names, const VaultVisitor& visit) {
  WalkOptions options;
  options.dot_names = dot_names;
  walk_vault(vault_dir, options, visit);
}

std::size_t count_left_out_names(const std::string& vault_dir, DotNames dot_names) {
  std::size_t n = 0;
  walk_vault(vault_dir, dot_names, [&n](const VaultFolder& f) { n += f.left_out; });
  return n;
}

std::vector<VaultFolder> walk_vault(const std::string& vault_dir, DotNames dot_names) {
  std::vector<VaultFolder> out;
  walk_vault(vault_dir, dot_names, [&out](const VaultFolder& f) { out.push_back(f); });
  return out;
}

std::string child_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string relative_child(std::string_view folder_relative, std::string_view name) {
  std::string out;
  out.reserve(folder_relative.size() + 1 + name.size());
  out = folder_relative;
  if (!out.empty()) out += '/';
  const std::size_t from = out.size();
  out += name;
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\\', '/');
  return out;
}

std::string vault_relative_path(std::string_view vault_dir, std::string_view absolute_path) {
  std::string_view rest = absolute_path;
  if (rest.substr(0, vault_dir.size()) == vault_dir) {
    rest.remove_prefix(vault_dir.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  }
  std::string out(rest);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void append_updated_at(std::string& out, std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return;
  const int year = tm.tm_year + 1900;
  if (year < 1000 || year > 9999) {
    // Rare years keep the library's own form.
    char buf[64];
    out.append(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
    return;
  }
  char buf[19];
  const auto two = [&buf](int at, int v) {
    buf[at] = static_cast<char>('0' + v / 10);
    buf[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(0, year / 100);
  two(2, year % 100);
  buf[4] = '-';
  two(5, tm.tm_mon + 1);
  buf[7] = '-';
  two(8, tm.tm_mday);
  buf[10] = ' ';
  two(11, tm.tm_hour);
  buf[13] = ':';
  two(14, tm.tm_min);
  buf[16] = ':';
  two(17, tm.tm_sec);  // 60 for a leap second, as strftime writes it
  out.append(buf, sizeof buf);
}

std::string updated_at_text(std::int64_t seconds) {
  std::string out;
  append_updated_at(out, seconds);
  return out;
}

}  // namespace nd
