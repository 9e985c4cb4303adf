// Splits a corpus of PostgreSQL SQL with our lexer and with PostgreSQL's own scanner (through
// libpg_query) and compares where statements end.
#include <gtest/gtest.h>

#include <pg_query.h>

#include <set>
#include <string>

#include "Sql/Lexer.hpp"
#include "Sql/PostgresLexer.hpp"

namespace lumra::sql {
namespace {

// Byte offsets of the semicolons that end non-empty statements, by our lexer.
std::set<std::size_t> ourEnds(std::string_view text) {
  std::set<std::size_t> ends;
  const LexResult r = lexSqlWith(postgresStatementLexer(), text);
  std::size_t pos = 0;
  for (const Statement& s : r.statements) {
    pos += tokensToText(s).size();
    if (s.back().category == TokenCategory::TokSem && isNonVacuous(s)) ends.insert(pos - 1);
  }
  return ends;
}

// The same by the scanner: each statement ends just before its semicolon. scanError tells whether
// the scanner gave up with an error.
std::set<std::size_t> scannerEnds(const std::string& text, bool* scanError = nullptr) {
  std::set<std::size_t> ends;
  PgQuerySplitResult r = pg_query_split_with_scanner(text.c_str());
  if (scanError != nullptr) *scanError = r.error != nullptr;
  for (int i = 0; r.error == nullptr && i < r.n_stmts; ++i) {
    const std::size_t end = static_cast<std::size_t>(r.stmts[i]->stmt_location + r.stmts[i]->stmt_len);
    if (end < text.size() && text[end] == ';') ends.insert(end);
  }
  pg_query_free_split_result(r);
  return ends;
}

const char* const kCorpus[] = {
    "select 1; select 2;",
    "select 1;select 2",
    "SELECT a, b FROM t WHERE a = 'x;y' AND b = \"c;d\";\nSELECT 2;",
    "insert into t values ('it''s; fine'), (E'a\\'; b');",
    "select $$ ; $$; select $fn$ ;$$; $fn$ ; select 3",
    "create function f() returns int as $body$ begin return 1; end; $body$ language plpgsql;",
    "select 1 -- comment; not a split\n; select 2 /* block ; /* nested ; */ still */ ;",
    "select B'1010', X'1F', x'', b'' ; select U&'d\\0061t;' ; select U&\"a;b\";",
    "select $1, $2 from t where c = $3; prepare p as select $1;",
    "select 1.5e-3, .5, 1., 5-3, -.5e+2; select a.b, t.1 from s.t;",
    "with x as (select 1) select * from x;;; select 'end'",
    "select e'\\\\'; select 'a\\'; select 1;",
    "select '\xC3\xA9t\xC3\xA9;', \"\xE4\xB8\xAD;\" ; select caf\xC3\xA9 from t;",
    "do $$ begin raise notice 'x;'; end $$; select 1;",
    "select 1\n;\n\nselect 2\r\n;\r\n-- trailing ; comment",
    "copy t from stdin; select 'x'';'';''';",
    "select $a$ $b$ ; $b$ $a$ ; select $_1$;$_1$;",
    "comment on table t is 'a /* b'; select '*/';",
    "select \"\"\"q;\"\"\" from t; select 1 -- x\r; select 2;",
};

TEST(PgQuerySplitTest, SplitsWhereThePostgresScannerSplits) {
  for (const char* sql : kCorpus) {
    const std::string text = sql;
    bool scanError = true;
    EXPECT_EQ(ourEnds(text), scannerEnds(text, &scanError)) << text;
    EXPECT_FALSE(scanError) << text;
  }
}

// Where the two differ because this lexer must: it stops at a character that starts no token
// (the backslash outside strings, which PostgreSQL's scanner takes as an operator character), and
// everything from the unfinished statement on is one fragment without further splits.
TEST(PgQuerySplitTest, StopsAtACharacterThatStartsNoToken) {
  const std::string text = "select 1; select \\x; select 2;";
  EXPECT_EQ(ourEnds(text), (std::set<std::size_t>{8}));
  EXPECT_EQ(scannerEnds(text), (std::set<std::size_t>{8, 19, 29}));
}

// An unterminated comment is an error for the scanner; here it is the fragment, and the
// statements before it stay.
TEST(PgQuerySplitTest, UnterminatedCommentBecomesTheFragment) {
  const std::string text = "select 0; select 1 /* unterminated ; comment";
  bool scanError = false;
  scannerEnds(text, &scanError);
  EXPECT_TRUE(scanError);
  const LexResult r = lexSqlWith(postgresStatementLexer(), text);
  ASSERT_EQ(r.statements.size(), 1u);
  ASSERT_TRUE(r.fragment.has_value());
  EXPECT_EQ(r.fragment->remainder, "/* unterminated ; comment");
}

}  // namespace
}  // namespace lumra::sql
