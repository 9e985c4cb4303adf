// The driver's error texts beside psql's for the same script: each statement as a run splits it
// from the script, through the driver, against what psql -f prints for the same file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sql/Postgres/PostgresDriver.hpp"
#include "Sql/Postgres/PsqlBeside.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::sql {
namespace {

class PgErrorTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = testsupport::postgresServerFromEnv();
    if (!found) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
    server_ = *found;
  }

  // Runs script through psql -f and, statement by statement, through the driver; checks that
  // the driver's errors are psql's, in order.
  void expectErrorsAsPsqlPrintsThem(const std::string& script) {
    const PsqlRun psql = runPsqlFile(*server_, script);
    ASSERT_TRUE(psql.status.has_value()) << script;
    const std::vector<std::string> theirs = psqlErrors(psql.err);
    RawConnection raw =
        connectPostgres(logging::LogFn{}, testsupport::postgresConnectionInfo(*server_));
    std::vector<std::string> ours;
    for (const std::string& statement : runStatements(script)) {
      Outcome<QueryRows> outcome = collectQueryRows(raw.rcQuery, statement);
      if (outcome.isFailure()) ours.push_back(trimmedEnd(outcome.failure().message));
    }
    raw.rcClose();
    EXPECT_EQ(ours, theirs) << script;
  }

  std::optional<testsupport::PostgresServer> server_;
};

// Misspelt columns and tables and syntax errors, on the first line of their statement and on a
// later one, after blanks, line comments and a block comment, on both of the driver's roads (a
// select reads; the others, and a text no keyword classifies, run directly).
TEST_F(PgErrorTextTest, ErrorsReadAsPsqlPrintsThemForTheSameScript) {
  expectErrorsAsPsqlPrintsThem(
      "select nosuchcol;\n"
      "-- a line comment\n"
      "select relnam\n"
      "  from pg_class;\n"
      "\n"
      "  /* a block comment */ select * from nosuchtable;\n"
      "select 1,\n"
      "  2,\n"
      "  nosuch3;\n"
      "select * fro pg_class;\n"
      "-- one\n"
      "-- two\n"
      "selec 1;\n"
      "\t-- an indented comment\n"
      "update nosuchtable set a = 1;\n"
      "insert into pg_class\n"
      "  values (1,\n"
      "  nosuch4);\n");
}

// psql leaves the empty lines of a statement out of what it sends, but not those inside a quoted
// string, a quoted name, a dollar quote or a block comment, and not a line of blanks; nor the
// line end of a script's last line. Its LINE and caret count the lines it sent.
TEST_F(PgErrorTextTest, EmptyLinesAreLeftOutWherePsqlLeavesThemOut) {
  const char* const scripts[] = {
      "/* c */\n\nselect nosuch;\n",
      "/* a */\n\n/* b */\n  \n\n\nupdate nosuch set a = 1;\n",
      "select 1,\n\n\n  nosuch;\nselect 1; select 2,\n\nnosuch;\n",
      "select 1,\n  \n\t\nnosuch;\n",
      "select 1,\r\n\r\nnosuch;\r\n",
      "select 1, -- x\n\nnosuch;\nselect 1,\n-- y\n\n\nnosuch;\n",
      "select 'a\n\nb', nosuch;\nselect e'a\n\nb', nosuch;\nselect u&'a\n\nb', nosuch;\n",
      "select $$a\n\nb$$, nosuch;\nselect $f$a\n\n$f$, nosuch;\nselect $$a$$\n\n, nosuch;\n",
      "select \"a\n\nb\";\nselect U&\"a\n\nb\";\n",
      "set standard_conforming_strings = off;\nselect 'a\\'\n\nb', nosuch;\n"
      "select 'a\\\\'\n\n, nosuch;\n",
      "select /* a\n\nb */ nosuch;\nselect /* a /* b */\n\n */ nosuch;\n",
      "select 'a'\n\n'b', nosuch;\nselect 'a'\n\n\n, nosuch;\nselect 1 /* c */\n\n, nosuch;\n",
      "select (1,\n\n2), nosuch;\ninsert into nosuch\n\nvalues (1);\n",
      "do $$ begin\n\nperform nosuch; end $$;\n",
      "create function pg_temp.f() returns int language sql\nbegin atomic\n\nselect "
      "nosuch;\nend;\n",
      // The last statement of a script, ended by its end.
      "select 1 +\n\n",
      "select 1,\n  \n\n",
  };
  for (const char* script : scripts) expectErrorsAsPsqlPrintsThem(script);
}

// A quoted string or block comment never closed is the rest of the script, which goes from its
// first byte on, the blanks and line comments before it left out, as psql sends it.
TEST_F(PgErrorTextTest, AnUnclosedQuoteOrCommentReadsAsPsqlPrintsIt) {
  const char* const scripts[] = {
      "select 1;\n\n/* open comment\nselect 2;",
      "select 1; /* open comment",
      "select 1;\n  -- a line\n\n\t/* a */ /* open\n\nselect 2;\n",
      "select 1;\n\n  'open string\n\nselect 2;",
      "select 1;\n\nselect 'open string\n\nx",
  };
  for (const char* script : scripts) expectErrorsAsPsqlPrintsThem(script);
}

// A parameter where there is none reads as psql prints it, on either road.
TEST_F(PgErrorTextTest, AParameterWithoutAValueReadsAsPsqlPrintsIt) {
  expectErrorsAsPsqlPrintsThem(
      "select $1;\n"
      "select 1,\n\n  $2;\n"
      "values ($1);\n"
      "insert into nosuch values ($1);\n"
      "select * from pg_class where relname = $1;\n");
}

}  // namespace
}  // namespace lumra::sql
