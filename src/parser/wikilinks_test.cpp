/*
 * Checks extract_wikilinks against a table of texts and expected targets, then on a long run of
 * brackets that would expose repeated scanning.
 */
#include "parser/wikilinks.h"

#include <gtest/gtest.h>

namespace nd {
namespace {

using Targets = std::vector<std::string>;

struct LinkCase {
  std::string text;
  Targets targets;
};

// The leftmost "[[" opens and the nearest "]]" closes, so "[[[x]]" gives "[x" and "[[ [[x]] ]]"
// gives "[[x".
TEST(Wikilinks, FindsTargetsLikeTheLazyPattern) {
  const LinkCase cases[] = {
      {"see [[Note]] and [[Other note]]", {"Note", "Other note"}},
      {"[[a|b]] [[c|d|e]]", {"a", "c"}},
      {"[[ Note ]] then [[Note]]", {"Note"}},
      {"[[]] [[ ]] [[|alias]] [[\u3000|x]]", {}},
      {"[[a\nb]]", {}},
      {"[[a\n[[b]]", {"b"}},
      {"[[a\r]]", {"a"}},  // only LF ends a line; CR is trimmed as white space
      {"[[a]]b]]", {"a"}},
      {"[[[x]]", {"[x"}},
      {"[[x]]]", {"x"}},
      {"[[Note#Part]]", {"Note#Part"}},
      {"[[x]] [[y]] [[x]]", {"x", "y"}},
      {"[[Note]] [[note]]", {"Note", "note"}},
      {"[[\u00a0Note\u3000]]", {"Note"}},
      {"[[\ufeffNote]] [[\u200bNote]]", {"\ufeffNote", "\u200bNote"}},
      {"[[a [b] c]]", {"a [b] c"}},
      {"[[ [[x]] ]]", {"[[x"}},
      {"no links here [x] [ [y] ]", {}},
      {"", {}},
      {"[[", {}},
      {"[[x]", {}},
      {"[[中文 笔记|别名]]", {"中文 笔记"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_wikilinks(c.text), c.targets) << c.text;
}

// No time limit is asserted, so a regression shows as a very slow run: rescanning from each of the
// 2^20 brackets would take about 2^39 steps. One pass reaches the LF and resumes after it.
TEST(Wikilinks, ManyOpenersWithoutCloserStayLinear) {
  // Each "[[" without a closer on its line must not rescan the line.
  std::string text(1 << 20, '[');
  text += "\n[[end]]";
  EXPECT_EQ(extract_wikilinks(text), Targets{"end"});
}

}  // namespace
}  // namespace nd
