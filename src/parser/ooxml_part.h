// Reading one XML part of an Office archive into paragraph texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <zip.h>

#include "parser/office_reader.h"

namespace nd {

inline constexpr std::string_view WORDPROCESSINGML_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view DRAWINGML_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";

// A ZIP archive opened read-only from a regular file; closed on destruction.
class OfficeArchive {
 public:
  explicit OfficeArchive(const std::filesystem::path& path);
  ~OfficeArchive();
  OfficeArchive(const OfficeArchive&) = delete;
  OfficeArchive& operator=(const OfficeArchive&) = delete;

  zip_t* get() const { return zip_; }

 private:
  zip_t* zip_ = nullptr;
};

// What is left of a document's limits while its parts are read.
struct OfficeBudget {
  std::uint64_t inflated_left;
  std::uint64_t text_left;
};

// Streams entry `index` of `archive` through the XML parser and gives the
// texts of its paragraphs (`p` of namespace `ns`, below the root, in document
// order; each the texts of the `t` elements below it) joined by LF, leaving
// out paragraphs without text. Empty optional on any failure: unreadable
// entry, malformed XML or an exhausted budget.
std::optional<std::string> read_part_paragraphs(zip_t* archive, zip_uint64_t index, std::string_view ns,
                                                OfficeBudget& budget);

}  // namespace nd
