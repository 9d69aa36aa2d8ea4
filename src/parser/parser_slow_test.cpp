// Extraction from documents written by real programs, compared with what
// other tools read from them, and full-size hostile archives.
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "parser/extract_file_content.h"
#include "parser/office_reader.h"
#include "parser/pdf_reader.h"
#include "parser/zip_testing.h"

namespace nd {
namespace {

namespace fs = std::filesystem;

// Asks the shell through `command -v` and takes exit status 0 as found. The name goes into the
// command line as it stands, so callers pass plain literal names. Tests use the answer to skip,
// not to fail, on a machine without the tool.
bool have_tool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Binary mode keeps each byte as written, form feeds included. A file that cannot be opened gives
// an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty lines inside the text are kept, but a final LF adds none: "a\n\nb\n" gives "a", "", "b".
// Empty text gives no lines at all, so callers check the size before they index.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What the poppler-utils text tool reads: its pages (each ended by a form
// feed) without the empty ones, joined by LF.
std::string pdftotext_pages(const fs::path& pdf, const fs::path& scratch) {
  const fs::path out = scratch / "pdftotext.txt";
  const std::string cmd = "pdftotext '" + pdf.string() + "' '" + out.string() + "' 2>/dev/null";
  // With an empty string here, a failed run of the tool would match an extraction that also gave
  // nothing.
  if (std::system(cmd.c_str()) != 0) return "<pdftotext failed>";
  const std::string all = read_file(out);
  std::string joined;
  bool first = true;
  std::size_t start = 0;
  // The step moves `start` past the form feed before it searches again, and it also runs after
  // `continue`, so an empty page cannot stall the loop. Text after the last form feed is not
  // taken: "a\f\fb\fc" gives "a\nb".
  for (auto ff = all.find('\f'); ff != std::string::npos; start = ff + 1, ff = all.find('\f', start)) {
    const std::string page = all.substr(start, ff - start);
    if (page.empty()) continue;
    if (!first) joined += '\n';
    joined += page;
    first = false;
  }
  return joined;
}

// The tests below rely on these pieces: the bold span splits a sentence into several runs, and the
// empty paragraph, the table and the text box each have an expected line layout. Style PB breaks
// the page before its paragraph, so the empty PB paragraph makes a blank third page between the
// second and the fourth.
const char* const FODT = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<style:style style:name="PB" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
<style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
</office:automatic-styles>
<office:body><office:text>
<text:h text:outline-level="1">Quarterly report</text:h>
<text:p>First paragraph with <text:span text:style-name="B">bold</text:span> words.</text:p>
<text:p/>
<text:p>中文段落，测试提取。</text:p>
<table:table table:name="T"><table:table-column table:number-columns-repeated="2"/><table:table-row><table:table-cell><text:p>A1</text:p></table:table-cell><table:table-cell><text:p>B1</text:p></table:table-cell></table:table-row></table:table>
<text:p>Anchor <draw:frame text:anchor-type="as-char" svg:width="4cm" svg:height="1cm"><draw:text-box><text:p>Boxed text</text:p></draw:text-box></draw:frame> after</text:p>
<text:p text:style-name="PB">Second page text.</text:p>
<text:p text:style-name="PB"/>
<text:p text:style-name="PB">Fourth page text.</text:p>
</office:text></office:body></office:document>
)";

// More than nine, so that ordering slide parts by name as text would show: "slide10" sorts before
// "slide2".
constexpr int SLIDES = 11;
constexpr int EMPTY_SLIDE = 2;

// Both paragraphs of a slide carry its number, so a lost or misplaced slide shows in the
// comparison: slide 3 reads "Slide 3 title", then "第3页 second line". The empty slide is a page
// without any frame.
std::string fodp() {
  std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>)";
  for (int i = 1; i <= SLIDES; ++i) {
    const std::string n = std::to_string(i);
    if (i == EMPTY_SLIDE) {
      doc += "<draw:page draw:name=\"p" + n + "\"/>";
      continue;
    }
    doc += "<draw:page draw:name=\"p" + n +
           "\"><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"20cm\" svg:height=\"6cm\"><draw:text-box>"
           "<text:p>Slide " +
           n + " title</text:p><text:p>第" + n +
           "页 second line</text:p>"
           "</draw:text-box></draw:frame></draw:page>";
  }
  return doc + "</office:presentation></office:body></office:document>";
}

