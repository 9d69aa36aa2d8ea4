// Test support: the archive writer the export used before it compressed on
// all cores, built on libzip. New archives are checked against its output.
#pragma once

#include <string>
#include <vector>

#include "export/zip_export.h"

namespace nd {

// Writes an archive of `inputs`, in order, into `out` the way the export
// always has (one file at a time, libzip's deflate). Fails with the reason.
Status build_zip_archive_with_libzip(const std::vector<ZipInput>& inputs, std::string& out);

}  // namespace nd
