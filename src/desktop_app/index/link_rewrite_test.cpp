#include "index/link_rewrite.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace nd {
namespace {

using testing::TempDir;

TEST(LinkRewrite, EveryFormOfLinkToAMovedNoteGetsTheShortestName) {
  TempDir v;
  v.write("old.md", "x");
  v.write("a/old.md", "same name elsewhere");
  v.write("links.md", "[[old]] [[old|alias]] [[old#Head|alias]] ![[old]]\n[[ old #h]] [[a/old]] [[other]]");
  const std::vector<std::string> listed = {"old.md", "a/old.md", "links.md"};
  // "old" resolves to the later file, a/old.md.
  auto plan = plan_link_rewrites(v.path(), listed, "a/old.md", "b/new.md");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].path, "links.md");
  EXPECT_EQ(plan[0].links, 6u);
  EXPECT_EQ(plan[0].text, "[[new]] [[new|alias]] [[new#Head|alias]] ![[new]]\n[[new#h]] [[new]] [[other]]");

  // Moving to a name another file also has: the path keeps it apart.
  plan = plan_link_rewrites(v.path(), {"a/old.md", "links.md", "z/new.md"}, "a/old.md", "b/new.md");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].text.substr(0, 14), "[[b/new]] [[b/");
}

TEST(LinkRewrite, FolderMovesAndMovedNotesThemselves) {
  TempDir v;
  v.write("f/note.md", "[[f/other]] [[note]]");
  v.write("f/other.md", "[[note#top]]");
  v.write("keep.md", "[[other]]");
  const auto plan = plan_link_rewrites(v.path(), {"f/note.md", "f/other.md", "keep.md"}, "f", "g/h");
  ASSERT_EQ(plan.size(), 1u);              // "other" in keep.md and "note" still resolve: left alone
  EXPECT_EQ(plan[0].path, "g/h/note.md");  // written where it will be
  EXPECT_EQ(plan[0].text, "[[other]] [[note]]");
  EXPECT_EQ(plan[0].links, 1u);
  EXPECT_TRUE(plan_link_rewrites(v.path(), {"keep.md"}, "nothing.md", "x.md").empty());
}

}  // namespace
}  // namespace nd
