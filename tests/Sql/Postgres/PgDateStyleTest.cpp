// The session's DateStyle and TimeZone as the user sets them, beside psql: scripts that set them
// plainly, locally and inside transactions store what psql's store, and the driver reads every
// date and timestamp the server writes in any style, order and zone as the instant it is.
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

// A step that stores, as its own numbered row, the literal '01/02/03' (2003-01-02 in MDY,
// 2003-02-01 in DMY, 2001-02-03 in YMD), the session's DateStyle, and the texts the server writes
// for a date and a timestamp with time zone.
constexpr const char* kStore = "+";

// The statements of steps for table, each kStore step its own numbered row.
std::vector<std::string> statementsFor(const std::vector<std::string>& steps,
                                       const std::string& table) {
  std::vector<std::string> statements;
  int row = 0;
  for (const std::string& step : steps) {
    statements.push_back(step == kStore
                             ? "insert into " + table + " values (" + std::to_string(++row) +
                                   ", '01/02/03', current_setting('datestyle'), date "
                                   "'2001-02-03'::text, 'on ' || date '2001-02-03', timestamptz "
                                   "'2001-02-03 04:05:06+00'::text)"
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

class PgDateStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = testsupport::postgresServerFromEnv();
    if (!found) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
    server_ = *found;
  }
  RawConnection connect() {
    return connectPostgres(logging::LogFn{}, testsupport::postgresConnectionInfo(*server_));
  }
  std::optional<testsupport::PostgresServer> server_;
};

// Every style and order, set plainly, and SET LOCAL and SET inside transactions that commit, roll
// back and roll back to a savepoint, with reads in them: what the script stores (the texts the
// server writes of dates, and the dates its literals read as) is what psql's stores, and the
// session's DateStyle after every step is psql's.
TEST_F(PgDateStyleTest, WhatAScriptStoresIsWhatPsqlStoresWhateverStyleItSets) {
  std::vector<std::vector<std::string>> cases{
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
      {"set datestyle = 'German'", "set timezone = 'Europe/Berlin'", kStore, "reset all", kStore},
  };
  for (const char* style : {"ISO", "SQL", "Postgres", "German"}) {
    for (const char* order : {"MDY", "DMY", "YMD"}) {
      cases.push_back({std::string("set datestyle = '") + style + ", " + order + "'", kStore,
                       "select d from {t}", "show datestyle"});
    }
  }
  RawConnection watcher = connect();
  for (const std::vector<std::string>& steps : cases) {
    std::string name;
    for (const std::string& step : steps) name += step + "; ";
    const std::string theirs = testsupport::uniquePostgresName("ds_psql_");
    const std::string ours = testsupport::uniquePostgresName("ds_ours_");
    for (const std::string& table : {theirs, ours}) {
      ASSERT_TRUE(collectQueryRows(watcher.rcQuery, "create table " + table +
                                                        " (i int, d date, style text, dt text, "
                                                        "u text, tz text)")
                      .isResult());
    }
    std::string script;
    for (const std::string& statement : statementsFor(steps, theirs)) script += statement + ";\n";
    EXPECT_EQ(runPsqlFile(*server_, script).status, 0) << name;

    RawConnection raw = connect();
    for (const std::string& statement : statementsFor(steps, ours)) {
      (void)collectQueryRows(raw.rcQuery, statement);  // "select 1/0" fails, as in psql
    }
    const std::string stored = "select i, d, style, dt, u, tz from ";
    const std::vector<std::string> psqlStored =
        psqlLines(*server_, stored + theirs + " order by i");
    EXPECT_EQ(psqlLines(*server_, stored + ours + " order by i"), psqlStored) << name;
    // The driver reads the dates back in the session the script left, as psql prints them in ISO.
    Outcome<QueryRows> read =
        collectQueryRows(raw.rcQuery, "select d from " + ours + " order by i");
    ASSERT_TRUE(read.isResult()) << name << ": " << read.failure().message;
    ASSERT_EQ(read.result().rows.size(), psqlStored.size()) << name;
    for (std::size_t i = 0; i < psqlStored.size(); ++i) {
      const auto* date = std::get_if<DateValue>(&read.result().rows[i].at(0));
      ASSERT_NE(date, nullptr) << name << i;
      EXPECT_EQ(dateText(*date), psqlStored[i].substr(psqlStored[i].find('|') + 1, 10)) << name;
    }
    // SHOW reads what psql's session shows at the end of the same script.
    Outcome<QueryRows> shown = collectQueryRows(raw.rcQuery, "show datestyle");
    ASSERT_TRUE(shown.isResult()) << name;
    const PsqlRun psqlShown = runPsqlFile(*server_, script + "show datestyle;\n", {"-At"});
    EXPECT_EQ(showRow(shown.result().rows.at(0)),
              showRow({TextValue{
                  trimmedEnd(psqlShown.out).substr(trimmedEnd(psqlShown.out).rfind('\n') + 1)}}))
        << name;
    raw.rcClose();
    for (const std::string& table : {theirs, ours}) {
      (void)collectQueryRows(watcher.rcQuery, "drop table " + table);
    }
  }
  watcher.rcClose();
}

// Dates, timestamps and timestamps with time zone read as the same values in every style and
// order as in ISO, in zones with daylight time (both sides of the hour the clocks go back), half
// and quarter hours, local mean time, a POSIX TZ text and a fixed offset; BC dates and years
// beyond the database's last transition included.
TEST_F(PgDateStyleTest, EveryStyleOrderAndZoneReadsTheValuesIsoReads) {
  const std::string select =
      "select v::date, v::timestamp, v from unnest(array["
      "'2001-02-03 04:05:06.789+00', '1999-12-31 23:59:59.999999+00', "
      "'2023-10-29 00:30:00+00', '2023-10-29 01:30:00+00', '2023-03-26 01:00:00+00', "
      "'1890-02-03 04:05:06+00', '0044-03-15 12:00:00+00 BC', '2050-07-01 00:00:00+00', "
      "'3000-01-01 12:00:00+00', '2000-02-29 12:00:00+00', '31000-06-01 00:00:00+00', "
      "'infinity', '-infinity', null]::timestamptz[]) with ordinality u(v, i) order by i";
  const std::vector<std::string> zones{"set timezone = 'Etc/UTC'",
                                       "set timezone = 'Europe/Berlin'",
                                       "set timezone = 'America/St_Johns'",
                                       "set timezone = 'Asia/Kathmandu'",
                                       "set timezone = 'Australia/Lord_Howe'",
                                       "set timezone = 'America/Sao_Paulo'",
                                       "set timezone = 'UTC+3'",
                                       "set time zone interval '-03:30' hour to minute"};
  RawConnection raw = connect();
  for (const std::string& zone : zones) {
    ASSERT_TRUE(collectQueryRows(raw.rcQuery, zone).isResult()) << zone;
    ASSERT_TRUE(collectQueryRows(raw.rcQuery, "set datestyle = 'ISO, MDY'").isResult());
    const Outcome<QueryRows> iso = collectQueryRows(raw.rcQuery, select);
    ASSERT_TRUE(iso.isResult()) << zone << ": " << iso.failure().message;
    for (const char* style : {"SQL", "Postgres", "German"}) {
      for (const char* order : {"MDY", "DMY", "YMD"}) {
        const std::string set = std::string("set datestyle = '") + style + ", " + order + "'";
        ASSERT_TRUE(collectQueryRows(raw.rcQuery, set).isResult());
        const Outcome<QueryRows> read = collectQueryRows(raw.rcQuery, select);
        ASSERT_TRUE(read.isResult()) << zone << "; " << set << ": " << read.failure().message;
        EXPECT_EQ(read.result().rows, iso.result().rows) << zone << "; " << set;
      }
    }
  }
  raw.rcClose();
}

}  // namespace
}  // namespace lumra::sql
