/*
 * Checks how a reply is divided into clean text and actions, and how an action's members read as
 * text. The table-driven suite runs each raw reply through parse_ai_file_actions and compares the
 * text and the serialized actions with the expected row. Two separate tests cover deep nesting and
 * the member accessors.
 */
#include "ai_client/file_actions.h"

#include <gtest/gtest.h>

namespace nd {
namespace {

struct ParseCase {
  // Becomes part of the GoogleTest name, so it must be unique in the table and free of spaces and
  // punctuation.
  const char* name;
  std::string raw;
  std::string clean;
  std::vector<std::string> actions;  // each action's JSON text, in order
};

class ParseActions : public ::testing::TestWithParam<ParseCase> {};

// Comparing whole serialized objects also checks member order and that extra members survive.
TEST_P(ParseActions, SplitsTextAndActions) {
  const ParsedReply parsed = parse_ai_file_actions(GetParam().raw);
  EXPECT_EQ(parsed.clean_text, GetParam().clean);
  std::vector<std::string> got;
  for (const auto& a : parsed.actions) got.push_back(dump_api(a.object));
  EXPECT_EQ(got, GetParam().actions);
}

// Spaced the way dump_api writes JSON, so the same constant serves as block input and as expected
// output.
const std::string CREATE = R"({"action": "create", "path": "a.md", "content": "x", "description": "d"})";

// Three rows show the marker rules at work. After "```actions" the block text begins with the
// left-over "s", so strict parsing fails, yet the block is removed. In
// LaterMarkerClosesEarlierBlock the second "```action" supplies the closing "```" of the first,
// and the rest of it becomes plain text. An action of 5 counts as non-empty, while 0, null and ""
// do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseActions,
    ::testing::Values(
        ParseCase{"NoBlocksTrimmed", "  \u3000plain reply\n\n", "plain reply", {}},
        ParseCase{"OneObject", "Done.\n\n```action\n" + CREATE + "\n```\n", "Done.", {CREATE}},
        ParseCase{"ArrayKeepsObjectsWithAction",
                  "A\n```action\n[" + CREATE +
                      R"(, "text", {"action": "delete", "path": "b.md"}, [{"action": "x"}], {"path": "c"}])" +
                      "\n```\nB",
                  "A\n\nB",
                  {CREATE, R"({"action": "delete", "path": "b.md"})"}},
        ParseCase{"SeveralBlocksInOrderAroundText",
                  "x ```action{\"action\":\"append\"}``` y ```action {\"action\":\"modify\"} ``` z",
                  "x  y  z",
                  {R"({"action": "append"})", R"({"action": "modify"})"}},
        ParseCase{"LetterAfterMarkerBelongsToBlock", "a\n```actions\n" + CREATE + "\n```\nb", "a\n\nb", {}},
        ParseCase{"BackquotesInContentCutTheBlock",
                  "r\n```action\n{\"action\": \"create\", \"content\": \"see ```code``` here\"}\n```",
                  "r\ncode``` here\"}\n```",
                  {}},
        ParseCase{"EmptyOrMissingActionRemovedButIgnored",
                  "a```action{\"action\": \"\", \"path\": \"p\"}```b```action{\"path\": \"p\"}```c"
                  "```action{\"action\": null}```d```action{\"action\": 0}```e",
                  "abcde",
                  {}},
        ParseCase{"NonEmptyNonStringActionKept", "```action{\"action\": 5}```", "", {R"({"action": 5})"}},
        ParseCase{"TwoObjectsInOneBlockInvalid", "```action\n" + CREATE + "\n" + CREATE + "\n```", "", {}},
        ParseCase{
            "RawLineBreakInStringInvalid", "t```action{\"action\": \"create\", \"content\": \"a\nb\"}```", "t", {}},
        ParseCase{"DuplicateMemberTakesLast",
                  "```action{\"action\": \"create\", \"path\": \"a\", \"path\": \"b\"}```",
                  "",
                  {R"({"action": "create", "path": "b"})"}},
        ParseCase{"UnclosedMarkerStays",
                  "keep ```action {\"action\": \"create\"}",
                  "keep ```action {\"action\": \"create\"}",
                  {}},
        ParseCase{"ClosedThenUnclosed",
                  "```action{\"action\":\"delete\"}``` mid ```action{\"action\":\"create\"}",
                  "mid ```action{\"action\":\"create\"}",
                  {R"({"action": "delete"})"}},
        ParseCase{"LaterMarkerClosesEarlierBlock",
                  "```action {\"action\":\"a\"} ```action {\"action\":\"b\"}",
                  "action {\"action\":\"b\"}",
                  {R"({"action": "a"})"}},
        ParseCase{"ScalarsAndEmptyIgnored", "1```action 42```2```action```3```action \"s\" ```4", "1234", {}},
        ParseCase{"BomInBlockInvalid", "```action\xEF\xBB\xBF{\"action\":\"create\"}```", "", {}},
        ParseCase{"UnicodeSpaceTrimmedInsideBlock",
                  "```action\u3000\u00a0{\"action\":\"create\"}\u2028```",
                  "",
                  {R"({"action": "create"})"}},
        ParseCase{"ExtraMembersKeptInOrder",
                  "```action{\"z\": 1, \"action\": \"modify\", \"extra\": [1, 2]}```",
                  "",
                  {R"({"z": 1, "action": "modify", "extra": [1, 2]})"}}),
    [](const auto& info) { return std::string(info.param.name); });

// So many open brackets could exhaust the stack of a parser that recurses without a depth limit;
// an ordinary parse failure is expected, with the block still removed.
TEST(ParseActions, DeeplyNestedBlockDoesNotCrash) {
  const std::string raw = "x```action" + std::string(100000, '[') + "```";
  const ParsedReply parsed = parse_ai_file_actions(raw);
  EXPECT_EQ(parsed.clean_text, "x");
  EXPECT_TRUE(parsed.actions.empty());
}

TEST(FileAction, MembersAsText) {
  const auto action = FileAction::from_json(
      Json::parse(R"({"action": "append", "path": "\\a\\b.md", "content": null, "description": 7})"));
  // Ends the test here on an empty optional, which the lines below would dereference.
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(action->action(), "append");
  // The JSON escapes yield single backslashes, and path() returns them without converting
  // separators.
  EXPECT_EQ(action->path(), "\\a\\b.md");
  EXPECT_EQ(action->content(), "");
  EXPECT_EQ(action->description(), "7");
  EXPECT_FALSE(FileAction::from_json(Json::parse(R"({"action": false})")).has_value());
  EXPECT_FALSE(FileAction::from_json(Json::parse(R"(["create"])")).has_value());
}

}  // namespace
}  // namespace nd
