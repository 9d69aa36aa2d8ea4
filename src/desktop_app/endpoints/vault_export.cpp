// GET /api/files/export_zip: the whole vault as one ZIP download.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/unique_fd.h"
#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "endpoints/endpoints.h"
#include "endpoints/request_context.h"
#include "export/export_spool.h"
#include "export/zip_export.h"
#include "http/handler.h"
#include "vault/vault_walk.h"

namespace nd {

namespace {

// Clears the export flag when the export ends, however it ends.
struct ExportTurn {
  std::atomic_flag& running;
  ~ExportTurn() { running.clear(); }
};

}  // namespace

void endpoints::files_export_zip(HttpRequest& h) {
  std::atomic_flag& running = app_of(h).export_running();
  if (running.test_and_set()) {
    send_api_error(h, ApiError::server_busy);
    return;
  }
  const ExportTurn turn{running};
  const std::string& vault = request_vault(h);
  ZipInputList inputs(vault);
  WalkOptions walk;
  walk.dot_names = DotNames::report;
  walk.measure = Measure::follow;
  walk_vault(vault, walk, [&](const VaultFolder& folder) {
    for (std::size_t i = 0; i < folder.files.size(); ++i) {
      const EntryStat& st = folder.file_stats[i];
      if (st.error != 0) {
        // A dangling link or a link loop holds no content: left out.
        if (st.error == ENOENT || st.error == ELOOP || st.error == ENOTDIR) continue;
        throw RequestFailure("cannot read " + child_path(folder.path, folder.files[i]) + ": " +
                             std::strerror(st.error));
      }
      // Pipes and devices are no file content either (and could block).
      if (!st.regular) continue;
      inputs.add(relative_child(folder.relative, folder.files[i]), child_path(folder.path, folder.files[i]),
                 static_cast<std::uint64_t>(st.size), st.mtime_sec);
    }
  });
  // The archive goes to a scratch file first, so memory does not grow with
  // the vault and no byte is sent before the archive is whole.
  // Without a cache folder of the user's own, /tmp: the scratch file has no
  // name there (or one only this user can open, removed at once).
  const std::string& cache_dir = app_of(h).locations().user.cache_dir;
  const Result<UniqueFd> spool = open_spool_file(cache_dir.empty() ? std::string("/tmp") : cache_dir);
  if (!spool.ok()) throw RequestFailure("cannot build the archive: " + spool.error().message());
  const int fd = spool.value().get();
  if (const Status s = write_zip_archive(inputs, fd); !s.ok())
    throw RequestFailure("cannot build the archive: " + s.message());
  struct stat archive;
  if (::fstat(fd, &archive) != 0)
    throw RequestFailure(std::string("cannot build the archive: ") + std::strerror(errno));
  const auto length = static_cast<std::uint64_t>(archive.st_size);

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  h.send_file(200,
              {{"Content-Type", "application/zip"},
               {"Content-Length", std::to_string(length)},
               {"Content-Disposition", std::string("attachment; filename=\"local_notes_") + stamp + ".zip\""}},
              fd, 0, length);
}

}  // namespace nd
