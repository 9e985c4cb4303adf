/*
 * Runs script text or a single query through psql as a child process and turns what it prints into
 * vectors of strings that a test can compare. Both ways of running psql start from the same
 * connection arguments and wait at most sixty seconds. The stderr text of a file run can go to the
 * error parser, while the statement splitter works on the script alone, with no server, so the two
 * views of one script can be set side by side.
 */
#include "Sql/Postgres/PsqlBeside.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "Sql/Lex/Lexer.hpp"
#include "TestSupport/Process.hpp"

namespace lumra::sql {
namespace {

// The password entry has to stay first: the list is handed to /usr/bin/env, which takes leading
// NAME=value words as environment settings and the first other word as the program to run.
std::vector<std::string> psqlCommand(const testsupport::PostgresServer& server) {
  return {"PGPASSWORD=" + server.password,
          "psql",
          "-X",
          "-h",
          server.host,
          "-p",
          server.port,
          "-U",
          server.user,
          "-d",
          server.database};
}

}  // namespace

PsqlRun runPsqlFile(const testsupport::PostgresServer& server, const std::string& script,
                    const std::vector<std::string>& options) {
  // A fresh name for each run keeps runs that overlap from writing over each other's script.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     (testsupport::uniquePostgresName("script_") + ".sql");
  // Binary mode keeps line ends as given. The unnamed stream closes at the end of this statement,
  // so the text is on disk before psql starts.
  std::ofstream(file, std::ios::binary) << script;
  std::vector<std::string> args = psqlCommand(server);
  args.push_back("-q");
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-f", file.string()});
  testsupport::ChildProcess psql("/usr/bin/env", args);
  PsqlRun run;
  run.status = psql.waitForExit(std::chrono::seconds(60));
  // Only after the wait, since psql reads the script from this path.
  std::filesystem::remove(file);
  run.out = psql.out();
  run.err = psql.err();
  return run;
}

std::vector<std::string> psqlLines(const testsupport::PostgresServer& server,
                                   const std::string& sql) {
  std::vector<std::string> args = psqlCommand(server);
  args.insert(args.end(), {"-At", "-v", "ON_ERROR_STOP=1", "-c", sql});
  testsupport::ChildProcess psql("/usr/bin/env", args);
  // EXPECT, not ASSERT: a failed query marks the test as failed, and the lines printed so far are
  // still returned.
  EXPECT_EQ(psql.waitForExit(std::chrono::seconds(60)), 0) << sql << ": " << psql.err();
  std::vector<std::string> lines;
  std::istringstream out(psql.out());
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> psqlErrors(const std::string& printed) {
  static const std::regex kStart("psql:[^:]*:[0-9]+: (.*)");
  std::vector<std::string> errors;
  bool inError = false;  // the lines go on an error, not a warning or a notice
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::smatch start;
    if (std::regex_match(line, start, kStart)) {
      // "psql:/tmp/a.sql:3: ERROR:  x" opens the entry "ERROR:  x"; a WARNING start closes it, so
      // the lines that follow are dropped.
      inError = start[1].str().starts_with("ERROR:");
      if (inError) errors.push_back(start[1].str());
    } else if (inError) {
      errors.back() += "\n" + line;
    }
  }
  for (std::string& error : errors) error = trimmedEnd(error);
  return errors;
}

std::vector<std::string> runStatements(const std::string& script) {
  std::vector<std::string> statements;
  const StatementSpans split = splitScript(ScriptDialect::PostgresSession, script);
  for (const StatementSpan& span : split.statements) {
    // A run drops what holds no statement (the script's last line end among it).
    if (span.nonVacuous) statements.emplace_back(spanText(script, span));
  }
  // Where the split stopped, the rest goes as one last statement.
  if (split.fragment) statements.push_back(script.substr(split.fragment->begin));
  return statements;
}

std::string withTable(std::string statement, const std::string& table) {
  const std::string mark = "{t}";
  // The search goes on behind the inserted name, so a table name that itself holds "{t}" is not
  // expanded again and the loop ends.
  for (std::size_t at = statement.find(mark); at != std::string::npos;
       at = statement.find(mark, at + table.size())) {
    statement.replace(at, mark.size(), table);
  }
  return statement;
}

std::string trimmedEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace lumra::sql
