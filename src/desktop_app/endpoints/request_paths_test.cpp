/*
 * Checks how a path is picked from a query string, and that the path refusals can be told apart by
 * their error codes. It needs no server.
 */
#include "endpoints/request_paths.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "endpoints/api_errors.h"

namespace nd {
namespace {

TEST(PathMembers, QueryKeysTakeTheFirstKeyWithAValue) {
  // The blank `path` is passed over for the second one, which wins over `id` although `id` stands
  // first in the query. "%5C" decodes to a backslash, and RAW_PATH leaves it.
  const QueryParams q = parse_query("id=b.md&path=&path=a%5Cb.md");
  EXPECT_EQ(path_text_from_query(q, {"path", "id"}, RAW_PATH), "a\\b.md");
  EXPECT_EQ(path_text_from_query(parse_query("id=+x.md"), {"path", "id"}, RAW_PATH), " x.md");
  EXPECT_EQ(path_text_from_query(parse_query("path="), {"path", "id"}, RAW_PATH), "");
}

// Every refusal is answered with an error of its own, with a message.
TEST(PathRefusals, EachRefusalHasAnErrorOfItsOwn) {
  std::set<std::string> codes;
  for (const PathRefusal r : {PathRefusal::outside, PathRefusal::invalid_text, PathRefusal::too_long}) {
    const ApiError error = path_refusal_error(r);
    EXPECT_FALSE(api_error_message(error).empty()) << static_cast<int>(r);
    EXPECT_EQ(api_error_text(error).status, 400) << static_cast<int>(r);
    codes.insert(api_error_text(error).code);
  }
  // A set drops repeats, so 3 means that no two refusals share a code.
  EXPECT_EQ(codes.size(), 3u);
}

}  // namespace
}  // namespace nd
