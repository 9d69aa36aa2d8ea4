/*
 * Checks that new names are read back to this process id, and that near misses of the pattern are
 * refused.
 */
#include "common/temp_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace nd {
namespace {

TEST(TempNames, NewNamesAreShortUniqueAndCarryOurPid) {
  const std::string a = new_temp_file_name();
  const std::string b = new_temp_file_name();
  EXPECT_NE(a, b);
  EXPECT_LE(a.size(), 32u);
  EXPECT_EQ(temp_file_writer(a), ::getpid());
}

TEST(TempNames, OnlyTheExactPatternIsRecognised) {
  EXPECT_EQ(temp_file_writer(".nd-tmp-42-0"), 42);
  // The last name has only digits in its numbers, but the first is too large for pid_t.
  for (const char* name : {".nd-tmp-42", ".nd-tmp--1", ".nd-tmp-42-", ".nd-tmp-4x-1", ".nd-tmp-0-1", "nd-tmp-42-1",
                           ".nd-tmp-42-1.md", ".note.md.tmp-42-1", ".nd-tmp-99999999999999999999-1"})
    EXPECT_FALSE(temp_file_writer(name)) << name;
}

}  // namespace
}  // namespace nd
