/*
 * Checks the term rules of the tokenizer on a table of texts, each run as a test of its own and
 * compared with the expected terms in order and number. A last test calls for_each_token directly
 * and compares it with tokenize, which is built on it, so it guards the list building rather than
 * the rules.
 */
#include "search_engine/tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nd {
namespace {

using ::testing::ElementsAreArray;
using Tokens = std::vector<std::string>;

struct TokenCase {
  // Becomes part of the test's name, so it must be non-empty, unique and made of ASCII letters and
  // digits.
  const char* name;
  std::string text;
  Tokens tokens;
};

class TokenizeTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizeTable, GivesTerms) {
  EXPECT_THAT(tokenize(GetParam().text), ElementsAreArray(GetParam().tokens));
}

// The range case puts U+4DFF and U+9FA6, just outside the ideograph range, beside its two ends. In
// the invalid-bytes case the literal is split because a hex escape would otherwise swallow the
// letters c, d, e and f after it; the cut-off sequence E4 B8 must separate without taking the e
// that follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizeTable,
    ::testing::Values(TokenCase{"Empty", "", {}}, TokenCase{"OnlySpaceAndBreaks", " \t\r\n\u3000\u00a0\n", {}},
                      TokenCase{
                          "PunctuationSplits", "e-mail A+B Version3.12", {"e", "mail", "a", "b", "version3", "12"}},
                      TokenCase{"IdeographsOneEach", "自然语言处理NLP", {"自", "然", "语", "言", "处", "理", "nlp"}},
                      TokenCase{"UnderscoreJoinsDiacriticSplits", "snake_case café", {"snake_case", "caf"}},
                      TokenCase{"FullWidthIsNothing", "ＡＢＣ１２３", {}},
                      TokenCase{"DottedCapitalISeparates", "İstanbul", {"i", "stanbul"}},
                      TokenCase{"DottedCapitalIInsideWord", "XİY", {"xi", "y"}},
                      TokenCase{"KelvinSignJoinsWord", "2\u212A \u212Aelvin", {"2k", "kelvin"}},
                      TokenCase{"AngstromSignIsNotAscii", "\u212B1", {"1"}},
                      TokenCase{"IdeographRangeEnds", "\u4E00\u9FA5\u9FA6\u4DFF\u3400\uF900", {"\u4E00", "\u9FA5"}},
                      TokenCase{"ExtensionBIdeographSeparates", "a\U00020000b", {"a", "b"}},
                      TokenCase{"KanaHangulGreekCyrillic", "かなカナ한글αβжab", {"ab"}},
                      TokenCase{"DuplicatesKept", "Go go GO", {"go", "go", "go"}},
                      TokenCase{"IdeographBetweenLetters", "ab中cd", {"ab", "中", "cd"}},
                      TokenCase{"ZeroWidthAndBomSeparate", "a\u200Bb\uFEFFc", {"a", "b", "c"}},
                      TokenCase{"InvalidBytesSeparate",
                                std::string("ab\xff"
                                            "cd\xe4\xb8"
                                            "ef"),
                                {"ab", "cd", "ef"}},
                      TokenCase{"LongWordPastSmallBuffer",
                                "Supercalifragilisticexpialidocious_2024",
                                {"supercalifragilisticexpialidocious_2024"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForEachToken, MatchesTokenize) {
  const std::string text = "Mixed 文本 with İ and \u212A, numbers 3.14 and snake_case";
  Tokens seen;
  // The view dies with the call, so each term is copied into a string. The text ends inside a
  // word, which only the final flush emits.
  for_each_token(text, [&](std::string_view t) { seen.emplace_back(t); });
  EXPECT_EQ(seen, tokenize(text));
}

}  // namespace
}  // namespace nd
