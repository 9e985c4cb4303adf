#include <gtest/gtest.h>

#include "LexTestUtil.hpp"
#include "Sql/Lex/MySqlLexer.hpp"

namespace lumra::sql {
namespace {

using testing::flatTokens;

using Case = testing::TokenCase;

void expectTokens(std::span<const Case> cases) {
  testing::expectTokens(mysqlStatementLexer(), cases);
}

TEST(MySqlLexerTest, CommentsVariablesAndPunctuation) {
  const Case cases[] = {
      {"/* a; */ -- b;\n;", "Cmt(/* a; */) Wht( ) Cmt(-- b;) Wht(\n) Sem(;)"},
      {"/**/", "Cmt(/**/)"},
      {"/* x */*/", "Cmt(/* x */) Spc(*) Spc(/)"},
      {"/* a /*/ b */", "Cmt(/* a /*/ b */)"},
      {"/*/*/", " | /*/*/"},
      {"-- x\r\nSELECT", "Cmt(-- x\r) Wht(\n) Idn(SELECT)"},
      {"--", "Cmt(--)"},
      {"--\n", "Cmt(--) Wht(\n)"},
      {"--\xC2\xA0x", "Cmt(--\xC2\xA0x)"},
      {"--1", "Spc(-) Lit(-1)"},
      {"--x", "Spc(-) Spc(-) Idn(x)"},
      {"#", "Cmt(#)"},
      {"#comment\n1", "Cmt(#comment) Wht(\n) Lit(1)"},
      {"@v.w;", "Idn(@v.w) Sem(;)"},
      {"@'x'", "Idn(@'x')"},
      {"@`a b`", "Idn(@`a b`)"},
      {"@`a `", "Idn(@`a `)"},
      // System variables lex as one token, with or without a scope and back quotes, so a script
      // that reads one after its first statement still splits where its semicolons are (the
      // lexer once stopped at "@@"). The server takes no other quotes there.
      {"@@x", "Idn(@@x)"},
      {"select 1; select @@version",
       "Idn(select) Wht( ) Lit(1) Sem(;) Wht( ) Idn(select) Wht( ) "
       "Idn(@@version)"},
      {"@@session.time_zone='+00:00';", "Idn(@@session.time_zone) Spc(=) Lit('+00:00') Sem(;)"},
      {"@@GLOBAL.max_connections,@@local.x", "Idn(@@GLOBAL.max_connections) Spc(,) Idn(@@local.x)"},
      {"@@global.keycache1.key_buffer_size", "Idn(@@global.keycache1.key_buffer_size)"},
      {"@@`version`;", "Idn(@@`version`) Sem(;)"},
      {"@@session.`time zone`", "Idn(@@session.`time zone`)"},
      {"@@session.`a `", "Idn(@@session.`a `)"},
      // An "@" that no variable follows is the special character: the server refuses it, but
      // the mysql client splits the script around it, and so the lexer goes on.
      {"@@'x'", "Spc(@) Idn(@'x')"},
      {"@@\"\"", "Spc(@) Idn(@\"\")"},
      {"@@&", "Spc(@) Spc(@) Spc(&)"},
      {"@@ x", "Spc(@) Spc(@) Wht( ) Idn(x)"},
      {"@@", "Spc(@) Spc(@)"},
      {"@ ;", "Spc(@) Wht( ) Sem(;)"},
      {"@", "Spc(@)"},
      {"@'x", "Spc(@) | 'x"},
      {"<=!=:=||", "Spc(<) Spc(=) Spc(!) Spc(=) Spc(:) Spc(=) Spc(|) Spc(|)"},
      {" \t\n\v\f\r ", "Wht( \t\n\v\f\r )"},
      {";;", "Sem(;) Sem(;)"},
      // A backslash before a character that makes no client command stays in the statement with
      // it, as the mysql client keeps it; before a command, a line end or nothing, lexing stops.
      {"\\;", "Spc(\\;)"},
      {"1 \\x;", "Lit(1) Wht( ) Spc(\\x) Sem(;)"},
      {"\\\xC3\xA9", "Spc(\\\xC3\xA9)"},
      {"\\g", " | \\g"},
      {"\\c;", " | \\c;"},
      {"\\\n", " | \\\n"},
      {"\\", " | \\"},
      // Characters that start no token are passed on one by one, as the client passes them.
      {"\x7F", "Spc(\x7F)"},
      {"\x01;", "Spc(\x01) Sem(;)"},
      {"a\xF0\x9F\x98\x80"
       "b",
       "Idn(a) Spc(\xF0\x9F\x98\x80) Idn(b)"},
      {"\xFF", "Spc(\xFF)"},
  };
  expectTokens(cases);
  for (char c : std::string_view("()[]{},!%&*+-/:<=>?^|~")) {
    const std::string text(1, c);
    EXPECT_EQ(flatTokens(mysqlStatementLexer(), text), "Spc(" + text + ")") << text;
  }
}

TEST(MySqlLexerTest, QuotedForms) {
  const Case cases[] = {
      {"''", "Lit('')"},
      {"'it''s'", "Lit('it''s')"},
      {"''''", "Lit('''')"},
      {"'''", " | '''"},
      {"'a\\'b'", "Lit('a\\'b')"},
      {"'a\\\\'", "Lit('a\\\\')"},
      {"'a\\'", " | 'a\\'"},
      {"'abc\\", " | 'abc\\"},
      {"'a;b';", "Lit('a;b') Sem(;)"},
      {"'a' 'b'", "Lit('a') Wht( ) Lit('b')"},
      {"SELECT 'abc", "Idn(SELECT) Wht( ) | 'abc"},
      {"\"a\"\"b\\\"\"", "Lit(\"a\"\"b\\\"\")"},
      {"N'abc'", "Idn(N) Lit('abc')"},
      {"_utf8'abc'", "Idn(_utf8) Lit('abc')"},
      {"b'abc'", "Lit(b'abc')"},
      {"`a`", "Idn(`a`)"},
      {"``", "Idn(``)"},
      {"`a``b`", "Idn(`a``b`)"},
      {"` a b`", "Idn(` a b`)"},
      // A trailing space is the server's, in an alias; a backslash escapes nothing in a name.
      {"`x `", "Idn(`x `)"},
      {"`a\xE3\x80\x80`", "Idn(`a\xE3\x80\x80`)"},
      {"`a\\`;", "Idn(`a\\`) Sem(;)"},
      {"`a\\``;`", "Idn(`a\\``;`)"},
      {"`a\xE2\x80\xA8`", "Idn(`a\xE2\x80\xA8`)"},
      {"'a''b\\'c' x", "Lit('a''b\\'c') Wht( ) Idn(x)"},
  };
  expectTokens(cases);
}

TEST(MySqlLexerTest, NumbersIdentifiersAndPrefixedLiterals) {
  const Case cases[] = {
      {"SELECT a.b FROM t;",
       "Idn(SELECT) Wht( ) Idn(a) Spc(.) Idn(b) Wht( ) Idn(FROM) Wht( ) Idn(t) Sem(;)"},
      {"\\N", "Idn(\\N)"},
      {"\\Nabc", "Idn(\\N) Idn(abc)"},
      {"abc\\N", "Idn(abc) Idn(\\N)"},
      {"\\n", " | \\n"},
      {"123", "Lit(123)"},
      {"123abc", "Idn(123abc)"},
      {"1e", "Idn(1e)"},
      {"1e5", "Lit(1e5)"},
      {"1e5e5", "Idn(1e5e5)"},
      {"1_000", "Idn(1_000)"},
      {"1\xC3\xA9", "Idn(1\xC3\xA9)"},
      {"12.5x", "Idn(12) Spc(.) Idn(5x)"},
      {"1.e", "Idn(1) Spc(.) Idn(e)"},
      {"1.5e", "Idn(1) Spc(.) Idn(5e)"},
      {"1.5.5", "Lit(1.5) Lit(.5)"},
      {"1e5.5", "Lit(1e5) Lit(.5)"},
      {"5..", "Lit(5.) Spc(.)"},
      {".e5", "Spc(.) Idn(e5)"},
      {"0x1F", "Lit(0x1F)"},
      {"0x1G", "Lit(0x1) Idn(G)"},
      {"0x", "Idn(0x)"},
      {"0xZZ", "Idn(0xZZ)"},
      {"0X1F", "Idn(0X1F)"},
      {"0b101", "Lit(0b101)"},
      {"0b102", "Lit(0b10) Lit(2)"},
      {"0b2", "Idn(0b2)"},
      {"0B1", "Idn(0B1)"},
      {"-0x1F", "Spc(-) Lit(0x1F)"},
      {"x'41'", "Lit(x'41')"},
      {"X''", "Lit(X'')"},
      // Other characters before the closing quote make a literal the server refuses, which
      // still ends where its quoted string does.
      {"x'41G'", "Lit(x'41G')"},
      {"b'0\\'1';", "Lit(b'0\\'1') Sem(;)"},
      {"x'41", " | x'41"},
      {"b'0101'", "Lit(b'0101')"},
      {"b'012'", "Lit(b'012')"},
      {"b'01", " | b'01"},
      {"x '41'", "Idn(x) Wht( ) Lit('41')"},
      {"xa", "Idn(xa)"},
      {"t.1", "Idn(t) Lit(.1)"},
      {"t.1a", "Idn(t) Spc(.) Idn(1a)"},
      {"a-1", "Idn(a) Lit(-1)"},
      {"a - 1", "Idn(a) Wht( ) Spc(-) Wht( ) Lit(1)"},
      {"$x _ x$", "Idn($x) Wht( ) Idn(_) Wht( ) Idn(x$)"},
      {"a\xC2\xA0"
       "b",
       "Idn(a\xC2\xA0"
       "b)"},
      {"SELECT \xF0\x9F\x98\x80", "Idn(SELECT) Wht( ) Spc(\xF0\x9F\x98\x80)"},
      {"..5", "Spc(.) Lit(.5)"},
  };
  expectTokens(cases);
}

TEST(MySqlLexerTest, TableHasNoPositionalParameters) {
  ASSERT_EQ(myTokenTable().size(), 17u);
  EXPECT_EQ(myTokenName(MyToken::BlockComment), "BlockComment");
  EXPECT_EQ(myTokenTable().back().category, TokenCategory::TokWht);
  for (const TokenTableEntry& e : myTokenTable()) EXPECT_NE(e.category, TokenCategory::TokPos);
}

}  // namespace
}  // namespace lumra::sql
