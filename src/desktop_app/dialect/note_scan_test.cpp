/*
 * Runs scan_note, and tag_key once, on short literal notes and compares the links, tags, front
 * matter, headings and block ids found with expected values. Links, headings and blocks are first
 * flattened to strings ending in "@" and the line number, so one vector comparison checks content,
 * order and position together. The tests share no state and can run in any order.
 */
#include "dialect/note_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nd {
namespace {

// An empty subpath or display is left out together with its separator, so "w:A@1" is a wiki link
// that has neither.
std::string show(const NoteLink& l) {
  std::string s = l.form == LinkForm::wiki ? "w:" : "m:";
  if (l.embed) s += "!";
  s += l.target;
  if (!l.subpath.empty()) s += "#" + l.subpath;
  if (!l.display.empty()) s += "|" + l.display;
  return s + "@" + std::to_string(l.line);
}

std::vector<std::string> links_of(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& l : scan_note(text).links) out.push_back(show(l));
  return out;
}

TEST(NoteScan, EveryLinkFormAndNothingInCodeOrComments) {
  struct Case {
    const char* text;
    std::vector<std::string> links;
  } cases[] = {
      {"[[A]] [[B|shown]] [[C#Part|x]] [[D#^blk]] [[#Own]] [[#^own]]",
       {"w:A@1", "w:B|shown@1", "w:C#Part|x@1", "w:D#^blk@1", "w:#Own@1", "w:#^own@1"}},
      {"![[pic.svg#icon]]\n![[Note#Section]]", {"w:!pic.svg#icon@1", "w:!Note#Section@2"}},
      {"| a | [[Tables\\|cells]] |", {"w:Tables|cells@1"}},
      {"[t](Other%20note.md) ![](attachments/img.png) [s](<with space.md#Head>)",
       {"m:Other note.md|t@1", "m:!attachments/img.png@1", "m:with space.md#Head|s@1"}},
      {"[w](https://x.org/a.md) ![Engelbart](https://e.org/p.jpg) [m](mailto:a@b) [n](//h/x)", {}},
      {"[up](../area/note.md \"title\") [here](#Local)", {"m:../area/note.md|up@1", "m:#Local|here@1"}},
      {"```\n[[Fenced]]\n```\n`[[Inline]]` <!-- [[Html]]\n--> %%[[Hidden]]%% [[Kept]]", {"w:Kept@5"}},
      {"~~~~md\n```\n[[StillFenced]]\n~~~~\n[[After]]", {"w:After@5"}},
      {"---\nup: \"[[Meta]]\"\n---\n[[Body]]", {"w:Body@4"}},
      {"[[never closed\n]] [[]] [[ | x]]", {}},
      {"\\[not](a.md) [[[Triple]]]", {"w:Triple@1"}},
  };
  // The 5 in "w:Kept@5" holds only if line ends inside the HTML comment are counted: three lines
  // of fence, the line that opens the comment, then the one that closes it.
  for (const auto& c : cases) EXPECT_EQ(links_of(c.text), c.links) << c.text;
}

TEST(NoteScan, TagsFollowTheDialect) {
  struct Case {
    const char* text;
    std::vector<std::string> tags;
  } cases[] = {
      {"#Tag. #TAG, #a/b/ #x_y-z #1984 #12ab", {"Tag", "TAG", "a/b", "x_y-z", "12ab"}},
      {"# Heading\n## Two\nmid#word #标签。 #café!", {"标签", "café"}},
      {"```css\ncolor: #000000; #fff;\n```\n`#code` <!-- #html --> %%#pct%% #real", {"real"}},
      {"---\ntags: [one, \"#two\"]\n---\n#three #one", {"three", "one", "two"}},
      {"---\ntags: \"#a, b c\"\n---\n", {"a", "b", "c"}},
  };
  // Order matters in this comparison: body tags come first, then front matter tags not seen yet,
  // so "#three #one" under the tags one and "#two" gives three, one, two.
  for (const auto& c : cases) EXPECT_EQ(scan_note(c.text).tags, c.tags) << c.text;
  EXPECT_EQ(tag_key("Ünïcode/Sub/"), tag_key("üNÏCODE/sub"));
}

TEST(NoteScan, FrontMatterPropertiesAliasesAndErrors) {
  const NoteFacts f =
      scan_note("---\ntitle: Plan\nversion: 1.10\naliases: [P1, Plan one]\nlist:\n  - x\n---\n# Plan\n");
  // The dumped text also pins the value types: version stays the string "1.10", where a number
  // would lose its last zero.
  EXPECT_EQ(f.front_matter.properties.dump(),
            R"({"title":"Plan","version":"1.10","aliases":["P1","Plan one"],"list":["x"]})");
  EXPECT_EQ(f.front_matter.aliases, (std::vector<std::string>{"P1", "Plan one"}));
  EXPECT_TRUE(f.front_matter.error.empty());
  ASSERT_EQ(f.headings.size(), 1u);  // the front matter is not body text
  EXPECT_EQ(f.headings[0].line, 8u);

  EXPECT_EQ(scan_note("---\naliases: solo\n---\n").front_matter.aliases, std::vector<std::string>{"solo"});
  // The first text is invalid YAML, the second is well formed but a list instead of a map. Both
  // still count as front matter, and the body after them is still scanned.
  for (const char* broken : {"---\ntags: [a\n---\n#body", "---\n- just\n- a list\n---\n#body"}) {
    const NoteFacts b = scan_note(broken);
    EXPECT_TRUE(b.front_matter.present) << broken;
    EXPECT_FALSE(b.front_matter.error.empty()) << broken;
    EXPECT_TRUE(b.front_matter.properties.is_null()) << broken;
    EXPECT_EQ(b.tags, std::vector<std::string>{"body"}) << broken;
  }
  // Not at the very start, or never closed: body text.
  EXPECT_FALSE(scan_note("\n---\na: b\n---\n").front_matter.present);
  EXPECT_FALSE(scan_note("---\na: b\n").front_matter.present);
}

TEST(NoteScan, HeadingsAndBlocks) {
  const NoteFacts f = scan_note("# One #\ntext ^b-1\n```\n# not\n```\n###### Six `code`\n#nottag\n^solo\nx^no");
  std::vector<std::string> h;
  for (const auto& x : f.headings) h.push_back(std::to_string(x.level) + x.text + "@" + std::to_string(x.line));
  // The closing "#" is dropped, while inline code stays in the heading text even though links and
  // tags inside code are ignored.
  EXPECT_EQ(h, (std::vector<std::string>{"1One@1", "6Six `code`@6"}));
  std::vector<std::string> b;
  for (const auto& x : f.blocks) b.push_back(x.id + "@" + std::to_string(x.line));
  // "x^no" gives no block because the caret directly follows a letter.
  EXPECT_EQ(b, (std::vector<std::string>{"b-1@2", "solo@8"}));
}

}  // namespace
}  // namespace nd
