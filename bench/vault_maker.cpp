/*
 * Fills a folder with a repeatable mix of Markdown notes, PDFs, Office documents and image-like
 * files, and returns how many bytes it wrote. make_vault splits the requested count by kind, then
 * writes the kinds one after another. The text helpers all draw from the one random generator it
 * passes down, so their results depend on the order of the calls. Notes link to each other by
 * number, and the numbers match the file names make_vault gives them.
 */
#include "vault_maker.h"

#include <filesystem>
#include <random>
#include <vector>

#include "app/app_testing.h"
#include "parser/pdf_testing.h"
#include "parser/zip_testing.h"

namespace nd::bench {

namespace {

const char* const WORDS[] = {"notes",  "project", "Meeting", "BM25", "search", "index",  "vault",  "markdown",
                             "review", "design",  "the",     "and",  "of",     "garden", "river",  "planning",
                             "API",    "client",  "server",  "todo", "cloud",  "stone",  "budget", "travel"};
const char* const HANZI[] = {"知", "识", "库", "笔", "记", "检", "索", "排", "序", "算", "法", "会", "议", "设",
                             "计", "文", "档", "内", "容", "的", "学", "习", "方", "管", "理", "项", "目", "旅"};
// Computed from the tables, so entries can be added without touching the draws, though that
// changes the generated text.
constexpr std::size_t NWORDS = sizeof WORDS / sizeof *WORDS;
constexpr std::size_t NHANZI = sizeof HANZI / sizeof *HANZI;

// Of 40 draws, on average one adds a wikilink, one a tag, 18 a plain word and 20 a run of 2 to 7
// Chinese characters. `notes` must not be zero, as link targets are drawn modulo it. The size
// check comes before each piece, so a note can end slightly over `bytes`.
std::string note(std::size_t bytes, std::size_t index, std::size_t notes, std::mt19937& rng) {
  std::string s = "# Note " + std::to_string(index) + "\n\n";
  while (s.size() < bytes) {
    const unsigned pick = rng() % 40;
    if (pick == 0) {
      s += "[[note" + std::to_string(rng() % notes) + "]] ";
    } else if (pick == 1) {
      s += "#";
      s += WORDS[rng() % NWORDS];
      s += ' ';
    } else if (pick < 20) {
      s += WORDS[rng() % NWORDS];
      s += ' ';
    } else {
      for (unsigned i = 0, n = 2 + rng() % 6; i < n; ++i) s += HANZI[rng() % NHANZI];
      if (rng() % 3 == 0) s += "。";
    }
    if (rng() % 25 == 0) s += "\n\n";
  }
  return s;
}

// Ten words, each followed by a space; the PDF, DOCX and slide text is made of these.
std::string ascii_line(std::mt19937& rng) {
  std::string line;
  for (int w = 0; w < 10; ++w) {
    line += WORDS[rng() % NWORDS];
    line += ' ';
  }
  return line;
}

std::string docx_body(std::mt19937& rng) {
  std::string body;
  for (int p = 0; p < 200; ++p) body += "<w:p><w:r><w:t>" + ascii_line(rng) + "</w:t></w:r></w:p>";
  return "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
         "</w:body></w:document>";
}

std::string slide(std::mt19937& rng) {
  std::string paras;
  for (int p = 0; p < 20; ++p) paras += "<a:p><a:r><a:t>" + ascii_line(rng) + "</a:t></a:r></a:p>";
  return "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree><p:sp><p:txBody>" +
         paras + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

}  // namespace

std::size_t make_vault(const std::string& dir, const VaultShape& shape) {
  // A fixed seed gives the same vault for the same file count. An added or removed draw changes
  // everything generated after it.
  std::mt19937 rng(11);
  // Integer division rounds down and notes take the rest: 10,000 files give 48 PDFs, 80 Office
  // files, 300 images and 9,572 notes, while 100 files give 3 images and 97 notes.
  const std::size_t pdfs = shape.files * 48 / 10000, office = shape.files * 80 / 10000,
                    images = shape.files * 300 / 10000;
  const std::size_t notes = shape.files - pdfs - office - images;
  std::size_t bytes = 0;
  const auto folder = [&](std::size_t i) {
    // Note 4321 goes to area1/f21. Each block of 200 notes is spread over 20 areas, so a full
    // lowest folder holds 10 notes.
    return dir + "/area" + std::to_string(i % 20) + "/f" + std::to_string(i / 200);
  };
  const auto put = [&](const std::string& path, const std::string& data) {
    testing::write_file(path, data);
    bytes += data.size();
  };
  for (std::size_t i = 0; i < notes; ++i)
    put(folder(i) + "/note" + std::to_string(i) + ".md", note(1500 + rng() % 5000, i, notes, rng));
  for (std::size_t i = 0; i < pdfs; ++i) {
    std::vector<std::vector<std::string>> pages(20);
    for (auto& page : pages)
      for (int l = 0; l < 40; ++l) page.push_back(ascii_line(rng));
    put(dir + "/papers/paper" + std::to_string(i) + ".pdf", testing::make_pdf(pages));
  }
  for (std::size_t i = 0; i < office; ++i) {
    const std::string path = dir + "/office/doc" + std::to_string(i) + (i % 2 ? ".pptx" : ".docx");
    std::filesystem::create_directories(dir + "/office");
    std::vector<testing::ZipEntry> entries;
    // This parity test must agree with the one that picks the extension: odd numbers are slides,
    // even ones documents.
    if (i % 2) {
      for (int s = 1; s <= 8; ++s) entries.push_back({"ppt/slides/slide" + std::to_string(s) + ".xml", slide(rng)});
    } else {
      entries.push_back({"word/document.xml", docx_body(rng)});
    }
    testing::write_zip(path, entries);
    // These files bypass `put`, so their size is added here, as the compressed size on disk.
    bytes += std::filesystem::file_size(path);
  }
  for (std::size_t i = 0; i < images; ++i) {
    // 60,000 to 139,999 random bytes: only the name says PNG, so they add bulk and no picture.
    std::string img(60000 + rng() % 80000, '\0');
    for (auto& c : img) c = static_cast<char>(rng());
    put(dir + "/images/img" + std::to_string(i) + ".png", img);
  }
  return bytes;
}

}  // namespace nd::bench
