/*
 * Checks planned link rewrites against temporary vaults: two fixed ones with exact expected texts,
 * then 30 seeded random ones compared link by link. The moves themselves are never carried out on
 * disk; the tests look only at the plan.
 */
#include "index/link_rewrite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>

#include "common/temp_dir.h"
#include "dialect/note_scan.h"
#include "dialect/vault_names.h"

namespace nd {
namespace {

using testing::TempDir;

TEST(LinkRewrite, EveryFormThatResolvedToTheMovedNoteAndNothingElse) {
  TempDir v;
  v.write("old.md", "x");
  v.write("a/old.md", "same name elsewhere");
  v.write("a/links.md",
          "[[old]] [[old|alias]] [[old#Head|alias]] ![[old]]\n[[ old #h]] [[/old]] [[other]]\n"
          "`[[old]]` [m](old.md#Head) [r](../old.md) <!-- [[old]] -->\n| [[old\\|cell]] |");
  const std::vector<std::string> listed = {"old.md", "a/old.md", "a/links.md"};
  // From a/, "old" is a/old.md (same folder); "/old" and "../old.md" the root's.
  auto plan = plan_link_rewrites(v.path(), listed, "a/old.md", "b/new note.md");
  ASSERT_EQ(plan.rewrites.size(), 1u);
  EXPECT_EQ(plan.rewrites[0].path, "a/links.md");
  // The five wiki links to "old" in the first two lines, the [m] link and the table cell. The
  // links to the root's note, the unresolved [[other]] and the ones in code and in the comment do
  // not count.
  EXPECT_EQ(plan.rewrites[0].links, 7u);
  EXPECT_EQ(
      plan.rewrites[0].text,
      "[[new note]] [[new note|alias]] [[new note#Head|alias]] ![[new note]]\n[[ new note #h]] [[/old]] "
      "[[other]]\n`[[old]]` [m](../b/new%20note.md#Head) [r](../old.md) <!-- [[old]] -->\n| [[new note\\|cell]] |");

  // Moving the root's note: where the bare name would find another file, the shortest path that is unique.
  plan = plan_link_rewrites(v.path(), listed, "old.md", "z/old.md");
  // Planning wrote nothing, so the same listing and texts serve for a second move.
  ASSERT_EQ(plan.rewrites.size(), 1u);
  // Only [[/old]] and [r] pointed at the root's note. From a/, the bare "old" still finds
  // a/old.md, so the wiki link needs the longer tail "z/old".
  EXPECT_EQ(plan.rewrites[0].links, 2u);
  EXPECT_EQ(plan.rewrites[0].text,
            "[[old]] [[old|alias]] [[old#Head|alias]] ![[old]]\n[[ old #h]] [[z/old]] [[other]]\n`[[old]]` "
            "[m](old.md#Head) [r](../z/old.md) <!-- [[old]] -->\n| [[old\\|cell]] |");
}

TEST(LinkRewrite, MovedNotesKeepTheirOwnLinksAndSymlinksAreSkipped) {
  TempDir v;
  v.write("f/note.md", "[[f/other]] [[note]] [img](../pics/p.png) [same](other.md) [[#top]]");
  v.write("f/other.md", "[[note#top]]");
  v.write("pics/p.png", "");
  v.write("keep.md", "[[other]] [x](<f/other.md>)");
  v.write("real/target.md", "[[f/other]]");
  // The link's text names f/other, so it would need a rewrite; that is what puts link.md among the
  // skipped. Its target is left out of the listing and is therefore not planned.
  ASSERT_EQ(::symlink((v.path() + "/real/target.md").c_str(), (v.path() + "/link.md").c_str()), 0);
  const auto plan =
      plan_link_rewrites(v.path(), {"f/note.md", "f/other.md", "pics/p.png", "keep.md", "link.md"}, "f", "g/h");
  std::map<std::string, std::string> got;
  for (const auto& r : plan.rewrites) got[r.path] = r.text;
  // f/other.md is absent because its link to "note" still resolves after both notes moved
  // together. In note.md the image path gains a "../" since g/h is one level deeper than f, while
  // [same] and [[#top]] stay as written.
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"g/h/note.md", "[[other]] [[note]] [img](../../pics/p.png) [same](other.md) [[#top]]"},
                     {"keep.md", "[[other]] [x](<g/h/other.md>)"}}));
  EXPECT_EQ(plan.skipped, std::vector<std::string>{"link.md"});
  // No listed path matches the moved one, so the plan is empty.
  EXPECT_TRUE(plan_link_rewrites(v.path(), {"keep.md"}, "nothing.md", "x.md").rewrites.empty());
}

