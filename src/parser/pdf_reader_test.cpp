#include "parser/pdf_reader.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/optional_module.h"
#include "common/temp_dir.h"
#include "parser/pdf_module.h"
#include "parser/test_pdf.h"

namespace nd {
namespace {

using testing::make_pdf;

class PdfReader : public ::testing::Test {
 protected:
  std::string read(const std::string& name, const std::string& data) {
    return extract_text_from_pdf(dir_.write(name, data));
  }
  testing::TempDir dir_;
};

// The PDF library lives in a module loaded on the first PDF; a missing module
// reads like a failing document.
TEST(OptionalModule, FindsOurModuleAndReportsAMissingOne) {
  EXPECT_NE(optional_module_symbol(PDF_MODULE_FILE, PDF_MODULE_READ_PAGES), nullptr);
  EXPECT_EQ(optional_module_symbol(PDF_MODULE_FILE, "no_such_symbol"), nullptr);
  EXPECT_EQ(optional_module_symbol("notedesk-missing.so", PDF_MODULE_READ_PAGES), nullptr);
}

TEST_F(PdfReader, JoinsPageTextsAndDropsEmptyPages) {
  const std::string first = read("1.pdf", make_pdf({{"Hello world", "second (line)"}}));
  const std::string third = read("3.pdf", make_pdf({{"page three"}}));
  EXPECT_EQ(first.rfind("Hello world\nsecond (line)", 0), 0u) << first;
  EXPECT_EQ(first.find('\f'), std::string::npos);
  EXPECT_EQ(read("all.pdf", make_pdf({{"Hello world", "second (line)"}, {}, {"page three"}})), first + "\n" + third);
  EXPECT_EQ(read("none.pdf", make_pdf({})), "");
}

TEST_F(PdfReader, FailureMarkerFollowsWhatWasGathered) {
  EXPECT_EQ(extract_text_from_pdf(dir_ / "missing.pdf"), PDF_FAILURE_MARKER);
  EXPECT_EQ(read("text.pdf", "just some text"), PDF_FAILURE_MARKER);
  EXPECT_EQ(read("empty.pdf", ""), PDF_FAILURE_MARKER);
  const std::string pdf = make_pdf({{"one"}, {"two"}, {"three"}});
  EXPECT_EQ(read("half.pdf", pdf.substr(0, pdf.size() / 2)), PDF_FAILURE_MARKER);

  // The third page of the tree points at an object that does not exist.
  std::string broken = pdf;
  broken.replace(broken.find("8 0 R"), 5, "99 0 R");
  const std::string one = read("one.pdf", make_pdf({{"one"}}));
  const std::string two = read("two.pdf", make_pdf({{"two"}}));
  EXPECT_EQ(read("broken.pdf", broken), one + "\n" + two + "\n" + PDF_FAILURE_MARKER);
}

TEST_F(PdfReader, TextPastTheBoundEndsReadingAsAFailure) {
  const auto path = dir_.write("three.pdf", make_pdf({{"one"}, {"two"}, {"three"}}));
  const std::string all = extract_text_from_pdf(path);
  EXPECT_EQ(extract_text_from_pdf(path, all.size()), all);
  const std::string first = read("first.pdf", make_pdf({{"one"}}));
  EXPECT_EQ(extract_text_from_pdf(path, first.size()), first + "\n" + PDF_FAILURE_MARKER);
}

TEST_F(PdfReader, WrongCrossReferenceOffsetsAreRepaired) {
  std::string pdf = make_pdf({{"one"}, {"two"}});
  const auto xref = pdf.find("xref\n");
  pdf.replace(pdf.find("0000000009", xref), 10, "0000099999");
  EXPECT_EQ(read("xref.pdf", pdf), read("good.pdf", make_pdf({{"one"}, {"two"}})));
}

TEST_F(PdfReader, FoldersAndFifosGiveTheMarker) {
  std::filesystem::create_directory(dir_ / "folder.pdf");
  EXPECT_EQ(extract_text_from_pdf(dir_ / "folder.pdf"), PDF_FAILURE_MARKER);
  const auto fifo = dir_ / "pipe.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(extract_text_from_pdf(fifo), PDF_FAILURE_MARKER);
}

}  // namespace
}  // namespace nd
