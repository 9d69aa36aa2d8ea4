#include "endpoints/request_paths.h"

#include <gtest/gtest.h>

namespace nd {
namespace {

TEST(PathMembers, QueryKeysTakeTheFirstKeyWithAValue) {
  const QueryParams q = parse_query("id=b.md&path=&path=a%5Cb.md");
  EXPECT_EQ(path_text_from_query(q, {"path", "id"}, RAW_PATH), "a\\b.md");
  EXPECT_EQ(path_text_from_query(parse_query("id=+x.md"), {"path", "id"}, RAW_PATH), " x.md");
  EXPECT_EQ(path_text_from_query(parse_query("path="), {"path", "id"}, RAW_PATH), "");
}

// Every refusal is answered with a message, and only refusals are.
TEST(PathRefusals, EachRefusalHasAMessage) {
  EXPECT_TRUE(refusal_message(PathRefusal::none).empty());
  for (const PathRefusal r : {PathRefusal::outside, PathRefusal::invalid_text, PathRefusal::too_long})
    EXPECT_FALSE(refusal_message(r).empty()) << static_cast<int>(r);
}

}  // namespace
}  // namespace nd
