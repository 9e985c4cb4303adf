#pragma once
// The mariadb command-line client against the MariaDB test server (scripts/test-mariadb.sh): its
// command line from the LUMRA_TEST_MYSQL_* variables, and what it prints in --batch mode.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace lumra::testsupport {

// "mariadb" and the options that reach the test server as its user, for ChildProcess through
// /usr/bin/env; the caller adds the rest (the database last).
inline std::vector<std::string> mariadbCommand() {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  };
  return {"mariadb", "--host=" + variable("LUMRA_TEST_MYSQL_HOST"),
          "--port=" + variable("LUMRA_TEST_MYSQL_PORT"),
          "--user=" + variable("LUMRA_TEST_MYSQL_USER"),
          "--password=" + variable("LUMRA_TEST_MYSQL_PASSWORD")};
}

// What the client printed in --batch mode, a line at a time, each split at its tabs.
inline std::vector<std::vector<std::string>> batchLines(const std::string& printed) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream out(printed);
  for (std::string line; std::getline(out, line);) {
    std::vector<std::string>& cells = lines.emplace_back();
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      cells.push_back(line.substr(start, tab - start));
    }
    cells.push_back(line.substr(start));
  }
  return lines;
}

}  // namespace lumra::testsupport