// Rename a random note: every link that resolved to it resolves to its new
// place, and every other link still resolves to what it did.
TEST(LinkRewrite, RandomRenamesKeepEveryResolution) {
  // Several folders share one small pool of names, two of which differ only in case, so notes can
  // compete for the same bare name.
  const std::vector<std::string> folders = {"", "en/", "sv/", "en/sub/", "x y/"};
  const std::vector<std::string> names = {"Alpha", "beta", "Gamma note", "alpha", "Delta"};
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    // Plain modulo on the seeded generator keeps each seed's vault the same everywhere, which the
    // standard's distributions do not promise.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::vector<std::string> paths;
    for (int i = 0; i < 9; ++i) {
      const std::string p = folders[pick(folders.size())] + names[pick(names.size())] + ".md";
      // Repeated draws are dropped, so a vault has between one and nine notes.
      if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
    }
    std::map<std::string, std::string> texts;
    for (const auto& p : paths) {
      std::string t;
      for (int k = 0; k < 6; ++k) {
        const std::string& q = paths[pick(paths.size())];
        const std::string stem = q.substr(0, q.size() - 3);
        const std::string bare = stem.substr(stem.rfind('/') == std::string::npos ? 0 : stem.rfind('/') + 1);
        switch (pick(6)) {
          case 0: t += "[[" + bare + "]] "; break;
          case 1: t += "![[" + stem + "#H|d]] "; break;
          case 2: t += "[m](" + q + ") "; break;
          case 3: t += "[e](<" + q + "#S>) "; break;
          // This form is code, not a link, and must pass through unchanged.
          case 4: t += "`[[" + bare + "]]` "; break;
          default: t += "[[" + bare + ".md]] "; break;
        }
      }
      texts[p] = t;
    }
    TempDir v;
    for (const auto& [p, t] : texts) v.write(p, t);
    // Lists the target path of each link, in listing order and then text order, with "-" for an
    // unresolved one. Two states can then be compared position by position.
    const auto resolutions = [](const std::vector<std::string>& listed, const std::map<std::string, std::string>& in) {
      const VaultNames names(listed);
      std::vector<std::string> out;
      for (const auto& p : listed)
        for (const auto& l : scan_note(in.at(p)).links) {
          const auto to = names.resolve(l, p);
          out.push_back(to ? listed[*to] : "-");
        }
      return out;
    };
    const std::string from = paths[pick(paths.size())];
    // No name in the pool starts with "Renamed", so the destination cannot collide with a listed
    // note.
    std::string to = folders[pick(folders.size())] + "Renamed " + std::to_string(seed) + ".md";
    const auto before = resolutions(paths, texts);
    const auto plan = plan_link_rewrites(v.path(), paths, from, to);
    std::vector<std::string> after_paths = paths;
    std::map<std::string, std::string> after_texts;
    // The moved note keeps its place in the listing, so the links before and after line up.
    for (auto& p : after_paths) {
      const std::string old = p;
      if (p == from) p = to;
      after_texts[p] = texts[old];
    }
    // Rewrites are keyed by the path after the move, as after_texts is.
    for (const auto& r : plan.rewrites) after_texts[r.path] = r.text;
    // The expected result is the old one with the moved path replaced; a link that was unresolved
    // must stay so.
    auto want = before;
    for (auto& w : want)
      if (w == from) w = to;
    EXPECT_EQ(resolutions(after_paths, after_texts), want) << "seed " << seed << " moving " << from << " to " << to;
  }
}

}  // namespace
}  // namespace nd
