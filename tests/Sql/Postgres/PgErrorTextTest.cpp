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

  // Runs script through psql -f and, statement by statement, through the driver, every one of
  // which must fail; checks that the driver's errors are psql's.
  void expectErrorsAsPsqlPrintsThem(const std::string& script) {
    const PsqlRun psql = runPsqlFile(*server_, script);
    ASSERT_TRUE(psql.status.has_value()) << script;
    const std::vector<std::string> theirs = psqlErrors(psql.err);
    RawConnection raw =
        connectPostgres(logging::LogFn{}, testsupport::postgresConnectionInfo(*server_));
    std::vector<std::string> ours;
    for (const std::string& statement : runStatements(script)) {
      Outcome<QueryRows> outcome = collectQueryRows(raw.rcQuery, statement);
      EXPECT_TRUE(outcome.isFailure()) << statement;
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

}  // namespace
}  // namespace lumra::sql
