// Splits a corpus of PostgreSQL SQL with our lexer and with PostgreSQL's own scanner (through
// libpg_query) and compares where statements end.
#include <gtest/gtest.h>
#include <pg_query.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "Sql/Lex/Lexer.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {
namespace {

// Byte offsets of the semicolons that end non-empty statements, by our lexer. The scanner's
// split keeps only statements that hold a keyword; with keyword set, so does this one (the only
// keyword the random texts below contain is "select").
std::set<std::size_t> ourEnds(std::string_view text, bool keywordStatementsOnly = false) {
  std::set<std::size_t> ends;
  const LexResult r = lexSqlWith(postgresStatementLexer(), text);
  std::size_t pos = 0;
  for (const Statement& s : r.statements) {
    pos += tokensToText(s).size();
    const bool hasKeyword = std::any_of(s.begin(), s.end(), [](const LexToken& t) {
      return t.category == TokenCategory::TokIdn && (t.text == "select" || t.text == "SELECT");
    });
    if (s.back().category == TokenCategory::TokSem && isNonVacuous(s) &&
        (hasKeyword || !keywordStatementsOnly)) {
      ends.insert(pos - 1);
    }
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
    const std::size_t end =
        static_cast<std::size_t>(r.stmts[i]->stmt_location + r.stmts[i]->stmt_len);
    if (end < text.size() && text[end] == ';') ends.insert(end);
  }
  pg_query_free_split_result(r);
  return ends;
}

// The same, by the parser, which knows where a statement ends whatever it holds.
std::set<std::size_t> parserEnds(const std::string& text) {
  std::set<std::size_t> ends;
  PgQuerySplitResult r = pg_query_split_with_parser(text.c_str());
  EXPECT_EQ(r.error, nullptr) << text;
  for (int i = 0; r.error == nullptr && i < r.n_stmts; ++i) {
    std::size_t end = static_cast<std::size_t>(r.stmts[i]->stmt_location + r.stmts[i]->stmt_len);
    while (end < text.size() && text[end] != ';') ++end;
    if (end < text.size()) ends.insert(end);
  }
  pg_query_free_split_result(r);
  return ends;
}

// Where a run's split ends its statements: just before each one's closing semicolon.
std::set<std::size_t> scriptEnds(std::string_view text) {
  std::set<std::size_t> ends;
  for (const StatementSpan& s : splitScript(ScriptDialect::PostgresSession, text).statements) {
    if (s.end > 0 && text[s.end - 1] == ';' && s.nonVacuous) ends.insert(s.end - 1);
  }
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

// Where this lexer stops and the scanner reads on, for the reasons the tests below show.
bool startsWithKnownDifference(std::string_view rest) {
  return rest.starts_with('\\') ||
         (rest.size() >= 2 && std::string_view("bBxX").find(rest[0]) != std::string_view::npos &&
          rest[1] == '\'');
}

// Random texts from pieces that both lexers read split alike wherever the scanner accepts them;
// texts the scanner refuses (an unterminated quote, junk after a number) are left out. The pieces
// avoid what the two are known to treat differently (see the tests below): a backslash or a
// lone "$" outside strings, characters outside ASCII that are not letters, and parentheses.
TEST(PgQuerySplitTest, RandomTextsSplitWhereTheScannerSplits) {
  const std::string_view pieces[] = {
      "select ", "1",       ";",      " ",  "'a;b'",   "$$ ; $$",     "/* ; /* ; */ */",
      "-- ;\n",  "\"x;y\"", "e1",     "\n", "E'\\';'", "$a$;$a$",     "1.5e3",
      "x'1F'",   "b'01'",   "U&'a;'", "::", "$1",      "caf\xC3\xA9", "'",
      "\t",      ".",       "-",      "/",  "*",       "E'",          "\"",
      "e",       "x",       "b",
  };
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 25);
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = length(rng); i > 0; --i) text += pieces[pick(rng)];
    bool scanError = false;
    const std::set<std::size_t> theirs = scannerEnds(text, &scanError);
    if (scanError) continue;
    // Pieces can still meet in one of the known differences: a quote that closes a piece early
    // leaves a backslash outside strings, or puts other text into a bit or hex string.
    const LexResult ours = lexSqlWith(postgresStatementLexer(), text);
    if (ours.fragment && startsWithKnownDifference(ours.fragment->remainder)) continue;
    ++compared;
    EXPECT_EQ(ourEnds(text, true), theirs) << text;
  }
  // Enough texts got past the scanner for the comparison to mean something.
  EXPECT_GT(compared, 500);
}

// Where the two differ because this lexer must: it stops at a character that starts no token
// (the backslash outside strings, which PostgreSQL's scanner takes as an operator character), and
// everything from the unfinished statement on is one fragment without further splits.
TEST(PgQuerySplitTest, StopsAtACharacterThatStartsNoToken) {
  const std::string text = "select 1; select \\x; select 2;";
  EXPECT_EQ(ourEnds(text), (std::set<std::size_t>{8}));
  EXPECT_EQ(scannerEnds(text), (std::set<std::size_t>{8, 19, 29}));
}

// A bit or hexadecimal string holds only its digits here: one with other characters stops the
// lexer at its prefix (the string's start commits, and its end refuses the other characters),
// while the scanner takes any text up to the quote and leaves the check to the parser.
TEST(PgQuerySplitTest, StopsAtABitOrHexStringWithOtherCharacters) {
  const std::string text = "select 1; select x'a;b'; select 2;";
  EXPECT_EQ(ourEnds(text), (std::set<std::size_t>{8}));
  EXPECT_EQ(scannerEnds(text), (std::set<std::size_t>{8, 23, 33}));
}

// The scanner's split keeps a semicolon inside parentheses in its statement (for rules whose
// actions are lists of statements); lexSqlWith ends a statement at every semicolon token, and a
// script's split keeps them as the scanner does.
TEST(PgQuerySplitTest, SplitsAtSemicolonsInsideParentheses) {
  const std::string text =
      "create rule r as on insert to t do (insert into u values (1); "
      "notify u); select 1;";
  EXPECT_EQ(ourEnds(text), (std::set<std::size_t>{60, 71, 81}));
  EXPECT_EQ(scannerEnds(text), (std::set<std::size_t>{71, 81}));
  EXPECT_EQ(scriptEnds(text), scannerEnds(text));
}

// The bodies of SQL-standard routines (BEGIN ATOMIC ... END) end where PostgreSQL's parser ends
// the statements that hold them.
TEST(PgQuerySplitTest, ScriptSplitEndsRoutineBodiesWhereTheParserEndsThem) {
  const char* const scripts[] = {
      "create table keep(v int); insert into keep values (1),(2); create function f() returns "
      "int language sql begin atomic select 1; delete from keep; end; select count(*) from keep;",
      "create or replace function g(a int) returns int language sql begin atomic select case when "
      "a > 0 then (select 1) else 2 end; select a; end; select 2;",
      "create procedure p() language sql begin atomic insert into t values (1); insert into t "
      "values (2); end; call p(); create function h() returns setof int language sql begin "
      "atomic; end; select 3;",
      "create function q() returns int language sql return 1; begin; select q(); commit;",
  };
  for (const char* sql : scripts) {
    const std::string text = sql;
    EXPECT_EQ(scriptEnds(text), parserEnds(text)) << text;
  }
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
