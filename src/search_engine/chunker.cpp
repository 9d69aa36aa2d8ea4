#include "search_engine/chunker.h"

#include "common/utf8.h"

namespace nd {
namespace {

std::string join_lines(const std::vector<std::string>& paragraphs) {
  std::string out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += paragraphs[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> chunk_text(std::string_view text, int max_chunk_size, int overlap) {
  std::vector<std::string> chunks;
  std::vector<std::string> current;
  long long running = 0;  // code points in `current`, joining LFs excluded
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string paragraph = trim_unicode(text.substr(line_start, line_end - line_start));
    line_start = line_end + 1;
    if (paragraph.empty()) continue;

    const auto n = static_cast<long long>(code_point_count(paragraph));
    if (running + n > max_chunk_size && !current.empty()) {
      chunks.push_back(join_lines(current));
      if (overlap > 0 && current.size() > 1) {
        std::string carried = std::move(current.back());
        current.clear();
        running = static_cast<long long>(code_point_count(carried));
        current.push_back(std::move(carried));
      } else {
        current.clear();
        running = 0;
      }
    }
    current.push_back(std::move(paragraph));
    running += n;
  }
  if (!current.empty()) chunks.push_back(join_lines(current));
  return chunks;
}

}  // namespace nd
