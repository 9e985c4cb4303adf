// The driver's error texts beside psql's for the same script: each statement as a run splits it
// from the script, through the driver, against what psql -f prints for the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Sql/Lex/Lexer.hpp"
#include "Sql/Lex/PostgresLexer.hpp"
#include "Sql/Postgres/PostgresDriver.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::sql {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The errors psql printed while running a file, in order, each without psql's "psql:FILE:N: "
// before its first line.
std::vector<std::string> psqlErrors(const std::string& printed) {
  static const std::regex kStart("psql:[^:]*:[0-9]+: (.*)");
  std::vector<std::string> errors;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::smatch start;
    if (std::regex_match(line, start, kStart)) {
      errors.push_back(start[1].str());
    } else if (!errors.empty()) {
      errors.back() += "\n" + line;
    }
  }
  for (std::string& error : errors) error = trimmed(error);
  return errors;
}

// Misspelt columns and tables and syntax errors, on the first line of their statement and on a
// later one, after blanks, line comments and a block comment, on both of the driver's roads (a
// select reads; the others, and a text no keyword classifies, run directly).
TEST(PgErrorTextTest, ErrorsReadAsPsqlPrintsThemForTheSameScript) {
  const auto server = testsupport::postgresServerFromEnv();
  if (!server) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  const std::string script =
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
      "  nosuch4);\n";

  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     (testsupport::uniquePostgresName("errors_") + ".sql");
  std::ofstream(file) << script;
  testsupport::ChildProcess psql(
      "/usr/bin/env",
      {"PGPASSWORD=" + server->password, "psql", "-X", "-q", "-h", server->host, "-p", server->port,
       "-U", server->user, "-d", server->database, "-f", file.string()});
  ASSERT_TRUE(psql.waitForExit(std::chrono::seconds(60)).has_value());
  std::filesystem::remove(file);
  const std::vector<std::string> theirs = psqlErrors(psql.err());

  RawConnection raw =
      connectPostgres(logging::LogFn{}, testsupport::postgresConnectionInfo(*server));
  std::vector<std::string> ours;
  const StatementSpans spans = splitScript(ScriptDialect::PostgresSession, script);
  for (const StatementSpan& span : spans.statements) {
    if (!span.nonVacuous) continue;  // the script's last line end, which a run drops too
    const std::string statement = script.substr(span.begin, span.end - span.begin);
    Outcome<QueryRows> outcome = collectQueryRows(raw.rcQuery, statement);
    ASSERT_TRUE(outcome.isFailure()) << statement;
    ours.push_back(trimmed(outcome.failure().message));
  }
  raw.rcClose();
  ASSERT_EQ(ours.size(), 8u);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace lumra::sql
