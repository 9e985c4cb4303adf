/*
 * Pins the text form and the ordering of tokens and lexing results. Expected strings are raw
 * literals, so each backslash in them is one that the display itself must produce. The ordering
 * checks compare whole values, which fixes which part decides first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Sql/Lex/LexResult.hpp"
#include "Sql/Lex/Token.hpp"

namespace lumra::sql {
namespace {

using TC = TokenCategory;

TEST(TokenTest, DisplayEscapesLikeAQuotedLiteral) {
  struct Case {
    LexToken token;
    std::string_view shown;
  };
  // A numeric escape takes every digit after it, so é before "1" needs the empty escape \& (\2331
  // would be another character), while é before "x" does not. Likewise \SO before "H" would read
  // as \SOH. The input "1" is a separate literal because \xA91 would be one hex escape, and the
  // explicit length 4 keeps the text from ending at its leading NUL.
  const Case cases[] = {
      {{TC::TokSem, ";"}, R"(TokSem ";")"},
      {{TC::TokCmt, "-- a\n"}, R"(TokCmt "-- a\n")"},
      {{TC::TokLit, "'a\"b'"}, R"(TokLit "'a\"b'")"},
      {{TC::TokIdn,
        "\xC3\xA9"
        "1"},
       R"(TokIdn "\233\&1")"},
      {{TC::TokIdn, "\xC3\xA9x"}, R"(TokIdn "\233x")"},
      {{TC::TokWht, "\x7F"}, R"(TokWht "\DEL")"},
      {{TC::TokWht, "\x0EH"}, R"(TokWht "\SO\&H")"},
      {{TC::TokWht, std::string_view("\0\x1B\t\\", 4)}, R"(TokWht "\NUL\ESC\t\\")"},
      {{TC::TokLit, "\xF0\x9F\x98\x80"}, R"(TokLit "\128512")"},
  };
  for (const Case& c : cases) EXPECT_EQ(showToken(c.token), c.shown) << c.token.text;
  // With 11 as second argument the token comes out in parentheses.
  EXPECT_EQ(showToken({TC::TokSem, ";"}, 11), R"((TokSem ";"))");
  const std::vector<LexToken> list = {{TC::TokIdn, "a"}, {TC::TokWht, " "}};
  EXPECT_EQ(showTokens(list), R"([TokIdn "a",TokWht " "])");
  EXPECT_EQ(showTokens({}), "[]");
}

TEST(TokenTest, OrderIsCategoryThenCodePoints) {
  // The category decides before the text: "zz" sorts ahead of "a" here.
  EXPECT_LT((LexToken{TC::TokIdn, "zz"}), (LexToken{TC::TokPos, "a"}));
  EXPECT_LT((LexToken{TC::TokLit, "ab"}), (LexToken{TC::TokLit, "abc"}));
  EXPECT_GT((LexToken{TC::TokLit, "b"}), (LexToken{TC::TokLit, "abc"}));
  EXPECT_NE((LexToken{TC::TokIdn, "x"}), (LexToken{TC::TokLit, "x"}));
  EXPECT_EQ((LexToken{TC::TokWht, " "}), (LexToken{TC::TokWht, " "}));
  // U+1F600 after U+FFFF: code points, not UTF-16 units.
  EXPECT_GT((LexToken{TC::TokLit, "\xF0\x9F\x98\x80"}), (LexToken{TC::TokLit, "\xEF\xBF\xBF"}));
  EXPECT_EQ(tokenText({TC::TokSpc, "("}), "(");
}

TEST(TokenTest, LexResultDisplayAndOrder) {
  LexResult none;
  EXPECT_EQ(showLexResult(none), "LexResult [] Nothing");
  LexResult some;
  some.statements = {{{TC::TokIdn, "a"}, {TC::TokSem, ";"}}};
  // The remainder is two characters, a backslash and x; the display doubles the backslash.
  some.fragment = Fragment{{{TC::TokWht, " "}}, "\\x"};
  EXPECT_EQ(showLexResult(some),
            R"(LexResult [[TokIdn "a",TokSem ";"]] (Just ([TokWht " "],"\\x")))");
  EXPECT_EQ(showLexResult(none, 11), "(LexResult [] Nothing)");
  EXPECT_EQ(showFragment(Fragment{{}, "\xC3\xA9"}), R"(([],"\233"))");

  // Differs from some in the fragment alone, so the statements tie and the fragment decides.
  LexResult noFragment = some;
  noFragment.fragment.reset();
  EXPECT_LT(noFragment, some);  // an absent fragment first
  EXPECT_LT(none, noFragment);  // a proper prefix of statements first
}

}  // namespace
}  // namespace lumra::sql
