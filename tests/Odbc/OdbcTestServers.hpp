#pragma once
// Connection strings for the ODBC drivers and test servers the test scripts set up, and a
// logger that keeps what the binding reports.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Odbc/OdbcEvent.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::odbc::testing {

struct OdbcTarget {
  std::string name;              // "SQLite", "MariaDB", "PostgreSQL"
  std::string connectionString;  // nullopt-equivalent: empty when the target is absent
  std::string password;          // empty for SQLite
  std::string missingReason;     // why the target is absent
};

OdbcTarget sqliteTarget(const std::string& databaseFile);
OdbcTarget mariaDbTarget();
OdbcTarget postgresTarget();

// Ends the test when the target is absent: a skip, or a failure under LUMRA_TEST_REQUIRE_ALL=1.
#define LUMRA_REQUIRE_TARGET(target)                  \
  do {                                                \
    if ((target).connectionString.empty()) {          \
      LUMRA_COMPONENT_ABSENT((target).missingReason); \
    }                                                 \
  } while (false)

// Keeps every record; safe to call from several threads.
class RecordingLogger {
 public:
  OdbcLogger logger();
  std::vector<OdbcLogRecord> records() const;
  // The event types in order ("OdbcEvent_Call", ...), optionally with the "fn" of Call/Return.
  std::vector<std::string> eventTypes() const;
  std::vector<std::string> calls() const;  // "Call SQLAllocHandle", "Return SQLAllocHandle", ...
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<OdbcLogRecord> records_;
};

}  // namespace lumra::odbc::testing
