// Extraction and scanner throughput. ND_BENCH_PDF=<file> adds a run of the
// PDF reader on that file.
#include <benchmark/benchmark.h>

#include <iconv.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.h"
#include "parser/office_reader.h"
#include "parser/pdf_reader.h"
#include "parser/pdf_testing.h"
#include "parser/tags.h"
#include "parser/text_reader.h"
#include "parser/wikilinks.h"
#include "parser/zip_testing.h"

namespace {

// A note of about `bytes` bytes: headings, prose in two scripts, links, tags.
std::string make_note(std::size_t bytes, const char* eol = "\n") {
  // Grows by whole sections, so the result ends at or a little over `bytes`. The numbers wrap,
  // which makes names repeat: section 100 has topic 3, Note 0, 笔记9 and tag20.
  std::string note;
  for (int i = 0; note.size() < bytes; ++i) {
    note += "# Section " + std::to_string(i) + eol;
    note += "Plain prose about topic " + std::to_string(i % 97) + ", see [[Note " + std::to_string(i % 50) +
            "|alias]] and [[目录/笔记" + std::to_string(i % 13) + "]]." + eol;
    note += "中文段落，讨论知识管理与检索的方法。 #tag" + std::to_string(i % 40) + " #项目/进度 " + eol;
    note += "- item with #inline-tag and a url https://example.org/page#anchor (x) [y]" + std::string(eol) + eol;
  }
  return note;
}

// GBK needs one or two bytes for a character and UTF-8 at least as many, so twice the input size
// is ample room. iconv lowers `dst_left` as it writes: two Chinese characters are 6 bytes in, a
// 12-byte buffer, 8 left over, and so 4 bytes out.
std::string to_gbk(const std::string& utf8) {
  const iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string out(utf8.size() * 2, '\0');
  // iconv takes a non-const pointer for its input although it does not change the bytes.
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  iconv(cd, &in, &in_left, &dst, &dst_left);
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

const nd::testing::TempDir& temp_dir() {
  // Created on first use and kept until the process exits, so files written by one benchmark call
  // are still there for the next.
  static const nd::testing::TempDir dir;
  return dir;
}

// The file is written before the timed loop. The rate counts the bytes on disk, so for the GBK
// case it is GBK bytes, fewer than the same note has in UTF-8.
void read_text_file(benchmark::State& state, const std::string& data) {
  const auto path = temp_dir().write("note.md", data);
  for (auto _ : state) benchmark::DoNotOptimize(nd::extract_text_from_txt_or_md(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_TextReaderUtf8(benchmark::State& state) {
  read_text_file(state, make_note(4 << 20));
}
void BM_TextReaderUtf8Crlf(benchmark::State& state) {
  read_text_file(state, make_note(4 << 20, "\r\n"));
}
void BM_TextReaderGbk(benchmark::State& state) {
  read_text_file(state, to_gbk(make_note(4 << 20)));
}
// 4 KiB rather than 4 MiB, so the fixed cost of opening and reading a file weighs far more; hence
// the microseconds at its registration.
void BM_TextReaderSmallNote(benchmark::State& state) {
  read_text_file(state, make_note(4 << 10));
}

void BM_ExtractTags(benchmark::State& state) {
  const std::string note = make_note(8 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(nd::extract_tags(note));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}

void BM_ExtractWikilinks(benchmark::State& state) {
  const std::string note = make_note(8 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(nd::extract_wikilinks(note));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}

// The rate is based on the size of the PDF file, not of the text that comes out; `text_bytes`
// reports the latter, from the last iteration.
void read_pdf(benchmark::State& state, const std::filesystem::path& path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = nd::extract_text_from_pdf(path);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

// 100 pages of 45 lines each; also written to $TMPDIR/nd_bench_generated.pdf
// so other tools can be timed on the same file.
void BM_PdfReaderGenerated(benchmark::State& state) {
  std::vector<std::vector<std::string>> pages(100);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    for (int l = 0; l < 45; ++l) {
      pages[p].push_back("Page " + std::to_string(p + 1) + " line " + std::to_string(l) +
                         ": the quick brown fox jumps over the lazy dog.");
    }
  }
  const auto path = temp_dir().write("generated.pdf", nd::testing::make_pdf(pages));
  // A TMPDIR that is set but empty counts as unset and falls back to /tmp.
  const char* tmp = std::getenv("TMPDIR");
  // The library may call this function several times while it settles the iteration count, and
  // earlier runs leave the copy behind. Without overwrite_existing, copy_file would throw on the
  // second call.
  std::filesystem::copy_file(path, std::string(tmp && *tmp ? tmp : "/tmp") + "/nd_bench_generated.pdf",
                             std::filesystem::copy_options::overwrite_existing);
  read_pdf(state, path);
}

void BM_PdfReaderFile(benchmark::State& state) {
  const char* file = std::getenv("ND_BENCH_PDF");
  // Without a file the benchmark is reported as skipped with this message, and the others still
  // run.
  if (!file || !*file) {
    state.SkipWithError("set ND_BENCH_PDF to a PDF file");
    return;
  }
  read_pdf(state, file);
}

void BM_DocxReader(benchmark::State& state) {
  std::string xml = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  // Two runs in each paragraph, one with formatting and one with preserved spaces, so the reader
  // has to join text across runs and pass over property elements.
  for (int i = 0; i < 20000; ++i) {
    xml += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph " +
           std::to_string(i) +
           " </w:t></w:r><w:r><w:t xml:space=\"preserve\">段落文本 with some words.</w:t></w:r></w:p>";
  }
  xml += "</w:body></w:document>";
  const auto path = temp_dir() / "bench.docx";
  nd::testing::write_zip(path.string(), {{"word/document.xml", xml}});
  for (auto _ : state) benchmark::DoNotOptimize(nd::extract_text_from_docx(path));
  // Counts the XML before compression, so the rate describes parsing work and not the size of the
  // .docx.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

// Peak resident size (VmHWM) restarted from now.
void restart_peak() {
  // The temporary stream is closed at the end of the statement, so the kernel has the request
  // before the next line runs.
  std::ofstream("/proc/self/clear_refs") << "5";
}
// The kernel gives VmHWM in kB, hence the division by 1024. The 6 skips the label `VmHWM:`; strtod
// passes the blanks and stops at the unit. Without such a line the result is 0.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024;
  return 0;
}

// A DOCX whose main part is `runs` between the document and body tags,
// deflated without ever being held whole (a few hundred KB on disk).
std::filesystem::path hostile_docx(const std::string& name, std::vector<std::pair<std::string, std::uint64_t>> runs) {
  const auto path = temp_dir() / name;
  // The second case of a benchmark reuses the file made for the first. The match is by name alone,
  // so different `runs` need different names.
  if (std::filesystem::exists(path)) return path;
  runs.insert(runs.begin(),
              {"<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>", 1});
  runs.push_back({"</w:body></w:document>", 1});
  const auto part = nd::testing::deflate_runs(runs);
  std::ofstream(path, std::ios::binary) << nd::testing::raw_zip("word/document.xml", part.data,
                                                                static_cast<std::uint32_t>(part.size), part.crc);
  return path;
}

// Reads a hostile DOCX: arg 1 under the default bounds, arg 0 with the
// element bounds lifted (what the document costs without them). Counters:
// the file's size, and the peak resident size during the reads; run one
// case alone (--benchmark_filter) for a peak of its own.
void read_hostile_docx(benchmark::State& state, const std::filesystem::path& path) {
  nd::OfficeLimits limits;
  // All bits set is the largest value of each type, which in practice switches the two element
  // bounds off. The other limits keep their defaults.
  if (state.range(0) == 0) {
    limits.max_depth = ~std::uint32_t{0};
    limits.max_elements = ~std::uint64_t{0};
  }
  // Reset here, after the caller has built the file, so memory used for generating it does not set
  // the peak.
  restart_peak();
  std::size_t text = 0;
  for (auto _ : state) text = nd::extract_text_from_docx(path, limits).size();
  state.counters["file_KB"] = static_cast<double>(std::filesystem::file_size(path)) / 1000;
  state.counters["peak_MiB"] = peak_mib();
  state.counters["text_bytes"] = static_cast<double>(text);
}

// 22 million paragraphs, each inside the one before.
void BM_DocxNestedParagraphs(benchmark::State& state) {
  // An opening tag is 5 bytes and a closing one 6, so the nested part comes to 22 million × 11, or
  // 242 MB of XML.
  read_hostile_docx(state, hostile_docx("nested.docx", {{"<w:p>", 22'000'000}, {"</w:p>", 22'000'000}}));
}

// 40 million empty paragraphs, then one with text.
void BM_DocxEmptyParagraphs(benchmark::State& state) {
  // 40 million × 6 bytes is 240 MB of XML. The text stands at the very end, so `text_bytes` shows
  // whether the reader got that far.
  read_hostile_docx(state, hostile_docx("flat.docx", {{"<w:p/>", 40'000'000}, {"<w:p><w:t>end</w:t></w:p>", 1}}));
}

}  // namespace

BENCHMARK(BM_TextReaderUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextReaderUtf8Crlf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextReaderGbk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextReaderSmallNote)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractWikilinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfReaderGenerated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfReaderFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocxReader)->Unit(benchmark::kMillisecond);
// One iteration each, because a read with the bounds lifted has some 240 MB of XML to go through.
// The bounded case is registered first.
BENCHMARK(BM_DocxNestedParagraphs)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocxEmptyParagraphs)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
