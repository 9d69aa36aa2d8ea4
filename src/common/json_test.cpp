/*
 * Pins the exact text of the three output forms and of format_double, then the refusals of
 * parse_json_strict and the notion of emptiness in json_non_empty. Expected strings are compared
 * byte for byte, so a change to a separator, an escape or the member order shows up here.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace nd {
namespace {

TEST(FormatDouble, MatchesShortestRepr) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {1.9256, "1.9256"},
      {0.0, "0.0"},
      {1e-05, "1e-05"},
      {1e16, "1e+16"},
      {0.0001, "0.0001"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234567890123456.0, "1234567890123456.0"},
      {1.5e-7, "1.5e-07"},
      {2.8884, "2.8884"},
      {1e300, "1e+300"},
      {123456789.0, "123456789.0"},
  };
  // The cases sit on both sides of the switch to exponent form: 0.0001 against 1e-05, and a
  // 16-digit whole number against 1e16.
  for (const auto& c : cases) EXPECT_EQ(format_double(c.v), c.text) << c.text;
}

TEST(DumpApi, SeparatorsEscapesAndNonAscii) {
  Json v = Json::object();
  v["success"] = false;
  v["message"] = "接口不存在";
  v["n"] = 3;
  v["f"] = 0.5;
  v["ctl"] = std::string("a\"b\\c\n\t\x01\x1f\x7f", 10);
  v["list"] = Json::array({1, "x", nullptr, Json::object(), Json::array()});
  // The last byte of "ctl", 0x7F, comes out raw: this form escapes only control characters below
  // 0x20.
  EXPECT_EQ(dump_api(v),
            "{\"success\": false, \"message\": \"接口不存在\", \"n\": 3, \"f\": 0.5, "
            "\"ctl\": \"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f\", "
            "\"list\": [1, \"x\", null, {}, []]}");
}

TEST(DumpApi, InvalidUtf8BecomesReplacementCharacter) {
  // The literal is split because a "b" right after \xff would be read as part of the hex escape.
  // EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(dump_api(Json(std::string("a\xff"
                                      "b"))),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(DumpAscii, EscapesEverythingOutsidePrintableAscii) {
  Json v = Json::object();
  v["content"] = "你好 😀\x7f\r\b\f";
  // Unlike in dump_api, 0x7F is escaped here, and the emoji, being above U+FFFF, takes two
  // escapes.
  EXPECT_EQ(dump_ascii(v), "{\"content\": \"\\u4f60\\u597d \\ud83d\\ude00\\u007f\\r\\b\\f\"}");
}

TEST(DumpConfig, IndentsTwoBlanksWithoutTrailingLineEnd) {
  Json v = Json::object();
  v["current_vault_dir"] = "/tmp/笔记";
  v["ai_config"] = Json::object();
  v["ai_config"]["provider"] = "custom";
  v["ai_config"]["auto_execute_actions"] = false;
  v["empty"] = Json::object();
  v["list"] = Json::array({1, 2});
  v["none"] = Json::array();
  // Members come out in the order they were inserted, since Json is the ordered kind.
  EXPECT_EQ(dump_config(v),
            "{\n"
            "  \"current_vault_dir\": \"/tmp/笔记\",\n"
            "  \"ai_config\": {\n"
            "    \"provider\": \"custom\",\n"
            "    \"auto_execute_actions\": false\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"none\": []\n"
            "}");
  EXPECT_EQ(dump_config(Json::object()), "{}");
  // The line end passed in is used for each break, and none follows the closing brace.
  EXPECT_EQ(dump_config(Json::parse("{\"a\":1}"), "\r\n"), "{\r\n  \"a\": 1\r\n}");
}

TEST(ParseJsonStrict, RejectsBomInvalidUtf8AndGarbage) {
  Json out = Json::object();
  EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF{}", out));
  EXPECT_FALSE(parse_json_strict("{\"a\": \"\xff\"}", out));
  EXPECT_FALSE(parse_json_strict("", out));
  EXPECT_FALSE(parse_json_strict("{", out));
  ASSERT_TRUE(parse_json_strict("{\"b\": 1, \"a\": 2, \"b\": 3}", out));
  EXPECT_EQ(dump_api(out), "{\"b\": 3, \"a\": 2}");  // last value, first place
  ASSERT_TRUE(parse_json_strict("[1]", out));
  EXPECT_TRUE(out.is_array());
}

TEST(JsonNonEmpty, FollowsTheEmptyValues) {
  for (const char* empty : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_FALSE(json_non_empty(Json::parse(empty))) << empty;
  // Only the size of a container or string counts: [0] and a lone blank are non-empty although
  // what they hold looks empty.
  for (const char* full : {"true", "1", "-1", "0.5", "\" \"", "[0]", "{\"a\":0}"})
    EXPECT_TRUE(json_non_empty(Json::parse(full))) << full;
}

}  // namespace
}  // namespace nd
