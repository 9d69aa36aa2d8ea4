/*
 * Extracts the text of a presentation by listing the slide parts of the zip archive, sorting them
 * by the number in their names and reading them in that order under numbered headings. One budget
 * is passed to all the reads, so it spans the whole presentation. A failed read or an exception
 * gives the empty text, never the slides gathered so far.
 */
#include <algorithm>
#include <limits>
#include <vector>

#include "parser/office_reader.h"
#include "parser/ooxml_part.h"

namespace nd {
namespace {

constexpr std::string_view SLIDE_PREFIX = "ppt/slides/slide";
constexpr std::string_view SLIDE_SUFFIX = ".xml";
constexpr std::string_view SLIDE_HEADING = "[幻灯片 ";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

struct SlidePart {
  zip_uint64_t index;
  std::uint64_t key;
};

}  // namespace

// Uses the first "slide" that is directly followed by digits and ".xml". In
// "ppt/slides/slide12.xml" the first hit is the folder name, which has no digits after it, so the
// search moves on and returns 12. A name without such a number gives 0 and sorts first.
std::uint64_t slide_sort_key(std::string_view name) {
  constexpr std::string_view word = "slide";
  for (auto at = name.find(word); at != std::string_view::npos; at = name.find(word, at + 1)) {
    std::size_t pos = at + word.size();
    const std::size_t digits = pos;
    while (pos < name.size() && is_digit(name[pos])) ++pos;
    if (pos == digits || name.substr(pos, 4) != ".xml") continue;
    std::uint64_t value = 0;
    for (std::size_t i = digits; i < pos; ++i) {
      const unsigned d = static_cast<unsigned>(name[i] - '0');
      // Checked before the multiplication, which would otherwise wrap; a number too large for 64
      // bits gets the highest key and sorts last.
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        return std::numeric_limits<std::uint64_t>::max();
      }
      value = value * 10 + d;
    }
    return value;
  }
  return 0;
}

std::string extract_text_from_pptx(const std::filesystem::path& path, const OfficeLimits& limits) {
  try {
    const OfficeArchive archive(path);
    if (!archive.get()) return {};
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return {};
    std::vector<SlidePart> slides;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
      const char* raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
      if (!raw) return {};
      const std::string_view name(raw);
      if (name.starts_with(SLIDE_PREFIX) && name.ends_with(SLIDE_SUFFIX)) {
        slides.push_back({i, slide_sort_key(name)});
      }
    }
    // Stable, so equal keys such as slide1.xml and slide01.xml keep their archive order.
    std::stable_sort(slides.begin(), slides.end(),
                     [](const SlidePart& a, const SlidePart& b) { return a.key < b.key; });

    OfficeBudget budget(limits);
    std::string out;
    for (std::size_t position = 1; position <= slides.size(); ++position) {
      const auto text = read_part_paragraphs(archive.get(), slides[position - 1].index, DRAWINGML_NS, budget);
      if (!text) return {};
      if (text->empty()) continue;  // keeps its number all the same
      if (!out.empty()) out += "\n\n";
      out += SLIDE_HEADING;
      // The heading counts places in the sorted list, not file numbers: slide2.xml and slide5.xml
      // alone become 1 and 2.
      out += std::to_string(position);
      out += "]\n";
      out += *text;
    }
    return out;
  } catch (...) {
    return {};
  }
}

}  // namespace nd
