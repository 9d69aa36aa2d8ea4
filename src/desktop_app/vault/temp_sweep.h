// Removal of temp files that writers killed mid-write left behind.
#pragma once

#include <string>
#include <vector>

namespace nd {

// Removes, below each folder of `roots` (recursively, links not followed),
// the temp files of atomic writes whose writer process no longer runs, or
// that this process wrote before it started (a reused process id). Returns
// how many were removed.
int sweep_dead_temp_files(const std::vector<std::string>& roots);

// Runs sweep_dead_temp_files on a background thread of its own, so that it
// never delays an answer.
void start_temp_sweep(std::vector<std::string> roots);

}  // namespace nd
