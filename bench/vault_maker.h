// A generated vault for benchmarks: Chinese and English notes with wiki links
// and tags, PDFs, DOCX and PPTX files, and images.
#pragma once

#include <cstddef>
#include <string>

namespace nd::bench {

struct VaultShape {
  std::size_t files = 10000;  // PDFs, office files and images scale with it
};

// Fills `dir` (created if missing); returns the bytes written.
std::size_t make_vault(const std::string& dir, const VaultShape& shape);

}  // namespace nd::bench
