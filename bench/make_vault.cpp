// make_vault DIR [FILES]: writes a benchmark vault of FILES files (10,000 by
// default) into DIR.
#include <cstdio>
#include <cstdlib>

#include "vault_maker.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_vault DIR [FILES]\n");
    return 2;
  }
  nd::bench::VaultShape shape;
  if (argc > 2) shape.files = std::strtoul(argv[2], nullptr, 10);
  const std::size_t bytes = nd::bench::make_vault(argv[1], shape);
  std::printf("%zu files, %.1f MiB in %s\n", shape.files, bytes / 1048576.0, argv[1]);
}