// Documents converted by the office suite once for all tests of the suite.
class OfficeSuiteFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves `dir_` null, which SetUp takes as the sign to skip.
    if (!have_tool("soffice")) return;
    dir_ = std::make_unique<testing::TempDir>();
    const fs::path d = dir_->path();
    dir_->write("doc.fodt", FODT);
    dir_->write("deck.fodp", fodp());
    // Recording the last run version skips the graphics self-test that the
    // suite would otherwise run at every headless start.
    dir_->write("profile/user/registrymodifications.xcu",
                R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse"><value>99.9</value></prop></item>
</oor:items>
)");
    fs::create_directories(d / "home");
    // The `cd` lets the input names and the `out` folder be relative. A home and profile inside
    // the temporary folder keep the run apart from the user's own settings. The string ends in
    // `--convert-to `, so the format must follow directly.
    const std::string base = "cd '" + d.string() + "' && HOME='" + (d / "home").string() +
                             "' soffice -env:UserInstallation=file://" + (d / "profile").string() +
                             " --headless --norestore --convert-to ";
    const auto convert = [&](const std::string& format, const std::string& files) {
      return std::system((base + format + " --outdir out " + files + " >/dev/null 2>&1").c_str()) == 0;
    };
    // The first failure stops the chain and leaves `converted_` false. The last call converts both
    // files in one start of the suite.
    converted_ = convert("docx", "doc.fodt") && convert("pptx", "deck.fodp") && convert("pdf", "doc.fodt deck.fodp");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // A null `dir_` skips the test, while a conversion that ran and failed is a test failure. In
  // both cases the test body does not run.
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "soffice is not installed";
    ASSERT_TRUE(converted_) << "conversion failed";
  }

  // Dereferences `dir_`, so it may be called only once SetUp has passed.
  static fs::path out(const char* name) { return *dir_ / "out" / name; }

  // Static because the test framework builds a new fixture object for each test, while the
  // converted files are shared by all of them.
  static inline std::unique_ptr<testing::TempDir> dir_;
  static inline bool converted_ = false;
};

TEST_F(OfficeSuiteFiles, DocxParagraphs) {
  const auto lines = lines_of(extract_file_content(out("doc.docx")));
  // Fatal, since the fixed indexes below would run past the end of a shorter list.
  ASSERT_GE(lines.size(), 8u);
  // Runs join, the empty paragraph leaves no line, table cells are lines.
  const std::vector<std::string> head(lines.begin(), lines.begin() + 5);
  EXPECT_EQ(head, (std::vector<std::string>{"Quarterly report", "First paragraph with bold words.",
                                            "中文段落，测试提取。", "A1", "B1"}));
  // The text box is a paragraph inside the anchor's paragraph: part of that
  // line, and a line of its own after it.
  EXPECT_EQ(lines[5].rfind("Anchor ", 0), 0u);
  EXPECT_NE(lines[5].find("Boxed text"), std::string::npos);
  EXPECT_EQ(lines[6], "Boxed text");
  // Counted from the end, so these checks do not depend on how many lines the text box gives. The
  // empty paragraph between the two leaves no line.
  EXPECT_EQ(lines[lines.size() - 2], "Second page text.");
  EXPECT_EQ(lines.back(), "Fourth page text.");
}

TEST_F(OfficeSuiteFiles, PptxSlidesInOrder) {
  std::string expected;
  for (int i = 1; i <= SLIDES; ++i) {
    // The empty slide gets no heading, yet the later ones keep their numbers: [幻灯片 1] is followed
    // by [幻灯片 3].
    if (i == EMPTY_SLIDE) continue;
    const std::string n = std::to_string(i);
    if (!expected.empty()) expected += "\n\n";
    expected += "[幻灯片 " + n + "]\nSlide " + n + " title\n第" + n + "页 second line";
  }
  EXPECT_EQ(extract_file_content(out("deck.pptx")), expected);
}

