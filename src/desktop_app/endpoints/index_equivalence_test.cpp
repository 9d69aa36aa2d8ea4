// The cached answers of graph, chat and search stay exactly those of a fresh
// computation while a vault is edited, renamed, re-encoded and rewritten.
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "ai_client/fake_chat_server_testing.h"
#include "app/app_testing.h"
#include "common/json.h"
#include "common/utf8.h"
#include "endpoints/application.h"
#include "index/vault_index.h"
#include "index/vault_watcher.h"
#include "parser/pdf_testing.h"
#include "parser/zip_testing.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::FakeChatServer;
using testing::parse_answer;
using testing::post;
using testing::TestServer;
using testing::write_file;

// ASCII, accented and Han words together, so generated text covers one-byte and multi-byte UTF-8.
const std::vector<std::string> WORDS = {"garden", "river", "知识", "管理", "笔记", "Plan", "idea", "café",
                                        "stone",  "cloud", "学习", "方法", "data", "note", "tree", "火车"};

// The buffer is twice the input plus four bytes, and what iconv leaves unused is cut off at the
// end. For "知识", 6 bytes of UTF-8, it holds 16 bytes, iconv writes 4, out_left ends at 12 and the
// result is 4 bytes long.
std::string gbk(const std::string& utf8) {
  iconv_t cd = ::iconv_open("GBK", "UTF-8");
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* dst = out.data();
  std::size_t in_left = utf8.size(), out_left = out.size();
  ::iconv(cd, &in, &in_left, &dst, &out_left);
  ::iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// Writes the low byte first after the byte order mark, so U+77E5 becomes E5 77. Code points from
// 0x10000 up are dropped, since they would need a surrogate pair and this loop writes single
// units.
std::string utf16le_with_bom(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (char32_t cp : utf8_to_u32(utf8)) {
    if (cp >= 0x10000) continue;
    out.push_back(static_cast<char>(cp & 0xFF));
    out.push_back(static_cast<char>(cp >> 8));
  }
  return out;
}

// Makes random edits in a vault and keeps files_ in step with the disk, so that later edits can
// choose a file that exists. Every choice draws from rng_, which makes the seed decide the
// sequence of edits.
class VaultEditor {
 public:
  VaultEditor(std::string vault, unsigned seed) : vault_(std::move(vault)), rng_(seed) {}

  std::string word() { return WORDS[pick(WORDS.size())]; }
  // n must be at least 1: for 0 the upper bound n - 1 would wrap to the largest size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string note_text() {
    std::string t;
    const std::size_t lines = 1 + pick(6);
    for (std::size_t l = 0; l < lines; ++l) {
      for (std::size_t w = 0, n = 1 + pick(8); w < n; ++w) {
        const std::size_t kind = pick(10);
        // With no files yet, kind 0 falls through to the plain word branch.
        if (kind == 0 && !files_.empty()) {
          // Links name the bare stem, so "sub/n3.md" is linked as [[n3]].
          std::string target = fs::path(files_[pick(files_.size())]).stem().string();
          t += "[[" + target + (pick(3) == 0 ? "#part|shown" : "") + "]] ";
        } else if (kind == 1) {
          // Generated files are named n plus a number, so a link to a word has no generated file
          // of that name behind it.
          t += "[[" + word() + "]] ";
        } else if (kind == 2) {
          t += "#" + word() + " ";
        } else {
          t += word() + " ";
        }
      }
      t += pick(3) == 0 ? "\n\n" : "\n";
    }
    return t;
  }

  // One random change; returns what it did.
  std::string step() {
    // An empty vault always gets a new note, which is why the cases below may index files_ without
    // checking. Otherwise 0 to 8 are equally likely, with two of the nine for notes and 8 landing
    // in default.
    const std::size_t op = files_.empty() ? 0 : pick(9);
    const std::string folder = pick(3) == 0 ? "sub/" : (pick(5) == 0 ? ".hidden/" : "");
    // The counter rises on every step, even when the name goes unused, so no name comes twice and
    // a rename cannot land on an existing file.
    const std::string name = folder + "n" + std::to_string(counter_++);
    switch (op) {
      case 0:
      case 1: {
        write(name + ".md", note_text());
        return "note " + name;
      }
      case 2: {  // same-size rewrite
        const std::string& f = files_[pick(files_.size())];
        std::string data = testing::read_file(vault_ + "/" + f);
        // Each lower-case ASCII letter moves on by 1 to 3 places and wraps, as z moved by 1 gives
        // a. It therefore always changes, while the length and the bytes of multi-byte characters
        // stay as they were.
        for (char& c : data)
          if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 1 + pick(3)) % 26);
        testing::write_file(vault_ + "/" + f, data);
        return "same-size " + f;
      }
      case 3: {
        const std::size_t i = pick(files_.size());
        // The extension is kept so the content still fits its type; the folder is drawn anew, so a
        // rename can also move a file into or out of a subfolder.
        const std::string to = name + fs::path(files_[i]).extension().string();
        fs::create_directories(fs::path(vault_ + "/" + to).parent_path());
        fs::rename(vault_ + "/" + files_[i], vault_ + "/" + to);
        files_[i] = to;
        return "rename to " + to;
      }
      case 4: {
        const std::size_t i = pick(files_.size());
        fs::remove(vault_ + "/" + files_[i]);
        // Copied before the erase, which shifts the later entries into this slot.
        const std::string gone = files_[i];
        files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
        return "delete " + gone;
      }
      case 5: {  // the same text in another encoding
        const std::string text = note_text();
        write(name + ".txt", pick(2) ? gbk(text) : utf16le_with_bom(text));
        return "encoded " + name;
      }
      case 6: {
        write(name + ".pdf", testing::make_pdf({{word() == "data" ? "data page" : "stone river page", "cloud tree"}}));
        return "pdf " + name;
      }
      case 7: {
        // write_zip creates the file itself, so this case makes the folder and records the path by
        // hand instead of going through write().
        const std::string path = vault_ + "/" + name + ".docx";
        fs::create_directories(fs::path(path).parent_path());
        testing::write_zip(path, {{"word/document.xml",
                                   "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
                                   "main\"><w:body><w:p><w:r><w:t>" +
                                       word() + " " + word() + "</w:t></w:r></w:p></w:body></w:document>"}});
        files_.push_back(name + ".docx");
        return "docx " + name;
      }
      default: {  // an edit that changes the size
        const std::string& f = files_[pick(files_.size())];
        // Text can only be appended to Markdown here. For another type the step changes nothing,
        // and the comparison still runs.
        if (!f.ends_with(".md")) return "nothing";
        testing::write_file(vault_ + "/" + f, testing::read_file(vault_ + "/" + f) + note_text());
        return "append " + f;
      }
    }
  }

 private:
  // For new names only: a path written twice would be listed twice, and deleting it would leave a
  // stale entry.
  void write(const std::string& rel, const std::string& data) {
    write_file(vault_ + "/" + rel, data);
    files_.push_back(rel);
  }

  std::string vault_;
  std::mt19937 rng_;
  std::vector<std::string> files_;
  int counter_ = 0;
};

