// The driver's hold of ISO date output beside psql: scripts that set DateStyle inside
// transactions, run through psql -f and, statement by statement, through the driver, each into a
// table of its own; the dates both store, the field order each session has after every step, and
// the dates the driver reads back must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Sql/Postgres/PostgresDriver.hpp"
#include "Sql/Postgres/PsqlBeside.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::sql {
namespace {

// A step that stores the literal '01/02/03' (2003-01-02 in MDY, 2003-02-01 in DMY, 2001-02-03 in
// YMD) beside the session's DateStyle at that moment.
constexpr const char* kStore = "+";

// The statements of steps for table, each kStore step its own numbered row.
std::vector<std::string> statementsFor(const std::vector<std::string>& steps,
                                       const std::string& table) {
  std::vector<std::string> statements;
  int row = 0;
  for (const std::string& step : steps) {
    statements.push_back(step == kStore
                             ? "insert into " + table + " values (" + std::to_string(++row) +
                                   ", '01/02/03', current_setting('datestyle'))"
                             : withTable(step, table));
  }
  return statements;
}

std::string dateText(const DateValue& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(date.year),
                date.month, date.day);
  return text;
}

// SET LOCAL and SET inside transactions that commit, roll back and roll back to a savepoint,
// with reads in them: the field order always has the scope the script gave it, and the session's
// own is what it was once the transaction has ended. (The output style the driver holds at ISO,
// so the order alone is compared.)
TEST(PgDateStyleTest, DatesAreStoredAndReadAsPsqlStoresThemWhateverScopeTheStyleWasSetIn) {
  const auto server = testsupport::postgresServerFromEnv();
  if (!server) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  const std::vector<std::vector<std::string>> cases{
      {"begin", "set local datestyle = 'Postgres, DMY'", kStore, "commit", kStore},
      {"set datestyle = 'ISO, DMY'", "begin", "set local datestyle = 'SQL, MDY'", kStore, "commit",
       kStore},
      {"begin", "set local datestyle = 'German, DMY'", kStore, "rollback", kStore},
      {"begin", "set local datestyle = 'SQL, DMY'", "select d from {t}", kStore, "commit", kStore},
      {"begin", "savepoint a", "set local datestyle = 'SQL, DMY'", kStore,
       "rollback to savepoint a", kStore, "commit", kStore},
      {"begin", "savepoint a", "set local datestyle = 'SQL, DMY'", "release savepoint a", kStore,
       "commit", kStore},
      {"begin", "set datestyle = 'SQL, DMY'", kStore, "commit", kStore},
      {"begin", "set datestyle = 'Postgres, DMY'", kStore, "rollback", kStore},
      {"begin", "savepoint a", "set datestyle = 'SQL, DMY'", "release savepoint a", kStore,
       "commit", kStore},
      {"begin", "savepoint a", "set datestyle = 'SQL, YMD'", "rollback to savepoint a", kStore,
       "commit", kStore},
      {"begin", "set datestyle = 'SQL, YMD'", "set local datestyle = 'Postgres, DMY'", kStore,
       "commit", kStore},
      {"begin", "set local datestyle = 'SQL, DMY'", "set datestyle = 'German, YMD'", kStore,
       "commit", kStore},
      {"begin", "select set_config('datestyle', 'SQL, DMY', true)", kStore, "commit", kStore},
      {"begin", "set local datestyle = 'SQL, DMY'", "select 1/0", "rollback", kStore},
  };
  RawConnection watcher =
      connectPostgres(logging::LogFn{}, testsupport::postgresConnectionInfo(*server));
  for (const std::vector<std::string>& steps : cases) {
    std::string name;
    for (const std::string& step : steps) name += step + "; ";
    const std::string theirs = testsupport::uniquePostgresName("ds_psql_");
    const std::string ours = testsupport::uniquePostgresName("ds_ours_");
    for (const std::string& table : {theirs, ours}) {
      ASSERT_TRUE(collectQueryRows(watcher.rcQuery,
                                   "create table " + table + " (i int, d date, style text)")
                      .isResult());
    }
    std::string script;
    for (const std::string& statement : statementsFor(steps, theirs)) script += statement + ";\n";
    EXPECT_EQ(runPsqlFile(*server, script).status, 0) << name;

    RawConnection raw =
        connectPostgres(logging::LogFn{}, testsupport::postgresConnectionInfo(*server));
    for (const std::string& statement : statementsFor(steps, ours)) {
      (void)collectQueryRows(raw.rcQuery, statement);  // "select 1/0" fails, as in psql
    }
    const std::string stored = "select i, d, split_part(style, ', ', 2) from ";
    const std::vector<std::string> psqlStored = psqlLines(*server, stored + theirs + " order by i");
    EXPECT_EQ(psqlLines(*server, stored + ours + " order by i"), psqlStored) << name;
    // The driver reads the dates back in the session the script left, as psql prints them.
    Outcome<QueryRows> read =
        collectQueryRows(raw.rcQuery, "select d from " + ours + " order by i");
    ASSERT_TRUE(read.isResult()) << name << ": " << read.failure().message;
    ASSERT_EQ(read.result().rows.size(), psqlStored.size()) << name;
    for (std::size_t i = 0; i < psqlStored.size(); ++i) {
      const auto* date = std::get_if<DateValue>(&read.result().rows[i].at(0));
      ASSERT_NE(date, nullptr) << name << i;
      EXPECT_EQ(dateText(*date), psqlStored[i].substr(psqlStored[i].find('|') + 1, 10)) << name;
    }
    raw.rcClose();
    for (const std::string& table : {theirs, ours}) {
      (void)collectQueryRows(watcher.rcQuery, "drop table " + table);
    }
  }
  watcher.rcClose();
}

}  // namespace
}  // namespace lumra::sql
