/*
 * Checks both depth measures and the refusals of parse_json_strict that rest on them, including
 * that a refused text leaves the output value alone. Most inputs come from nested(), which wraps a
 * scalar in a given number of arrays.
 */
#include "common/json_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace nd {
namespace {

std::string nested(int depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonTextDepth, CountsBracketsOutsideStrings) {
  const struct {
    std::string text;
    int depth;
  } cases[] = {
      {"1", 0},
      {"[]", 1},
      {"{\"a\": [1, {\"b\": []}]}", 4},
      {"[\"[[[[\", \"\\\"[[[\"]", 1},  // brackets and escaped quotes inside strings
      {"[[][][]]", 2},
      {"]]]][", 1},  // stray closers never go below zero
      {nested(64), 64},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text_depth(c.text), c.depth) << c.text;
  // Far deeper inputs still answer just one above the limit, be it the default or the 5 passed
  // below.
  EXPECT_EQ(json_text_depth(nested(100000)), MAX_JSON_DEPTH + 1);
  EXPECT_EQ(json_text_depth(nested(10), 5), 6);
}

TEST(ParseJsonStrict, RefusesTooDeepTextAndKeepsTheBound) {
  Json out;
  EXPECT_TRUE(parse_json_strict(nested(MAX_JSON_DEPTH), out));
  EXPECT_EQ(json_value_depth(out), MAX_JSON_DEPTH);
  out = "kept";
  // The object adds one level around 64 arrays, making 65.
  EXPECT_FALSE(parse_json_strict("{\"a\": " + nested(MAX_JSON_DEPTH) + "}", out));
  EXPECT_EQ(out, "kept");
  EXPECT_FALSE(parse_json_strict(nested(200000), out));
}

TEST(ParseJsonStrict, ANulByteEndsNothingAndIsRefused) {
  // Found by fuzzing: text after a NUL was ignored, so "4\0{[" parsed as 4.
  Json out;
  // The lengths are given because a string built from the bare literal would stop at its first
  // NUL.
  EXPECT_FALSE(parse_json_strict(std::string("4\0\0\0{\"a\": 1", 11), out));
  EXPECT_FALSE(parse_json_strict(std::string("{}\0", 3), out));
  EXPECT_FALSE(parse_json_strict(std::string("\"a\0b\"", 5), out));
}

TEST(JsonValueDepth, MeasuresBuiltValuesOfAnyDepth) {
  EXPECT_EQ(json_value_depth(Json(3)), 0);
  EXPECT_EQ(json_value_depth(Json::object()), 1);
  Json deep = Json::array();
  // Each turn wraps the value in one more array: 1 level at first, 1001 after 1000 turns.
  for (int i = 0; i < 1000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(json_value_depth(deep), 1001);
  deep = nullptr;
}

}  // namespace
}  // namespace nd
