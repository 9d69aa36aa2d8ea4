#include "dialect/vault_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nd {
namespace {

// Shared names across language folders, case and NFD differences, non-note
// files and a dot folder.
const std::vector<std::string> FIXTURE = {
    "en/Ribbon.md",
    "sv/Ribbon.md",
    "en/sub/Deep.md",
    "fr/sub/Deep.md",
    "Deep.md",
    "en/guide/Canvas.md",
    "ar/guide/Canvas.md",
    "de/Canvas.md",
    "en/attachments/i.svg",
    "ar/attachments/i.svg",
    "Cafe\xCC\x81.md",
    "en/Stra\xC3\x9F"
    "e.md",
    ".github/Heading.md",
    "img.png",
    "notes/Zeta.md",
    "notes/zeta.txt",
    "en/Plan.md",
    "a/x/Same.md",
    "b/Same.md",
    "a/Same.md.md",
    "guide/Canvas.md",
};

TEST(VaultNames, ResolvesByTheDialectRules) {
  VaultNames names(FIXTURE);
  names.add_aliases(16, {"P1", "Ribbon"});  // en/Plan.md
  struct Case {
    LinkForm form;
    const char* target;
    const char* from;
    const char* want;  // nullptr: unresolved
  } cases[] = {
      {LinkForm::wiki, "Ribbon", "en/Plan.md", "en/Ribbon.md"},  // same folder wins, not the alias
      {LinkForm::wiki, "ribbon", "sv/x.md", "sv/Ribbon.md"},
      {LinkForm::wiki, "RIBBON.md", "zz/x.md", "en/Ribbon.md"},  // tie: same length, code-point order
      {LinkForm::wiki, "Deep", "en/sub/x.md", "en/sub/Deep.md"},
      {LinkForm::wiki, "Deep", "fi/x.md", "Deep.md"},                  // shortest path
      {LinkForm::wiki, "guide/Canvas", "en/x.md", "guide/Canvas.md"},  // a path from the vault root first
      {LinkForm::wiki, "/Deep", "fr/sub/x.md", "Deep.md"},
      {LinkForm::wiki, "/sub/Deep", "fr/x.md", nullptr},
      {LinkForm::wiki, "sub/Deep", "fr/a.md", "fr/sub/Deep.md"},  // longest shared folder prefix
      {LinkForm::wiki, "Canvas", "en/guide/x.md", "en/guide/Canvas.md"},
      {LinkForm::wiki, "Canvas", "en/x.md", "en/guide/Canvas.md"},
      {LinkForm::wiki, "Canvas", "fi/x.md", "de/Canvas.md"},  // shortest path
      {LinkForm::wiki, "i.svg", "ar/x.md", "ar/attachments/i.svg"},
      {LinkForm::wiki, "i", "en/x.md", nullptr},                   // other files need their extension
      {LinkForm::wiki, "caf\xC3\xA9", "x.md", "Cafe\xCC\x81.md"},  // NFC against NFD
      {LinkForm::wiki, "STRASSE", "en/x.md",
       "en/Stra\xC3\x9F"
       "e.md"},                                          // full case folding
      {LinkForm::wiki, "Heading", "x.md", nullptr},      // dot folders are no targets
      {LinkForm::wiki, "", "en/Plan.md", "en/Plan.md"},  // [[#Heading]]: the note itself
      {LinkForm::wiki, "Zeta", "x.md", "notes/Zeta.md"},
      {LinkForm::wiki, "zeta.txt", "x.md", "notes/zeta.txt"},
      {LinkForm::wiki, "er/Deep", "x.md", nullptr},  // tails start at a folder boundary
      {LinkForm::wiki, "Same", "a/y.md", "a/x/Same.md"},
      {LinkForm::wiki, "Same.md", "a/y.md", "a/Same.md.md"},
      {LinkForm::wiki, "p1", "de/x.md", "en/Plan.md"},               // alias fallback
      {LinkForm::markdown, "Ribbon.md", "sv/x.md", "sv/Ribbon.md"},  // relative to the note
      {LinkForm::markdown, "../sv/Ribbon.md", "en/x.md", "sv/Ribbon.md"},
      {LinkForm::markdown, "./sub/Deep.md", "fr/x.md", "fr/sub/Deep.md"},
      {LinkForm::markdown, "en/attachments/i.svg", "ar/x.md", "en/attachments/i.svg"},  // else from the root
      {LinkForm::markdown, "/img.png", "en/x.md", "img.png"},
      {LinkForm::markdown, "Canvas.md", "fi/x.md", nullptr},  // no search by name
      {LinkForm::markdown, "../../x.md", "en/x.md", nullptr},
      {LinkForm::markdown, "", "en/Plan.md", "en/Plan.md"},
  };
  for (const auto& c : cases) {
    NoteLink l;
    l.form = c.form;
    l.target = c.target;
    const auto got = names.resolve(l, c.from);
    EXPECT_EQ(got ? FIXTURE[*got] : std::string("-"), c.want ? c.want : "-") << c.target << " from " << c.from;
  }
}

}  // namespace
}  // namespace nd
