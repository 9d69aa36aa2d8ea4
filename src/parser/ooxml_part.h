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
  explicit OfficeBudget(const OfficeLimits& limits)
      : inflated_left(limits.max_inflated_bytes),
        text_left(limits.max_text_bytes),
        elements_left(limits.max_elements),
        max_depth(limits.max_depth) {}
  std::uint64_t inflated_left;
  std::uint64_t text_left;
  std::uint64_t elements_left;
  std::uint32_t max_depth;
};

// Streams entry `index` of `archive` through the XML parser and gives the
// texts of its paragraphs (`p` of namespace `ns`, below the root, in document
// order; each the texts of the `t` elements below it) joined by LF, leaving
// out paragraphs without text. Empty optional on any failure: unreadable
// entry, malformed XML, or an exhausted budget (inflated bytes, text, element
// count, or elements nested deeper than its depth).
std::optional<std::string> read_part_paragraphs(zip_t* archive, zip_uint64_t index, std::string_view ns,
                                                OfficeBudget& budget);

}  // namespace nd
