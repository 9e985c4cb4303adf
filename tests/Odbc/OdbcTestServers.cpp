/*
 * Builds connection targets for three ODBC databases from environment variables, and collects log
 * records in memory. A target function either fills the connection string or leaves it empty and
 * says in missingReason what is lacking, so a test checks the string before it connects.
 * RecordingLogger hands out a callback that appends under a mutex, and its readers work on a copy
 * taken under the same mutex.
 */
#include "OdbcTestServers.hpp"

#include <cstdlib>

namespace lumra::odbc::testing {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and one set to nothing both come back empty, which the target functions
  // treat as absent; building a std::string from a null pointer would be undefined.
  return value ? value : "";
}

constexpr const char* kOdbcSetup = "(bash scripts/test-odbc.sh start <dir> && source <dir>/env)";

}  // namespace

OdbcTarget sqliteTarget(const std::string& databaseFile) {
  OdbcTarget t{"SQLite", "", "", ""};
  const std::string driver = env("LUMRA_TEST_ODBC_SQLITE_DRIVER");
  if (driver.empty()) {
    t.missingReason = std::string("no SQLite ODBC driver registered ") + kOdbcSetup;
    return t;
  }
  t.connectionString = "Driver=" + driver + ";Database=" + databaseFile;
  return t;
}

OdbcTarget mariaDbTarget() {
  OdbcTarget t{"MariaDB", "", "", ""};
  const std::string driver = env("LUMRA_TEST_ODBC_MARIADB_DRIVER");
  const std::string host = env("LUMRA_TEST_MYSQL_HOST");
  // Only the driver and the host decide whether the target exists. The other settings are used as
  // they come, so an unset port yields ";Port=" with no value.
  if (driver.empty() || host.empty()) {
    t.missingReason = std::string(
                          "no MariaDB test server or driver: LUMRA_TEST_MYSQL_* or "
                          "LUMRA_TEST_ODBC_MARIADB_DRIVER unset (bash "
                          "scripts/test-mariadb.sh start <dir>; ") +
                      kOdbcSetup + ")";
    return t;
  }
  t.password = env("LUMRA_TEST_MYSQL_PASSWORD");
  t.connectionString =
      "Driver=" + driver + ";Server=" + host + ";Port=" + env("LUMRA_TEST_MYSQL_PORT") +
      ";User=" + env("LUMRA_TEST_MYSQL_USER") + ";Password=" + t.password +
      ";Database=" + env("LUMRA_TEST_MYSQL_DATABASE") + ";Option=7602176;Charset=utf8mb4";
  return t;
}

OdbcTarget postgresTarget() {
  OdbcTarget t{"PostgreSQL", "", "", ""};
  const std::string driver = env("LUMRA_TEST_ODBC_POSTGRES_DRIVER");
  const std::string host = env("LUMRA_TEST_PG_HOST");
  if (driver.empty() || host.empty()) {
    t.missingReason = std::string(
                          "no PostgreSQL test server or driver: LUMRA_TEST_PG_* or "
                          "LUMRA_TEST_ODBC_POSTGRES_DRIVER unset (bash "
                          "scripts/test-postgres.sh start <dir>; ") +
                      kOdbcSetup + ")";
    return t;
  }
  t.password = env("LUMRA_TEST_PG_PASSWORD");
  t.connectionString = "Driver=" + driver + ";Server=" + host +
                       ";Port=" + env("LUMRA_TEST_PG_PORT") + ";Uid=" + env("LUMRA_TEST_PG_USER") +
                       ";Pwd=" + t.password + ";Database=" + env("LUMRA_TEST_PG_DATABASE");
  return t;
}

OdbcLogger RecordingLogger::logger() {
  // The callback holds a bare pointer to this object, so the RecordingLogger must outlive every
  // copy of it.
  return [this](const OdbcLogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  };
}

std::vector<OdbcLogRecord> RecordingLogger::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> RecordingLogger::eventTypes() const {
  std::vector<std::string> out;
  for (const auto& r : records()) out.push_back(r.eventType);
  return out;
}

std::vector<std::string> RecordingLogger::calls() const {
  std::vector<std::string> out;
  for (const auto& r : records()) {
    const auto* object = r.eventData.asObject();
    const auto* fn = object ? object->find("fn") : nullptr;
    // Records without a textual fn are left out, so positions here need not match those of
    // eventTypes().
    if (fn && fn->asString()) {
      // Cuts the ten characters of "OdbcEvent_", so "OdbcEvent_Call" with fn "SQLCancel" becomes
      // "Call SQLCancel". substr throws std::out_of_range for a shorter event type.
      out.push_back(r.eventType.substr(std::string("OdbcEvent_").size()) + " " + *fn->asString());
    }
  }
  return out;
}

void RecordingLogger::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace lumra::odbc::testing
