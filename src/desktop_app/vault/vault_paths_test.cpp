/*
 * Pins down how path text from requests becomes a path below the vault: cleaning the text, picking
 * it out of a JSON body, vetting new names and resolving against the vault folder. The larger
 * tests are tables run through one loop, with the input streamed into the failure message. The
 * resolver's table checks the reason for a refusal as well as the outcome, so a path refused on
 * the wrong grounds fails too.
 */
#include "vault/vault_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"

namespace nd {
namespace {

TEST(NormalisePath, StepsPerEndpointKind) {
  struct Case {
    const char* in;
    PathSteps steps;
    const char* out;
  };
  // BODY_PATH trims, turns backslashes into slashes and drops leading slashes, but keeps a
  // trailing one. FOLDER_PATH drops trailing slashes too, which leaves "/" empty. UNTRIMMED_PATH
  // still converts slashes but keeps blanks, and RAW_PATH hands the text back as it came.
  const Case cases[] = {
      {" \\docs\\a.md ", BODY_PATH, "docs/a.md"},
      {"\u3000\u00a0/a.md\u2029", BODY_PATH, "a.md"},  // ideographic and no-break spaces trim too
      {"\ufeffa.md", BODY_PATH, "\ufeffa.md"},         // BOM is not white space
      {"\u200ba.md", BODY_PATH, "\u200ba.md"},         // nor the zero-width space
      {"///a/b/", BODY_PATH, "a/b/"},
      {" /a/b/ ", FOLDER_PATH, "a/b"},
      {"\\\\x\\\\", FOLDER_PATH, "x"},
      {"/", FOLDER_PATH, ""},
      {" \\a.md", UNTRIMMED_PATH, " /a.md"},  // blank kept, so its slash is not leading
      {" a.md", UNTRIMMED_PATH, " a.md"},
      {" \\a.md ", RAW_PATH, " \\a.md "},
      {"", BODY_PATH, ""},
      {" \t\n", BODY_PATH, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_path_text(c.in, c.steps), c.out) << c.in;
}

TEST(PathMembers, FirstNonEmptyMemberAsText) {
  struct Case {
    const char* body;
    const char* text;
    bool ok;
  };
  // An empty string, null, 0, false, [] and {} count as empty, and the search moves on to the next
  // name. The first member holding anything else ends it and must be text: 5 is an error even with
  // a usable filename after it, not a fall back to "y.md".
  const Case cases[] = {
      {R"({"path": "", "file_id": " /x.md", "filename": "y.md"})", "x.md", true},
      {R"({"path": null, "file_id": 0, "filename": "y.md"})", "y.md", true},
      {R"({"path": false, "file_id": [], "filename": {}})", "", true},
      {R"({})", "", true},
      {R"({"path": "   "})", "", true},  // chosen, then trimmed to empty
      {R"({"path": 5, "filename": "y.md"})", "", false},
      {R"({"path": true})", "", false},
      {R"({"path": [1]})", "", false},
      {R"({"path": {"a": 1}})", "", false},
      {R"({"path": 1.5})", "", false},
  };
  for (const auto& c : cases) {
    const TextValue v = path_text_from_body(Json::parse(c.body), {"path", "file_id", "filename"}, BODY_PATH);
    EXPECT_EQ(v.ok(), c.ok) << c.body;
    EXPECT_EQ(v.ok() ? v.value() : "", c.text) << c.body;
    if (!c.ok) {
      EXPECT_EQ(v.error().message(), "path") << c.body;
    }
  }
  // An array has no members to look up, which counts as absent and gives empty text rather than an
  // error.
  EXPECT_TRUE(path_text_from_body(Json::array(), {"path"}, BODY_PATH).value().empty());

  // The member comes back as a pointer and is read within the same statement, while the parsed
  // temporary still lives.
  EXPECT_EQ(first_non_empty_member(Json::parse(R"({"a": 0, "b": "x"})"), {"a", "b"})->get<std::string>(), "x");
  EXPECT_EQ(first_non_empty_member(Json::parse(R"({"a": 0})"), {"a", "b"}), nullptr);

  // Single members: absent is empty text, anything present must be text.
  EXPECT_TRUE(text_member_value(Json::parse(R"({})"), "content").ok());
  EXPECT_EQ(text_member_value(Json::parse(R"({"content": "x"})"), "content").value(), "x");
  // The values that the search above skips as empty are errors here, and the message names the
  // member.
  for (const char* body : {R"({"content": null})", R"({"content": 0})", R"({"content": false})", R"({"content": []})",
                           R"({"content": {}})"})
    EXPECT_EQ(text_member_value(Json::parse(body), "content").error().message(), "content") << body;
}

TEST(NewNames, ControlAndReservedCharactersAreRefused) {
  for (const char* ok : {"a/b c.md", "笔记/周报.md", "a#b.md", "a'b.md"})
    EXPECT_TRUE(is_storable_new_path_text(ok)) << ok;
  // The explicit length 3 keeps the NUL byte inside the string; built from the literal alone, it
  // would end after "a".
  for (const std::string& bad :
       {std::string("a\0b", 3), std::string("a\tb"), std::string("a\x7f"), std::string("a<b"), std::string("a>b"),
        std::string("c:d"), std::string("a\"b"), std::string("a|b"), std::string("a?b"), std::string("a*b")})
    EXPECT_FALSE(is_storable_new_path_text(bad)) << bad;
}

TEST(ResolveVaultPath, FoldsOnTheTextAndConfinesBelowTheVault) {
  const std::string v = "/home/u/MyNotes";
  struct Case {
    // A std::string rather than a plain pointer, since one row holds a NUL byte and others are
    // built at run time.
    std::string in;
    std::string out;  // empty: refused
    PathRefusal why;
  };
  // Containment is judged after folding. "../MyNotes2/x.md" becomes "/home/u/MyNotes2/x.md", which
  // starts with the vault's text but lies beside it, so a bare prefix comparison would let it in.
  // Paths that fold to the vault itself, such as "a/..", are refused as outside too.
  const Case cases[] = {
      {"a.md", v + "/a.md", PathRefusal::none},
      {"a/../b.md", v + "/b.md", PathRefusal::none},
      {"\\docs\\a.md", v + "/docs/a.md", PathRefusal::none},
      {"//a//b/./c.md", v + "/a/b/c.md", PathRefusal::none},
      {"a/", v + "/a", PathRefusal::none},
      {"../MyNotes/x.md", v + "/x.md", PathRefusal::none},  // folds back inside
      {"C:/x.md", v + "/C:/x.md", PathRefusal::none},       // no drives here
      {"../x.md", "", PathRefusal::outside},
      {"a/../../x.md", "", PathRefusal::outside},
      {"../MyNotes2/x.md", "", PathRefusal::outside},  // a sibling sharing the prefix
      {"", "", PathRefusal::outside},
      {".", "", PathRefusal::outside},
      {"a/..", "", PathRefusal::outside},
      {"/", "", PathRefusal::outside},
      {"../../../../../../..", "", PathRefusal::outside},
      {std::string("a\0b", 3), "", PathRefusal::invalid_text},
      {"a\xff.md", "", PathRefusal::invalid_text},
      {std::string(256, 'n'), "", PathRefusal::too_long},
      {std::string(255, 'n'), v + "/" + std::string(255, 'n'), PathRefusal::none},
      {[] {
         std::string s;
         // Each segment of 200 bytes is within the 255 allowed for one name, so it is the total of
         // 8040 bytes that gets refused.
         for (int i = 0; i < 40; ++i) s += std::string(200, 'd') + "/";
         return s;
       }(),
       "", PathRefusal::too_long},
      {std::string(100000, '/') + "x", "", PathRefusal::too_long},
  };
  // The row of 100000 slashes would fold to a single short name, so its refusal shows that length
  // is judged before folding.
  for (const auto& c : cases) {
    const ResolvedPath r = resolve_vault_path(v, c.in);
    EXPECT_EQ(r.refusal, c.why) << c.in.substr(0, 80);
    EXPECT_EQ(r.path, c.out) << c.in.substr(0, 80);
    EXPECT_EQ(r.ok(), r.refusal == PathRefusal::none);
  }
  // A vault at the root.
  EXPECT_EQ(resolve_vault_path("/", "a/b").path, "/a/b");
  // Folding ".." at the root stays at "/", which is the vault itself and therefore refused.
  EXPECT_FALSE(resolve_vault_path("/", "..").ok());
}

TEST(ResolveVaultPath, NeverTouchesTheDisk) {
  testing::TempDir dir;
  // Only the temporary directory exists; "v" is never made, so success cannot depend on finding
  // the vault.
  const std::string vault = dir.path() + "/v";
  EXPECT_TRUE(resolve_vault_path(vault, "a/b/c.md").ok());
  EXPECT_FALSE(std::filesystem::exists(vault));
}

TEST(LastSegment, NameOfAPathText) {
  EXPECT_EQ(last_path_segment("a/b/c.md"), "c.md");
  EXPECT_EQ(last_path_segment("c.md"), "c.md");
  EXPECT_EQ(last_path_segment("a/"), "");
}

}  // namespace
}  // namespace nd
