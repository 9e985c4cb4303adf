#include <gtest/gtest.h>

#include "Sql/Lex/Lexer.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {
namespace {

using entity::DBType;

// Each statement's text in brackets, then "| fragment tokens | remainder" when present.
std::string split(std::string_view text, DBType kind = DBType::DBPostgres) {
  const LexResult r = lexSqlFor(kind, text);
  std::string out;
  for (const Statement& s : r.statements) out += "[" + tokensToText(s) + "]";
  if (r.fragment) {
    out += "|" + tokensToText(r.fragment->tokens) + "|" + std::string(r.fragment->remainder);
  }
  return out;
}

TEST(LexSqlTest, SplitsAtSemicolonsKeepingTriviaWithTheNextStatement) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"select 1", "[select 1]"},
      {"select 1;", "[select 1;]"},
      {"select 1; select 2;", "[select 1;][ select 2;]"},
      {"select 1;\n", "[select 1;][\n]"},
      {";;", "[;][;]"},
      {"select 1; -- done", "[select 1;][ -- done]"},
      // Cut short inside the first statement: its tokens go to the fragment.
      {"select \\ 1; select 2", "|select |\\ 1; select 2"},
      // Cut short right after a semicolon: no fragment tokens.
      {"select 1;\\", "[select 1;]||\\"},
      {"select 1; select \\ 2", "[select 1;]| select |\\ 2"},
      {"\\", "||\\"},
      {"select 'open", "|select |'open"},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text), c.expected) << c.text;
}

TEST(LexSqlTest, VacuousStatementsAreOnlyTrivia) {
  const LexResult r = lexSqlWith(postgresStatementLexer(), "select 1;\n;/* c */ -- d\n;(;$1");
  ASSERT_EQ(r.statements.size(), 5u);
  EXPECT_TRUE(isNonVacuous(r.statements[0]));
  EXPECT_FALSE(isNonVacuous(r.statements[1]));  // newline and ;
  EXPECT_FALSE(isNonVacuous(r.statements[2]));  // comments, whitespace, ;
  EXPECT_TRUE(isNonVacuous(r.statements[3]));   // a lone "("
  EXPECT_TRUE(isNonVacuous(r.statements[4]));   // a lone $1
  EXPECT_EQ(dropVacuous(r.statements).size(), 3u);
  EXPECT_EQ(firstMeaningfulToken(r.statements[0])->text, "select");
  EXPECT_EQ(tokensToText({}), "");
  EXPECT_EQ(lexResultToText(Fragment{{}, "rest"}), "rest");
}

TEST(LexSqlTest, KindChoosesTheDialect) {
  // "#" opens a comment in MySQL only; in PostgreSQL it is a special character.
  const std::string_view text = "select 1 # note";
  for (DBType kind : {DBType::DBPostgres, DBType::DBRedshift, DBType::DBGreenplum,
                      DBType::DBBigQuery, DBType::DBSqlServer, DBType::DBSqlWarehouse}) {
    EXPECT_EQ(lexSqlFor(kind, text), lexSqlWith(postgresStatementLexer(), text));
  }
  const LexResult my = lexSqlFor(DBType::DBMySQL, text);
  ASSERT_EQ(my.statements.size(), 1u);
  EXPECT_EQ(my.statements[0].back().category, TokenCategory::TokCmt);
  EXPECT_NE(my, lexSqlFor(DBType::DBPostgres, text));
}

}  // namespace
}  // namespace lumra::sql
