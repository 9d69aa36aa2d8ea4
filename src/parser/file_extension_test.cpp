/*
 * Runs one table of names through file_extension and file_stem together, since both rest on the
 * same choice of last slash and counting dot.
 */
#include "parser/file_extension.h"

#include <gtest/gtest.h>

namespace nd {
namespace {

struct ExtensionCase {
  const char* name;
  const char* extension;
  const char* stem;
};

TEST(FileExtension, CountsOnlyTheLastDotAfterSomethingElse) {
  // The Cyrillic row needs the C.UTF-8 locale, without which only ASCII is lower-cased; stems keep
  // their case, as in "Report.final".
  const ExtensionCase cases[] = {
      {"Note.MD", "md", "Note"},
      {"plan.markdown", "markdown", "plan"},
      {"archive.tar.gz", "gz", "archive.tar"},
      {".bashrc", "", ".bashrc"},
      {".md", "", ".md"},
      {"..md", "", "..md"},
      {"a..md", "md", "a."},
      {"Note.", "", "Note"},
      {"README", "", "README"},
      {"", "", ""},
      {"dir.v2/README", "", "README"},
      {"a/b.c/.hidden", "", ".hidden"},
      {"notes/Report.final.PDF", "pdf", "Report.final"},
      {"/abs/path/x.Docx", "docx", "x"},
      {"报告.ДОК", "док", "报告"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_extension(c.name), c.extension) << c.name;
    EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
  }
}

}  // namespace
}  // namespace nd