TEST_F(OfficeSuiteFiles, PdfPagesMatchTheCommandLineTool) {
  if (!have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  for (const char* name : {"doc.pdf", "deck.pdf"}) {
    const std::string text = extract_file_content(out(name));
    EXPECT_EQ(text, pdftotext_pages(out(name), dir_->path())) << name;
    EXPECT_EQ(text.find(PDF_FAILURE_MARKER), std::string::npos) << name;
  }
  // Two empty texts would also agree, so this checks that the last slide's title was really read.
  EXPECT_NE(extract_file_content(out("deck.pdf")).find("Slide 11 title"), std::string::npos);
}

TEST(DistributedPdfs, PagesMatchTheCommandLineTool) {
  if (!have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  testing::TempDir dir;
  std::vector<fs::path> pdfs;
  for (const char* path :
       {"/usr/lib/libreoffice/share/xpdfimport/xpdfimport_err.pdf",
        "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", "/usr/share/doc/libtasn1-doc/libtasn1.pdf"}) {
    if (fs::exists(path)) pdfs.emplace_back(path);
  }
  for (const char* path : {"/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", "/usr/share/doc/bzip2/manual.pdf.gz"}) {
    if (!fs::exists(path)) continue;
    const gzFile gz = gzopen(path, "rb");
    if (!gz) continue;
    std::string data;
    char buf[1 << 16];
    // gzread gives 0 at the end and -1 on an error; both end the loop, so the cast only sees
    // positive counts.
    for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
    gzclose(gz);
    // The stem drops just the last extension: "manual.pdf.gz" is written as "manual.pdf".
    pdfs.push_back(dir.write(fs::path(path).stem().string(), data));
  }
  // One file found is enough to run; the test skips only when there is none.
  if (pdfs.empty()) GTEST_SKIP() << "no PDF files from packages found";
  for (const auto& pdf : pdfs) {
    const std::string text = extract_text_from_pdf(pdf);
    EXPECT_EQ(text, pdftotext_pages(pdf, dir.path())) << pdf;
    EXPECT_FALSE(text.empty()) << pdf;
  }
}

TEST(HostileArchives, ZipBombStopsAtTheDefaultCap) {
  testing::TempDir dir;
  const std::string prefix =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>";
  // The count is in MiB, as the last check shows, where 64 yields 64 << 20 bytes of text. Here the
  // text is 300 MiB, held in a small deflated stream.
  const auto bomb = testing::deflate_bomb(prefix, 'a', 300, "</w:t></w:r></w:p></w:body></w:document>");
  // Honest headers are turned down before inflating; lying ones by count.
  const auto honest = dir.write(
      "honest.docx", testing::raw_zip("word/document.xml", bomb.data, static_cast<std::uint32_t>(bomb.size), bomb.crc));
  // Declares 1000 bytes for the same stream, so the declared size gives no reason to refuse it and
  // the limit has to act while inflating.
  const auto lying = dir.write("lying.docx", testing::raw_zip("word/document.xml", bomb.data, 1000, bomb.crc));
  EXPECT_EQ(extract_text_from_docx(honest), "");
  // A part stopped midway gives no text at all, not the portion inflated so far.
  EXPECT_EQ(extract_text_from_docx(lying), "");
  // A large but plausible part still reads.
  const auto fits = testing::deflate_bomb(prefix, 'a', 64, "</w:t></w:r></w:p></w:body></w:document>");
  // This one also declares 1000 bytes, so a wrong size alone does not turn an archive down; only
  // the amount of data does.
  const auto ok = dir.write("ok.docx", testing::raw_zip("word/document.xml", fits.data, 1000, fits.crc));
  // The exact size shows that nothing was cut off and that no markup or line end was added:
  // 67108864 bytes.
  EXPECT_EQ(extract_text_from_docx(ok).size(), std::size_t{64} << 20);
}

}  // namespace
}  // namespace nd
