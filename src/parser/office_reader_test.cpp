/*
 * Checks the text taken from DOCX and PPTX archives, the limits that make reading fail, and the
 * sort key of slide names. Small helpers build XML from paragraphs up to whole parts, the fixture
 * packs the parts into a ZIP file in a temporary directory, and the readers run on that file. Most
 * limit checks come in pairs, one document read just within a bound and refused just past it. The
 * helpers' wrapper elements count towards those bounds, so changing a helper moves the numbers in
 * the tests.
 */
#include "parser/office_reader.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "parser/zip_testing.h"

namespace nd {
namespace {

using testing::ZipEntry;

// Spelled out here and not taken from the constants in parser/ooxml_part.h, so a changed constant
// there makes these tests fail.
const std::string W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";

// Declares both namespaces on the root, so a body can mix w: and a: elements. The root and w:body
// use two levels of depth and two elements of the count.
std::string document(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<w:document xmlns:w=")" +
         W_NS + R"(" xmlns:a=")" + A_NS + R"("><w:body>)" + body + "</w:body></w:document>";
}

// Adds three elements, p, r and t. The text goes in unescaped, so it must already be valid XML
// content.
std::string para(const std::string& text) {
  return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// Puts five elements around the paragraphs; with the three of one apara() a slide holds eight,
// which the element-count test relies on.
std::string slide(const std::string& paragraphs) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a=")" +
         A_NS + R"("><p:cSld><p:spTree><p:sp><p:txBody>)" + paragraphs +
         "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

std::string apara(const std::string& text) {
  return "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>";
}

// GoogleTest makes a new fixture object for each test, so files are shared within a test but not
// between tests.
class OfficeReader : public ::testing::Test {
 protected:
  std::filesystem::path zip(const std::string& name, const std::vector<ZipEntry>& entries) {
    const auto path = dir_ / name;
    // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(testing::write_zip(path.string(), entries));
    return path;
  }
  // Every call writes the same d.docx, so within one test write_zip has to replace the archive of
  // the call before.
  std::string docx(const std::string& body, const OfficeLimits& limits = {}) {
    return extract_text_from_docx(zip("d.docx", {{"word/document.xml", document(body)}}), limits);
  }
  testing::TempDir dir_;
};

struct DocxCase {
  const char* label;
  std::string body;
  std::string text;
};

TEST_F(OfficeReader, DocxParagraphTexts) {
  // This URI differs from the one the reader matches, so elements bound to it give no text even
  // though their local names are p and t.
  const std::string strict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
  // A paragraph is a range of one shared text buffer. For "three levels" the buffer is "123" and
  // the ranges are 0-3, 1-3 and 2-3, which gives "123", "23" and "3". In the row on a t's own
  // text, any child element ends collecting, so "cd" and "i" are lost, while a comment does not,
  // so "e" and "f" both stay.
  const DocxCase cases[] = {
      {"runs join", "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p>", "Hello"},
      {"empty paragraphs leave no lines",
       "<w:p/>" + para("a") + "<w:p><w:r><w:t></w:t></w:r></w:p><w:p><w:pPr/></w:p>" + para("b"), "a\nb"},
      {"white space stays", R"(<w:p><w:r><w:t xml:space="preserve">  a  b </w:t></w:r></w:p>)", "  a  b "},
      {"only t gives text",
       "<w:p><w:r><w:t>a</w:t><w:tab/><w:br/><w:delText>x</w:delText><w:instrText>PAGE</w:instrText><w:t>b</w:t></"
       "w:r></w:p>",
       "ab"},
      {"nested paragraph met twice",
       "<w:p><w:r><w:t>outer </w:t></w:r><w:r><w:pict><w:txbxContent>" + para("inner") +
           "</w:txbxContent></w:pict></w:r><w:r><w:t> end</w:t></w:r></w:p>" + para("next"),
       "outer inner end\ninner\nnext"},
      {"three levels", "<w:p><w:t>1</w:t><w:p><w:t>2</w:t><w:p><w:t>3</w:t></w:p></w:p></w:p>", "123\n23\n3"},
      {"other namespaces ignored",
       "<x:p xmlns:x=\"" + strict + "\"><x:r><x:t>strict</x:t></x:r></x:p><p><t>plain</t></p>" +
           "<w:p><a:p><a:t>drawn</a:t></a:p><w:r><w:t>x</w:t></w:r></w:p>",
       "x"},
      {"namespace by URI, not prefix",
       "<p xmlns=\"" + W_NS + "\"><r><t>default</t></r></p><q:p xmlns:q=\"" + W_NS + "\"><q:t>q</q:t></q:p>",
       "default\nq"},
      {"references and CDATA", "<w:p><w:t>a &amp; b &lt;c&gt; &#x4E2D;<![CDATA[<d>]]></w:t></w:p>", "a & b <c> 中<d>"},
      {"a t's own text ends at its first child",
       "<w:p><w:t>ab<w:x/>cd</w:t><w:t>e<!-- note -->f</w:t><w:t>g<w:t>h</w:t>i</w:t></w:p>", "abefgh"},
      {"t outside paragraphs", "<w:t>orphan</w:t>" + para("x"), "x"},
      {"chinese", para("中文段落") + para("第二段"), "中文段落\n第二段"},
  };
  for (const auto& c : cases) EXPECT_EQ(docx(c.body), c.text) << c.label;
}

TEST_F(OfficeReader, DocxFailuresGiveEmptyText) {
  EXPECT_EQ(extract_text_from_docx(dir_ / "missing.docx"), "");
  EXPECT_EQ(extract_text_from_docx(dir_.write("plain.docx", "not a zip at all")), "");
  EXPECT_EQ(extract_text_from_docx(zip("nodoc.docx", {{"word/header1.xml", document(para("head"))}})), "");
  // Entry names are matched with their case, so "word/Document.xml" is not the main part.
  EXPECT_EQ(extract_text_from_docx(zip("case.docx", {{"word/Document.xml", document(para("x"))}})), "");
  // The first paragraph is well formed, yet its text is dropped too: a parse error anywhere in the
  // part fails the whole read.
  EXPECT_EQ(docx(para("a") + "<w:p><w:t>unclosed</w:p>"), "");
  // The first 150 bytes end inside the root's start tag, so the error shows only when the parser
  // is told that the input is over.
  EXPECT_EQ(extract_text_from_docx(zip("cut.docx", {{"word/document.xml", document(para("a")).substr(0, 150)}})), "");
  std::filesystem::create_directory(dir_ / "folder.docx");
  EXPECT_EQ(extract_text_from_docx(dir_ / "folder.docx"), "");

  // A truncated archive.
  const auto good = zip("good.docx", {{"word/document.xml", document(para("a"))}});
  const auto size = std::filesystem::file_size(good);
  // A ZIP file is read from its end record, 22 bytes long when there is no archive comment;
  // cutting 30 bytes takes all of it away.
  std::filesystem::resize_file(good, size - 30);
  EXPECT_EQ(extract_text_from_docx(good), "");
}

TEST_F(OfficeReader, DocxReadsOnlyTheMainPart) {
  // The main part stands between two others, so taking the first or the last entry would give the
  // wrong text.
  const auto path = zip("parts.docx", {{"word/header1.xml", document(para("header"))},
                                       {"word/document.xml", document(para("body"))},
                                       {"word/footnotes.xml", document(para("note"))}});
  EXPECT_EQ(extract_text_from_docx(path), "body");
}

TEST_F(OfficeReader, DocxInflatedSizeIsCapped) {
  const std::string big = para(std::string(2 << 20, 'x'));
  EXPECT_EQ(docx(big).size(), std::size_t{2} << 20);
  // The two values are the inflated bytes (1 MiB) and the text bytes (1 GiB), so only the inflated
  // bound can refuse this 2 MiB text.
  EXPECT_EQ(docx(big, OfficeLimits{1 << 20, 1 << 30}), "");

  // Headers that understate the size: the count of inflated bytes decides.
  const std::string prefix = "<w:document xmlns:w=\"" + W_NS + "\"><w:body><w:p><w:r><w:t>";
  const auto bomb = testing::deflate_bomb(prefix, 'a', 4, "</w:t></w:r></w:p></w:body></w:document>");
  const auto path = dir_.write("bomb.docx", testing::raw_zip("word/document.xml", bomb.data, 100, bomb.crc));
  // Under the default limits all 4 MiB come back, so the understated size does not cut the text
  // short either.
  EXPECT_EQ(extract_text_from_docx(path).size(), std::size_t{4} << 20);
  EXPECT_EQ(extract_text_from_docx(path, OfficeLimits{1 << 20, 1 << 30}), "");
}

TEST_F(OfficeReader, DocxDeepNestingStaysBounded) {
  // Each level repeats the text of all levels below it: 100000 levels would
  // give gigabytes, so the text cap turns the document down.
  std::string body;
  const int levels = 100000;
  for (int i = 0; i < levels; ++i) body += "<w:p><w:r><w:t>x</w:t></w:r>";
  for (int i = 0; i < levels; ++i) body += "</w:p>";
  // The default depth bound also applies here: with the root and body as levels 1 and 2, the 253rd
  // nested paragraph is at level 255, its run at 256 and its t at 257, past the limit of 256.
  EXPECT_EQ(docx(body), "");

  // Text that expands to a few times the bound from 12000 nested levels
  // (about 70 MiB from a part of 0.4 MB) is turned down as well, before it is
  // built; a lowered bound shows where the line lies.
  std::string expanding;
  for (int i = 0; i < 12000; ++i) expanding += "<w:p><w:r><w:t>x</w:t></w:r>";
  for (int i = 0; i < 12000; ++i) expanding += "</w:p>";
  EXPECT_EQ(docx(expanding), "");
  std::string small;
  for (int i = 0; i < 40; ++i) small += "<w:p><w:r><w:t>x</w:t></w:r>";
  for (int i = 0; i < 40; ++i) small += "</w:p>";
  // 40 paragraphs of 40, 39, ... 1 letters and 39 line ends: 859 bytes.
  EXPECT_EQ(docx(small, OfficeLimits{1 << 30, 859}).size(), 859u);
  // The 40 collected letters fit, so the refusal comes when the paragraphs are joined: each counts
  // one byte more than its text, 860 in all, against an allowed 858 + 1.
  EXPECT_EQ(docx(small, OfficeLimits{1 << 30, 858}), "");
}

// With a tag such as w:sdt, which is neither p nor t, this adds depth and elements but no text.
std::string nested(const std::string& tag, int levels, const std::string& inside) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += "<" + tag + ">";
  out += inside;
  for (int i = 0; i < levels; ++i) out += "</" + tag + ">";
  return out;
}

