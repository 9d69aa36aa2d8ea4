/*
 * Checks that extraction picks its reader from the file name's extension and gives the same text
 * when several threads call it at once. Each test writes its files into its own temporary
 * directory, with helpers building the PDF and ZIP contents. The first test compares with fixed
 * texts, the second with results taken before its threads start.
 */
#include "parser/extract_file_content.h"

#include <thread>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "parser/pdf_reader.h"
#include "parser/pdf_testing.h"
#include "parser/zip_testing.h"

namespace nd {
namespace {

TEST(ExtractFileContent, ChoosesTheReaderByExtension) {
  testing::TempDir dir;
  const std::pair<const char*, const char*> text_kinds[] = {
      {"Note.MD", "note"}, {"plan.markdown", "plan"}, {"a.txt", "t"}, {"d.json", "{}"}, {"s.js", "js"},
      {"p.py", "py"},      {"i.HTML", "h"},           {"c.css", "c"}, {"y.yaml", "y"},  {"y.yml", "y"},
      {"x.csv", "1,2"},    {"a..md", "dots"},
  };
  for (const auto& [name, text] : text_kinds) {
    // Written with CRLF and expected back with LF, so a passing row shows that the text reader ran
    // and did not just copy bytes.
    EXPECT_EQ(extract_file_content(dir.write(name, std::string(text) + "\r\n")), std::string(text) + "\n") << name;
  }
  // Every file here has content, so the empty text follows from the name alone: in "..md" only a
  // dot stands before the last dot, and "Note." has nothing after it.
  for (const char* name : {"data.xlsx", "image.png", "README", ".md", "..md", "Note.", "x.markdown2"}) {
    EXPECT_EQ(extract_file_content(dir.write(name, "content")), "") << name;
  }
  // Only the start is compared: rfind with position 0 returns 0 just when the text begins with
  // "pdf text".
  EXPECT_EQ(extract_file_content(dir.write("r.PDF", testing::make_pdf({{"pdf text"}}))).rfind("pdf text", 0), 0u);
  EXPECT_EQ(extract_file_content(dir / "missing.pdf"), PDF_FAILURE_MARKER);
  EXPECT_EQ(extract_file_content(dir / "missing.md"), "");
  EXPECT_EQ(extract_file_content(dir / "missing.docx"), "");
  EXPECT_EQ(extract_file_content(dir / "missing.pptx"), "");

  const std::string doc =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body><w:p><w:r><w:t>word</w:t></w:r></w:p></w:body></w:document>";
  ASSERT_TRUE(testing::write_zip((dir / "w.Docx").string(), {{"word/document.xml", doc}}));
  EXPECT_EQ(extract_file_content(dir / "w.Docx"), "word");
  const std::string sld =
      "<p:sld xmlns:p=\"urn:p\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
      "<a:p><a:r><a:t>slide</a:t></a:r></a:p></p:sld>";
  ASSERT_TRUE(testing::write_zip((dir / "s.pptx").string(), {{"ppt/slides/slide1.xml", sld}}));
  EXPECT_EQ(extract_file_content(dir / "s.pptx"), "[幻灯片 1]\nslide");
}

TEST(ExtractFileContent, ConcurrentCallsAgree) {
  // Request threads extract at the same time; the libraries must not share
  // state between calls.
  testing::TempDir dir;
  // The mix holds a PDF with an empty middle page and one that is not a PDF, so the failure path
  // runs concurrently too.
  std::vector<std::filesystem::path> files = {
      dir.write("a.pdf", testing::make_pdf({{"alpha"}, {}, {"gamma"}})),
      dir.write("b.md", "# note\r\n#tag [[link]]"),
      dir.write("c.pdf", "not a pdf"),
  };
  const std::string doc =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body><w:p><w:r><w:t>word</w:t></w:r></w:p></w:body></w:document>";
  files.push_back(dir / "d.docx");
  ASSERT_TRUE(testing::write_zip(files.back().string(), {{"word/document.xml", doc}}));
  std::vector<std::string> expected;
  for (const auto& f : files) expected.push_back(extract_file_content(f));

  // One counter for each thread: each writes only its own element, so no lock is needed, and the
  // counts are read after the joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop goes on changing it; the vectors taken by reference outlive
    // the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        for (std::size_t i = 0; i < files.size(); ++i) {
          if (extract_file_content(files[i]) != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace nd