// Bodies are kept as raw text, so the comparison is byte for byte, order of results included.
struct Answers {
  std::string graph, graph_bare, chat, chat_prompt, search1, search2;
};

TEST(IndexEquivalence, CachedAnswersEqualFreshOnesAfterEveryChange) {
  TestServer s;
  FakeChatServer chat;
  chat.answer_content("ok");
  ASSERT_EQ(post(s, "/api/ai/config", Json{{"api_key", "k"}, {"base_url", chat.base_url()}}).status, 200);
  // A new seed on each run; it is printed with every failure so the same edits can be replayed.
  const unsigned seed = std::random_device{}();
  VaultEditor editor(s.vault(), seed);
  const auto answers = [&](const std::string& w1, const std::string& w2) {
    Answers a;
    a.graph = parse_answer(s.get("/api/graph/data")).body;
    a.graph_bare = parse_answer(s.get("/api/graph/data?tags=0&dangling=0")).body;
    a.chat = post(s, "/api/ai/chat_rag", Json{{"query", w1 + " " + w2 + " garden"}}).body;
    const auto sent = chat.requests();
    // The last request the fake server received carries the prompt built for this question.
    a.chat_prompt = sent.empty() ? "" : sent.back();
    a.search1 = parse_answer(s.get("/api/files/search?q=" + w1)).body;
    // Adds a two-letter prefix as a second term, such as "river ga". substr counts bytes, so w1
    // has to stay ASCII.
    a.search2 = parse_answer(s.get("/api/files/search?q=" + w2 + "%20" + w1.substr(0, 2))).body;
    return a;
  };
  std::size_t cached_entries = 0;
  for (int step = 0; step < 60; ++step) {
    const std::string did = editor.step();
    // The listing of the search side trails the disk by up to a second;
    // catch it up so both sides see the same files.
    s.app().watchers().for_vault(s.vault())->rescan();
    // Latin words only in the URL; Han words are encoded.
    const std::string w1 = "garden", w2 = step % 2 ? "%E7%9F%A5%E8%AF%86" : "river";
    const Answers cached = answers(w1, w2);
    // Must be read before forget_all below; the maximum over all steps is kept for the final
    // check.
    cached_entries =
        std::max(cached_entries, s.app().indexes().for_vault(s.vault(), DEFAULT_INDEX_MEMORY_MIB << 20)->entry_count());
    // Drops the indexes so that the second round has to compute its answers from the files.
    s.app().indexes().forget_all();
    const Answers fresh = answers(w1, w2);
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + did;
    ASSERT_EQ(cached.graph, fresh.graph) << where;
    ASSERT_EQ(cached.graph_bare, fresh.graph_bare) << where;
    ASSERT_EQ(cached.chat, fresh.chat) << where;
    ASSERT_EQ(cached.chat_prompt, fresh.chat_prompt) << where;
    ASSERT_EQ(cached.search1, fresh.search1) << where;
    ASSERT_EQ(cached.search2, fresh.search2) << where;
    if (step % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let entries age into the cache
  }
  EXPECT_GT(cached_entries, 10u);  // the cached side did reuse entries
}

}  // namespace
}  // namespace nd
