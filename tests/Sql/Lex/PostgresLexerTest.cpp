/*
 * Runs the PostgreSQL statement lexer over small texts and compares its tokens, written out as one
 * line, with the expected line; the last test checks the enumeration and table of token kinds. An
 * expected line gives each token as its category with its exact text in parentheses. Where the
 * lexer stops early, a bar follows and then the unread rest, which begins at the token that could
 * not be completed.
 */
#include <gtest/gtest.h>

#include "LexTestUtil.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {
namespace {

using testing::flatTokens;

using Case = testing::TokenCase;

void expectTokens(std::span<const Case> cases) {
  testing::expectTokens(postgresStatementLexer(), cases);
}

TEST(PostgresLexerTest, WhitespaceAndComments) {
  const Case cases[] = {
      {"  \t\n\r ", "Wht(  \t\n\r )"},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\x83", "Wht(\xC2\xA0\xE3\x80\x80\xE2\x80\x83)"},
      {"\xE2\x80\xA8", " | \xE2\x80\xA8"},  // U+2028 is not whitespace
      {"\xC2\x85", " | \xC2\x85"},
      {"\xE2\x80\x8B", " | \xE2\x80\x8B"},
      {"--x", "Cmt(--x)"},
      {"-- note\nselect", "Cmt(-- note\n) Idn(select)"},
      {"-- note\r\nselect", "Cmt(-- note\r) Wht(\n) Idn(select)"},
      {"--5", "Cmt(--5)"},
      {"- 5", "Spc(-) Wht( ) Lit(5)"},
      {"---a", "Cmt(---a)"},
      {"/**/", "Cmt(/**/)"},
      {"/****/", "Cmt(/****/)"},
      {"/* a /* b */ c */x", "Cmt(/* a /* b */ c */) Idn(x)"},
      {"/* a */ */", "Cmt(/* a */) Wht( ) Spc(*) Spc(/)"},
      {"/*/", " | /*/"},
      {"/*/ x */", "Cmt(/*/ x */)"},
      {"/* a /*/ b */", " | /* a /*/ b */"},
      {"/* \xF0\x9F\x98\x80 */", "Cmt(/* \xF0\x9F\x98\x80 */)"},
  };
  expectTokens(cases);
}

TEST(PostgresLexerTest, QuotedForms) {
  // A doubled quote stands for a quote inside the string, so "'abc''" never closes. A backslash
  // escapes only in E strings: 'a\' ends at its second quote, while E'a\'b' runs on to the third.
  // A prefix counts only when it touches the quote and is a whole word, so "xe'a'" is a word and a
  // plain string.
  const Case cases[] = {
      {"'abc'", "Lit('abc')"},
      {"'it''s'", "Lit('it''s')"},
      {"''''", "Lit('''')"},
      {"'''", " | '''"},
      {"'abc''", " | 'abc''"},
      {"'a\\' b", "Lit('a\\') Wht( ) Idn(b)"},
      {"'a\nb'", "Lit('a\nb')"},
      {"'x'y", "Lit('x') Idn(y)"},
      {"\"a\"\"b\"", "Idn(\"a\"\"b\")"},
      {"\"\"", "Idn(\"\")"},
      {"U&'d\\0061t'", "Lit(U&'d\\0061t')"},
      {"u&\"a b\"", "Idn(u&\"a b\")"},
      {"U&'abc", " | U&'abc"},
      {"U& 'x'", "Idn(U) Spc(&) Wht( ) Lit('x')"},
      {"E'a\\'b'", "Lit(E'a\\'b')"},
      {"e'a\\\\'", "Lit(e'a\\\\')"},
      {"E''''", "Lit(E'''')"},
      {"E'''", " | E'''"},
      {"E'abc\\", " | E'abc\\"},
      {"E'", " | E'"},
      {"E'\\\xF0\x9F\x98\x80'", "Lit(E'\\\xF0\x9F\x98\x80')"},
      {"e 'x'", "Idn(e) Wht( ) Lit('x')"},
      {"xe'a'", "Idn(xe) Lit('a')"},
  };
  expectTokens(cases);
}

TEST(PostgresLexerTest, BitAndHexStringsCommitToTheirPrefix) {
  // Once the prefix and its quote are read there is no way back to a word followed by a plain
  // string: "b'012'" stops the lexer instead of giving Idn(b) Lit('012'). Doubled quotes mean
  // nothing here, so "b'01''" ends at the second quote and the third opens an unclosed string.
  const Case cases[] = {
      {"B'1010'", "Lit(B'1010')"},
      {"X'1F'", "Lit(X'1F')"},
      {"x'deadBEEF'", "Lit(x'deadBEEF')"},
      {"b''", "Lit(b'')"},
      {"x'abc'", "Lit(x'abc')"},
      {"b'012'", " | b'012'"},
      {"x'zz'", " | x'zz'"},
      {"X'1 2'", " | X'1 2'"},
      {"b'01''", "Lit(b'01') | '"},
      {"b '01'", "Idn(b) Wht( ) Lit('01')"},
      {"x", "Idn(x)"},
      {"xb'1'", "Idn(xb) Lit('1')"},
      {"ab'01'", "Idn(ab) Lit('01')"},
  };
  expectTokens(cases);
}

TEST(PostgresLexerTest, NumbersAndPunctuation) {
  // A sign that touches a number belongs to it, even right after another number: "5-3" is 5 and
  // -3. An exponent is taken only when digits follow, so "1.5e+x" falls back to 1.5 and lexes "e",
  // "+" and "x" separately. In "1..2" each number takes one of the dots.
  const Case cases[] = {
      {"42", "Lit(42)"},
      {"-7", "Lit(-7)"},
      {"007", "Lit(007)"},
      {"1.", "Lit(1.)"},
      {".5", "Lit(.5)"},
      {"-.5", "Lit(-.5)"},
      {"+1.5e-3", "Lit(+1.5e-3)"},
      {"2.E5", "Lit(2.E5)"},
      {"10E+2", "Lit(10E+2)"},
      {"1e", "Lit(1) Idn(e)"},
      {"1e+", "Lit(1) Idn(e) Spc(+)"},
      {"1.5e", "Lit(1.5) Idn(e)"},
      {"1.5e+x", "Lit(1.5) Idn(e) Spc(+) Idn(x)"},
      {".", "Spc(.)"},
      {"+.", "Spc(+) Spc(.)"},
      {"1.2.3", "Lit(1.2) Lit(.3)"},
      {"1..2", "Lit(1.) Lit(.2)"},
      {"5-3", "Lit(5) Lit(-3)"},
      {"-x", "Spc(-) Idn(x)"},
      {"1 e5", "Lit(1) Wht( ) Idn(e5)"},
      {"12abc", "Lit(12) Idn(abc)"},
      {"0x1F", "Lit(0) Idn(x1F)"},
      {"\xD9\xA3", " | \xD9\xA3"},
      {"<=::||", "Spc(<) Spc(=) Spc(:) Spc(:) Spc(|) Spc(|)"},
      {";;", "Sem(;) Sem(;)"},
      {"a;b", "Idn(a) Sem(;) Idn(b)"},
      {"a.b", "Idn(a) Spc(.) Idn(b)"},
      {"t.1", "Idn(t) Lit(.1)"},
      {"\\", " | \\"},
      {"\xC2\xA7", " | \xC2\xA7"},
  };
  expectTokens(cases);
  // Some ASCII marks are left out on purpose of the list: the semicolon has a category of its own,
  // and a lone "$", backslash or quote stops the lexer.
  for (char c : std::string_view("()[]{},!#%&*+-/:<=>?@^`|~")) {
    const std::string text(1, c);
    EXPECT_EQ(flatTokens(postgresStatementLexer(), text), "Spc(" + text + ")") << text;
  }
}

TEST(PostgresLexerTest, WordsParametersAndDollarStrings) {
  // A "$" inside a word continues it, so "a$$b$$" is one word and opens no string. A tag is
  // compared with its letter case and cannot start with a digit: "$1$x$1$" gives the parameter $1,
  // then an unclosed string tagged x. In "$a$$$a$" the body is a single "$". Letters outside ASCII
  // may form words and tags, but digits and combining marks outside ASCII may not.
  const Case cases[] = {
      {"SELECT", "Idn(SELECT)"},
      {"_tmp1$x", "Idn(_tmp1$x)"},
      {"b", "Idn(b)"},
      {"bx", "Idn(bx)"},
      {"B_", "Idn(B_)"},
      {"x$", "Idn(x$)"},
      {"e", "Idn(e)"},
      {"e1", "Idn(e1)"},
      {"E9z_$", "Idn(E9z_$)"},
      {"Ex1", "Idn(Ex1)"},
      {"caf\xC3\xA9", "Idn(caf\xC3\xA9)"},
      {"\xC7\x85x", "Idn(\xC7\x85x)"},
      {"\xF0\x9D\x90\x80z", "Idn(\xF0\x9D\x90\x80z)"},
      {"ab\xC2\xB2", "Idn(ab) | \xC2\xB2"},
      {"a\xD9\xA3", "Idn(a) | \xD9\xA3"},
      {"e\xCC\x81", "Idn(e) | \xCC\x81"},
      {"$1", "Pos($1)"},
      {"$007", "Pos($007)"},
      {"$1a", "Pos($1) Idn(a)"},
      {"$1,$2", "Pos($1) Spc(,) Pos($2)"},
      {"a$1", "Idn(a$1)"},
      {"$", " | $"},
      {"$a", " | $a"},
      {"$\xD9\xA3", " | $\xD9\xA3"},
      {"$$$$", "Lit($$$$)"},
      {"$$ it's -- not; 'x' $$", "Lit($$ it's -- not; 'x' $$)"},
      {"$fn$ SELECT 1; $fn$;", "Lit($fn$ SELECT 1; $fn$) Sem(;)"},
      {"$a$ $b$ x $b$ $a$", "Lit($a$ $b$ x $b$ $a$)"},
      {"$a$ x $a$b", "Lit($a$ x $a$) Idn(b)"},
      {"$a$$$a$", "Lit($a$$$a$)"},
      {"$a$$a$", "Lit($a$$a$)"},
      {"$Tag$ x $tag$", " | $Tag$ x $tag$"},
      {"$_1$x$_1$", "Lit($_1$x$_1$)"},
      {"$1$x$1$", "Pos($1) | $x$1$"},
      {"$\xC3\xA9t\xC3\xA9$x$\xC3\xA9t\xC3\xA9$", "Lit($\xC3\xA9t\xC3\xA9$x$\xC3\xA9t\xC3\xA9$)"},
      {"$a-b$", " | $a-b$"},
      {"a$$b$$", "Idn(a$$b$$)"},
  };
  expectTokens(cases);
}

TEST(PostgresLexerTest, TokenKindEnumeration) {
  EXPECT_EQ(pgTokenIndex(PGToken::NumberDecimal), 8);
  EXPECT_EQ(pgTokenFromIndex(15), PGToken::StringDollar);
  EXPECT_EQ(pgTokenName(PGToken::IdentifierQuotedUnicode), "IdentifierQuotedUnicode");
  const PGToken pair[] = {PGToken::Semicolon, PGToken::Special};
  EXPECT_EQ(showPGTokens(pair), "[Semicolon,Special]");
  EXPECT_EQ(pgTokensFrom(PGToken::StringQuoted),
            (std::vector{PGToken::StringQuoted, PGToken::StringUnicode, PGToken::Whitespace}));
  // A range whose start lies after its end is empty, not reversed.
  EXPECT_TRUE(pgTokensFromTo(PGToken::Special, PGToken::Semicolon).empty());
  // The second argument sets the step: from 18 to 17 is minus one, so the list runs down to index
  // 0 and holds all 19 kinds.
  EXPECT_EQ(pgTokensFromThen(PGToken::Whitespace, PGToken::StringUnicode).size(), 19u);
  EXPECT_EQ(succPGToken(PGToken::StringUnicode), PGToken::Whitespace);
  try {
    succPGToken(PGToken::Whitespace);
    // Reached only if no exception was thrown; without it a call that wrongly succeeds would pass
    // unnoticed.
    ADD_FAILURE();
  } catch (const PGTokenEnumError& e) {
    EXPECT_STREQ(e.what(), "succ{PGToken}: tried to take `succ' of last tag in enumeration");
  }
  try {
    pgTokenFromIndex(-1);
    ADD_FAILURE();
  } catch (const PGTokenEnumError& e) {
    EXPECT_STREQ(e.what(), "toEnum{PGToken}: tag (-1) is outside of enumeration's range (0,18)");
  }
  // This must stop the test on failure, because front() and back() below are undefined on an empty
  // table.
  ASSERT_EQ(pgTokenTable().size(), 19u);
  EXPECT_EQ(pgTokenTable().front().category, TokenCategory::TokCmt);
  EXPECT_TRUE(std::holds_alternative<Delimited>(pgTokenTable().front().spec));
  EXPECT_EQ(pgTokenTable().back().category, TokenCategory::TokWht);
  // Dollar strings are held as Simple, not Delimited, although they too have an opening and a
  // closing mark.
  EXPECT_TRUE(std::holds_alternative<Simple>(pgTokenSpec(PGToken::StringDollar).spec));
}

}  // namespace
}  // namespace lumra::sql
