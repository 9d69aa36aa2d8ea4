#include "parser/ooxml_part.h"

#include <unistd.h>

#include <memory>
#include <vector>

#include <expat.h>

#include "common/regular_file.h"

namespace nd {
namespace {

// Expat joins a namespace URI and a local name with this character; XML
// forbids it in both, so a joined name cannot be faked.
constexpr char NS_SEPARATOR = '\x01';
constexpr int CHUNK_BYTES = 64 * 1024;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFreer {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// Collects the `t` texts of one part into one buffer. A paragraph is a byte
// range of that buffer: its text is everything its `t` elements (its nested
// paragraphs' included) added while it was open.
class ParagraphCollector {
 public:
  ParagraphCollector(std::string_view ns, XML_Parser parser, OfficeBudget& budget)
      : p_name_(std::string(ns) + NS_SEPARATOR + "p"),
        t_name_(std::string(ns) + NS_SEPARATOR + "t"),
        parser_(parser),
        budget_(budget) {}

  // True when reading stopped at a bound.
  bool over_budget() const { return over_budget_; }

  void start(const char* name) {
    ++depth_;
    if (depth_ > budget_.max_depth || budget_.elements_left == 0) return stop();
    --budget_.elements_left;
    // Only the text before a `t` element's first child element is its own.
    collecting_ = false;
    if (depth_ == 1) return;  // the root itself never counts
    if (p_name_ == name) {
      open_.push_back(paragraphs_.size());
      paragraphs_.push_back({text_.size(), text_.size()});
    } else if (t_name_ == name && !open_.empty()) {
      collecting_ = true;
      collect_depth_ = depth_;
    }
  }

  void end(const char* name) {
    if (over_budget_) return;  // the parser may still close an empty element
    if (collecting_ && depth_ == collect_depth_) collecting_ = false;
    if (depth_ > 1 && p_name_ == name && !open_.empty()) {
      const std::size_t closed = open_.back();
      open_.pop_back();
      paragraphs_[closed].end = text_.size();
      // An empty paragraph holds no nested paragraph with text, and those
      // without were dropped when they closed: it is the last one kept, and
      // dropping it keeps memory flat over runs of empty elements.
      if (paragraphs_[closed].end == paragraphs_[closed].begin) paragraphs_.pop_back();
    }
    --depth_;
  }

  void characters(const XML_Char* s, int len) {
    if (!collecting_) return;
    if (text_.size() + static_cast<std::size_t>(len) > budget_.text_left) return stop();
    text_.append(s, static_cast<std::size_t>(len));
  }

  // Paragraph texts joined by LF; empty optional when longer than `limit`.
  std::optional<std::string> joined(std::uint64_t limit) const {
    std::uint64_t size = 0;
    for (const auto& p : paragraphs_) {
      if (p.end > p.begin) size += (p.end - p.begin) + 1;
      if (size > limit + 1) return std::nullopt;
    }
    std::string out;
    out.reserve(size);
    for (const auto& p : paragraphs_) {
      if (p.end <= p.begin) continue;
      if (!out.empty()) out += '\n';
      out.append(text_, p.begin, p.end - p.begin);
    }
    return out;
  }

 private:
  struct Range {
    std::size_t begin;
    std::size_t end;
  };
  void stop() {
    over_budget_ = true;
    collecting_ = false;
    XML_StopParser(parser_, XML_FALSE);
  }

  const std::string p_name_;
  const std::string t_name_;
  XML_Parser parser_;
  OfficeBudget& budget_;
  bool over_budget_ = false;
  std::string text_;
  std::vector<Range> paragraphs_;  // in order of their start tags
  std::vector<std::size_t> open_;  // indexes of the paragraphs now open
  std::size_t depth_ = 0;
  std::size_t collect_depth_ = 0;
  bool collecting_ = false;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
  static_cast<ParagraphCollector*>(data)->start(name);
}
void XMLCALL on_end(void* data, const XML_Char* name) {
  static_cast<ParagraphCollector*>(data)->end(name);
}
void XMLCALL on_characters(void* data, const XML_Char* s, int len) {
  static_cast<ParagraphCollector*>(data)->characters(s, len);
}

}  // namespace

OfficeArchive::OfficeArchive(const std::filesystem::path& path) {
  RegularFile file = RegularFile::open(path.string());
  if (!file.ok()) return;
  const int fd = file.release_fd();
  int error = 0;
  zip_ = zip_fdopen(fd, 0, &error);
  if (!zip_) ::close(fd);  // on failure the descriptor stays ours
}

OfficeArchive::~OfficeArchive() {
  if (zip_) zip_discard(zip_);
}

std::optional<std::string> read_part_paragraphs(zip_t* archive, zip_uint64_t index, std::string_view ns,
                                                OfficeBudget& budget) {
  // A declared size past the budget fails before any inflating; the count
  // below guards against sizes that lie.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) return std::nullopt;
  if ((st.valid & ZIP_STAT_SIZE) && st.size > budget.inflated_left) return std::nullopt;

  const std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return std::nullopt;
  const std::unique_ptr<XML_ParserStruct, ParserFreer> parser(XML_ParserCreateNS(nullptr, NS_SEPARATOR));
  if (!parser) return std::nullopt;
  ParagraphCollector collector(ns, parser.get(), budget);
  XML_SetUserData(parser.get(), &collector);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_characters);

  for (;;) {
    void* buffer = XML_GetBuffer(parser.get(), CHUNK_BYTES);
    if (!buffer) return std::nullopt;
    const zip_int64_t n = zip_fread(file.get(), buffer, CHUNK_BYTES);
    if (n < 0) return std::nullopt;  // read, inflate or checksum error
    if (static_cast<std::uint64_t>(n) > budget.inflated_left) return std::nullopt;
    budget.inflated_left -= static_cast<std::uint64_t>(n);
    // A bound reached stops the parser, which then reports an error.
    if (XML_ParseBuffer(parser.get(), static_cast<int>(n), n == 0) != XML_STATUS_OK || collector.over_budget())
      return std::nullopt;
    if (n == 0) break;
  }

  auto text = collector.joined(budget.text_left);
  if (!text || text->size() > budget.text_left) return std::nullopt;
  budget.text_left -= text->size();
  return text;
}

}  // namespace nd
