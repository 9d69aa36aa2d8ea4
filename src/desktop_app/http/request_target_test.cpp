#include "http/request_target.h"

#include <gtest/gtest.h>

namespace nd {
namespace {

TEST(SplitTarget, PathRules) {
  const struct {
    const char* target;
    const char* path;
    const char* query;
  } cases[] = {
      {"/api/files/list?x=1", "/api/files/list", "x=1"},
      {"//static//a.css", "/static//a.css", ""},
      {"///api/x#frag?no", "/api/x", ""},
      {"/api/x;params?a=b", "/api/x", "a=b"},
      {"/a;b/c.css", "/a;b/c.css", ""},
      {"/static/a%20b.css", "/static/a%20b.css", ""},
      {"http://127.0.0.1:8766/api/x?q=1", "/api/x", "q=1"},
  };
  for (const auto& c : cases) {
    const auto t = split_target(c.target);
    EXPECT_EQ(t.path, c.path) << c.target;
    EXPECT_EQ(t.query, c.query) << c.target;
  }
}

TEST(ParseQuery, DecodingAndDroppedPairs) {
  const auto q = parse_query("path=a+b%2Fc.md&path=second&empty=&novalue&id=%E4%B8%AD&bad=%E4%B8&x=%zz&=v&k=+");
  EXPECT_EQ(q.at("path"), (std::vector<std::string>{"a b/c.md", "second"}));
  EXPECT_EQ(q.count("empty"), 0u);
  EXPECT_EQ(q.count("novalue"), 0u);
  EXPECT_EQ(first_query_value(q, "id"), "中");
  EXPECT_EQ(first_query_value(q, "bad"), "\uFFFD");
  EXPECT_EQ(first_query_value(q, "x"), "%zz");
  EXPECT_EQ(first_query_value(q, ""), "v");
  EXPECT_EQ(first_query_value(q, "k"), " ");
  EXPECT_EQ(first_query_value(q, "missing"), "");
}

}  // namespace
}  // namespace nd
