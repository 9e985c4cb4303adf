#pragma once
// psql beside the driver: a script run through psql -f on the test server, the statements a run
// cuts from the same script, and the lines psql -At prints for a query, for tests that hold what
// the driver does against what psql does with the same text.
#include <optional>
#include <string>
#include <vector>

#include "TestSupport/PostgresServer.hpp"

namespace lumra::sql {

struct PsqlRun {
  std::optional<int> status;  // nullopt when psql did not end within a minute
  std::string out;
  std::string err;
};

// Runs script from a file as psql -X -q -f does (quiet, no psqlrc), options before -f.
PsqlRun runPsqlFile(const testsupport::PostgresServer& server, const std::string& script,
                    const std::vector<std::string>& options = {});

// The lines psql -X -At prints for sql, which must succeed (a NULL is an empty line).
std::vector<std::string> psqlLines(const testsupport::PostgresServer& server,
                                   const std::string& sql);

// The errors psql printed while running a file (its warnings and notices left out), in order, each
// without psql's "psql:FILE:N: " before its first line and without the blanks after its last.
std::vector<std::string> psqlErrors(const std::string& printed);

// The statements a run sends for script, in order (each as the run cuts it from the script, and
// the rest from where the split stopped, if it did, as the last).
std::vector<std::string> runStatements(const std::string& script);

// statement with every "{t}" in it replaced by table.
std::string withTable(std::string statement, const std::string& table);

// text without the line ends and blanks at its end.
std::string trimmedEnd(std::string text);

}  // namespace lumra::sql
