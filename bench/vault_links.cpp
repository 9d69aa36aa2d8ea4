// vault_links DIR: how many of the dialect links in the notes of a vault
// folder resolve to a file, by form; lists up to 20 that do not.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "dialect/note_scan.h"
#include "dialect/vault_names.h"

// Works in two passes. Aliases of all notes must be registered before the first link is resolved,
// because a link may name an alias of a note that comes later in the list.
int main(int argc, char** argv) {
  using namespace nd;
  if (argc < 2) {
    std::fprintf(stderr, "usage: vault_links DIR\n");
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  std::vector<std::string> paths;
  // An explicit iterator, because disable_recursion_pending has to be called on it to stay out of
  // dot folders.
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) paths.push_back(std::filesystem::relative(it->path(), root).string());
  }
  // Sorting makes the output independent of directory order. It must come before `names` is built:
  // `i` stands for the same file in `paths`, `facts` and add_aliases.
  std::sort(paths.begin(), paths.end());
  VaultNames names(paths);
  std::vector<NoteFacts> facts(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Other files keep empty facts but remain in `names`, so links to them can resolve.
    if (!paths[i].ends_with(".md")) continue;
    std::string text;
    (void)read_whole_file((root / paths[i]).string(), text);
    facts[i] = scan_note(text);
    names.add_aliases(i, facts[i].front_matter.aliases);
  }
  std::size_t counts[2][2] = {};  // form, resolved
  std::size_t notes = 0, with_front_matter = 0, broken_front_matter = 0, shown = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!paths[i].ends_with(".md")) continue;
    ++notes;
    with_front_matter += facts[i].front_matter.present;
    broken_front_matter += !facts[i].front_matter.error.empty();
    for (const auto& l : facts[i].links) {
      const bool ok = names.resolve(l, paths[i]).has_value();
      ++counts[l.form == LinkForm::markdown][ok];
      // `shown` advances on unresolved links alone; from the 21st on they are counted but not
      // printed.
      if (!ok && shown++ < 20) std::printf("  unresolved in %s: %s\n", paths[i].c_str(), l.target.c_str());
    }
  }
  std::printf("%zu files, %zu notes (%zu with front matter, %zu broken)\n", paths.size(), notes, with_front_matter,
              broken_front_matter);
  for (int form = 0; form < 2; ++form) {
    const std::size_t all = counts[form][0] + counts[form][1];
    // A form with no links prints 0.0 instead of dividing by zero; 3 resolved out of 4 print
    // 75.0%.
    std::printf("%s links: %zu, resolved %zu (%.1f%%)\n", form ? "markdown" : "wiki", all, counts[form][1],
                all ? 100.0 * counts[form][1] / all : 0.0);
  }
}