TEST_F(OfficeReader, DocxPastItsElementBoundsIsUnreadable) {
  // The parser holds every open element, and each element costs time: a few
  // compressed bytes of nesting or of empty paragraphs stand for gigabytes
  // and minutes. The document element and the body take two levels, the
  // paragraph, run and t three more.
  const std::string empties = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "<w:p/>";
    return s;
  }();
  // The 1000 empty paragraphs plus document, body, p, r and t make 1005 elements. With 1004 the
  // count is used up when the t starts, and parsing stops there.
  OfficeLimits count_1005;
  count_1005.max_elements = 1005;
  OfficeLimits count_1004;
  count_1004.max_elements = 1004;
  const struct {
    const char* label;
    std::string body;
    OfficeLimits limits;
    std::string text;
  } cases[] = {
      {"nesting up to the depth", nested("w:sdt", 251, para("deep")), {}, "deep"},
      {"one level past the depth", nested("w:sdt", 252, para("deep")), {}, ""},
      {"nested paragraphs past the depth", nested("w:p", 100000, ""), {}, ""},
      {"elements up to the count", empties + para("x"), count_1005, "x"},
      {"one element past the count", empties + para("x"), count_1004, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(docx(c.body, c.limits), c.text) << c.label;

  // The count covers all the slides of a presentation together.
  const auto two =
      zip("two.pptx", {{"ppt/slides/slide1.xml", slide(apara("a"))}, {"ppt/slides/slide2.xml", slide(apara("b"))}});
  OfficeLimits slides;
  slides.max_elements = 2 * 8;  // sld, cSld, spTree, sp, txBody, p, r, t in each
  EXPECT_NE(extract_text_from_pptx(two, slides), "");
  // One element short, the last t of the second slide is refused, and the text already read from
  // the first slide is dropped with it.
  slides.max_elements = 2 * 8 - 1;
  EXPECT_EQ(extract_text_from_pptx(two, slides), "");
}

TEST_F(OfficeReader, PptxSlidesInNumberOrderNumberedByPosition) {
  // Stored out of order, and by plain string order slide10 would come before slide2; the expected
  // text needs the numeric key.
  const auto path = zip("s.pptx", {{"ppt/slides/slide10.xml", slide(apara("ten"))},
                                   {"ppt/slides/slide1.xml", slide(apara("one") + apara("uno"))},
                                   {"ppt/slides/slide2.xml", slide(apara("two"))}});
  EXPECT_EQ(extract_text_from_pptx(path), "[幻灯片 1]\none\nuno\n\n[幻灯片 2]\ntwo\n\n[幻灯片 3]\nten");

  // The slide without text gives no block but still takes position 2, so the labels go from 1 to
  // 3.
  const auto gap = zip("gap.pptx", {{"ppt/slides/slide1.xml", slide(apara("one"))},
                                    {"ppt/slides/slide2.xml", slide("<a:p/>")},
                                    {"ppt/slides/slide10.xml", slide(apara("ten"))}});
  EXPECT_EQ(extract_text_from_pptx(gap), "[幻灯片 1]\none\n\n[幻灯片 3]\nten");

  const auto sparse = zip("sparse.pptx", {{"ppt/slides/slide7.xml", slide(apara("seven"))},
                                          {"ppt/slides/slide3.xml", slide(apara("three"))}});
  EXPECT_EQ(extract_text_from_pptx(sparse), "[幻灯片 1]\nthree\n\n[幻灯片 2]\nseven");
}

TEST_F(OfficeReader, PptxReadsOnlySlideParts) {
  // "slide.xml" has sort key 0, so it comes before slide2 and is numbered 1. "Slide3.xml" and
  // "slide4.XML" are left out because the name pattern is matched with its case.
  const auto path = zip("parts.pptx", {{"ppt/slides/slide2.xml", slide(apara("two"))},
                                       {"ppt/slides/_rels/slide2.xml.rels", "<Relationships/>"},
                                       {"ppt/notesSlides/notesSlide1.xml", slide(apara("notes"))},
                                       {"ppt/slideLayouts/slideLayout1.xml", slide(apara("layout"))},
                                       {"ppt/slides/Slide3.xml", slide(apara("upper"))},
                                       {"ppt/slides/slide4.XML", slide(apara("upper ext"))},
                                       {"ppt/slides/slide.xml", slide(apara("no number"))}});
  EXPECT_EQ(extract_text_from_pptx(path), "[幻灯片 1]\nno number\n\n[幻灯片 2]\ntwo");
}

TEST_F(OfficeReader, PptxTextComesFromDrawingMlOnly) {
  // The t inside a:fld counts because any t below the paragraph does, not only one in a run; p:p
  // and p:t share the local names but not the namespace.
  const auto path = zip(
      "ns.pptx", {{"ppt/slides/slide1.xml", slide("<a:p><a:r><a:t>Slide </a:t></a:r><a:fld><a:t>7</a:t></a:fld></a:p>"
                                                  "<p:p><p:t>presentation ns</p:t></p:p>")}});
  EXPECT_EQ(extract_text_from_pptx(path), "[幻灯片 1]\nSlide 7");
}

TEST_F(OfficeReader, PptxFailureAnywhereGivesEmptyText) {
  EXPECT_EQ(extract_text_from_pptx(dir_ / "missing.pptx"), "");
  EXPECT_EQ(extract_text_from_pptx(dir_.write("plain.pptx", "PK but not really")), "");
  const auto bad =
      zip("bad.pptx", {{"ppt/slides/slide1.xml", slide(apara("fine"))}, {"ppt/slides/slide2.xml", "<p:sld><a:p>"}});
  EXPECT_EQ(extract_text_from_pptx(bad), "");
  EXPECT_EQ(extract_text_from_pptx(zip("none.pptx", {{"ppt/presentation.xml", "<x/>"}})), "");

  // The inflate budget covers all slides of one file together.
  const std::string half = slide(apara(std::string(600 << 10, 'x')));
  const auto two = zip("two.pptx", {{"ppt/slides/slide1.xml", half}, {"ppt/slides/slide2.xml", half}});
  EXPECT_NE(extract_text_from_pptx(two, OfficeLimits{2 << 20, 1 << 30}), "");
  EXPECT_EQ(extract_text_from_pptx(two, OfficeLimits{1 << 20, 1 << 30}), "");
}

TEST(SlideSortKey, FirstSlideNumberInTheName) {
  // The digits must follow "slide" directly and ".xml" must follow them, but the match may end
  // before the name does, so "slide4.xmlx" gives 4. The run of nines does not fit into 64 bits and
  // saturates.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"ppt/slides/slide12.xml", 12}, {"ppt/slides/slide007.xml", 7},
      {"ppt/slides/slide.xml", 0},    {"ppt/slides/slideA1.xml", 0},
      {"ppt/slides/Slide3.xml", 0},   {"ppt/slides/slide2.xml.slide3.xml", 2},
      {"ppt/slides/slide4.xmlx", 4},  {"ppt/slides/slide99999999999999999999999.xml", UINT64_MAX},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(slide_sort_key(name), key) << name;
}

}  // namespace
}  // namespace nd
