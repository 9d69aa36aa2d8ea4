/*
 * Checks extract_tags against a table of texts and expected tags, covering where a tag may start,
 * which characters end it, and how repeats are dropped. A further test covers neighbouring tags
 * with a single separator between them.
 */
#include "parser/tags.h"

#include <gtest/gtest.h>

namespace nd {
namespace {

using Tags = std::vector<std::string>;

struct TagCase {
  std::string text;
  Tags tags;
};

// U+00A0, U+2028, U+001C and U+0085 count as white space and let a tag follow, while U+200B and
// U+FEFF do not.
TEST(Tags, FindsTagsLikeThePattern) {
  const TagCase cases[] = {
      {"#tag", {"tag"}},
      {"# Title", {}},
      {"##x", {}},
      {"a#b", {}},
      {"#a#b", {"a"}},
      {"#a #a #A", {"a", "A"}},
      {"#tag.", {"tag."}},
      {"x #a,b", {"a,b"}},
      {"#中文标签，后面", {"中文标签"}},
      {"#标签：说明", {"标签"}},
      {"x\u3000#ideo", {"ideo"}},
      {"x\t#tab", {"tab"}},
      {"x\u00a0#nbsp x\u2028#ls x\u001c#fs x\u0085#nel", {"nbsp", "ls", "fs", "nel"}},
      {"x\u200b#zwsp x\ufeff#bom", {}},
      {"#t's", {"t"}},
      {"(#t)", {}},
      {"\ufeff#t", {}},
      {"#a\n#b", {"a", "b"}},
      {"#", {}},
      {"# #", {}},
      {"see http://x.org/#anchor", {}},
      {"#a\u00a0b", {"a"}},
      {"#a\u200bb", {"a\u200bb"}},
      {"#a-b_c/d?e!f:g;h\"i", {"a-b_c/d?e!f:g;h\"i"}},
      {"#\u2018q\u2019 #\uff08p\uff09", {"\u2018q\u2019", "\uff08p\uff09"}},
      {"#a*b #c`d #e|f #g<h>i #j[k] #l{m} #n(o)", {"a", "c", "e", "g", "j", "l", "n"}},
      {"#p、q #r。s #t《u #v》 #w【x #y】 #z！ #aa？ #bb；", {"p", "r", "t", "v", "w", "y", "z", "aa", "bb"}},
      {"```\n#include <x>\n```", {"include"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_tags(c.text), c.tags) << c.text;
}

// The separator serves twice: it ends one tag and is looked at again, backwards, when the next "#"
// is checked.
TEST(Tags, AWhiteSpaceEndingOneTagStartsTheNext) {
  EXPECT_EQ(extract_tags("#a #b\t#c\n#d"), (Tags{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace nd
