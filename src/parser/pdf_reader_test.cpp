#include "parser/pdf_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "common/optional_module.h"
#include "common/temp_dir.h"
#include "parser/pdf_program.h"
#include "parser/pdf_testing.h"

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

// The PDF library runs in a program of its own, found like our modules; a
// missing program reads like a failing document.
TEST(OwnProgram, FindsThePdfProgramAndReportsAMissingOne) {
  const std::string found = own_program_path(PDF_PROGRAM_FILE);
  EXPECT_EQ(std::filesystem::path(found).filename(), PDF_PROGRAM_FILE);
  EXPECT_EQ(own_program_path("notedesk-missing"), "");
}

// Stands in for the PDF program: a shell script in a folder of its own that
// comes before the build folder in the search.
class FakePdfProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("NOTEDESK_MODULE_DIR")) old_ = old;
    ::setenv("NOTEDESK_MODULE_DIR", bin_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_)
      ::setenv("NOTEDESK_MODULE_DIR", old_->c_str(), 1);
    else
      ::unsetenv("NOTEDESK_MODULE_DIR");
  }
  void install(const std::string& script) {
    const auto program = bin_.write(PDF_PROGRAM_FILE, "#!/bin/sh\n" + script + "\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  std::string run(const std::string& script, const PdfLimits& limits = {}) {
    install(script);
    return extract_text_from_pdf(dir_.write("doc.pdf", make_pdf({{"real"}})), limits);
  }
  testing::TempDir bin_, dir_;
  std::optional<std::string> old_;
};

// Whatever way the program ends early, the pages it sent are kept and the
// marker follows; a page past the bound stops it without waiting for it.
TEST_F(FakePdfProgram, AnEarlyEndGivesThePagesSentAndTheMarker) {
  const std::string one = "printf '\\003\\000\\000\\000one'";
  const std::string marker = PDF_FAILURE_MARKER;
  EXPECT_EQ(run(one), "one");
  EXPECT_EQ(run(one + "; kill -SEGV $$"), "one\n" + marker);
  EXPECT_EQ(run(one + "; exit 3"), "one\n" + marker);
  EXPECT_EQ(run(one + "; printf '\\005\\000\\000\\000tw'"), "one\n" + marker);
  EXPECT_EQ(run(one + "; printf '\\377\\377\\377\\177'; exec sleep 600"), "one\n" + marker);
  EXPECT_EQ(run("exit 0"), "");
}

// A program that outlives its wall-clock time is stopped, whether it still
// writes or has closed its output; it is told its CPU and memory limits.
TEST_F(FakePdfProgram, RunsWithinItsLimits) {
  const std::string marker = PDF_FAILURE_MARKER;
  PdfLimits limits;
  limits.wall_time = std::chrono::milliseconds(1500);
  const std::string one = "printf '\\003\\000\\000\\000one'";
  EXPECT_EQ(run(one + "; exec sleep 600", limits), "one\n" + marker);
  EXPECT_EQ(run(one + "; exec sleep 600 >&-", limits), "one\n" + marker);
  EXPECT_EQ(run(one + "; printf '\\003\\000\\000'; exec sleep 600", limits), "one\n" + marker);

  limits.cpu_seconds = 7;
  limits.address_space_bytes = 123456789;
  EXPECT_EQ(run("printf '\\013\\000\\000\\000%s' \"$1 $2\"", limits), "7 123456789");
}

// No more programs run at once than there are cores, however many reads
// wait.
TEST_F(FakePdfProgram, RunsNoMoreProgramsThanCores) {
  const std::string seen = (bin_ / "running").string();
  install("mkdir -p " + seen + "; touch " + seen + "/$$; n=$(ls " + seen + " | wc -l); sleep 0.2; rm " + seen +
          "/$$; printf '\\003\\000\\000\\000%03d' \"$n\"");
  const auto pdf = dir_.write("doc.pdf", make_pdf({{"real"}}));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> texts(3 * cores);
  std::vector<std::thread> readers;
  for (auto& text : texts) readers.emplace_back([&] { text = extract_text_from_pdf(pdf); });
  for (auto& r : readers) r.join();
  for (const auto& text : texts) {
    ASSERT_EQ(text.size(), 3u) << text;
    EXPECT_LE(std::stoul(text), cores);
  }
}

// The program gets the document and a pipe back, and no other descriptor.
TEST_F(FakePdfProgram, GetsNoOtherDescriptorOfOurs) {
  const int ours = ::open("/dev/null", O_RDONLY);  // left open across exec
  ASSERT_GE(ours, 0);
  const std::string check =
      "[ -e /proc/$$/fd/" + std::to_string(ours) + " ] && exit 3; printf '\\002\\000\\000\\000ok'";
  EXPECT_EQ(run(check), "ok");
  ::close(ours);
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

// The real program puts itself under the address-space limit before it
// reads: too little memory to read in reads as a failure.
TEST_F(PdfReader, ProgramKeepsToItsAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's program bounds no address space";
#endif
  const auto path = dir_.write("p.pdf", make_pdf({{"fits"}}));
  PdfLimits limits;
  EXPECT_EQ(extract_text_from_pdf(path, limits).rfind("fits", 0), 0u);
  limits.address_space_bytes = 1 << 20;
  EXPECT_EQ(extract_text_from_pdf(path, limits), PDF_FAILURE_MARKER);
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
