// Small PDF files for tests and benchmarks.
#pragma once

#include <string>
#include <vector>

namespace nd::testing {

// A PDF with one page per entry of `pages`, each showing its lines (ASCII) in
// Helvetica from the top down; a page without lines has no content at all.
std::string make_pdf(const std::vector<std::vector<std::string>>& pages);

}  // namespace nd::testing
