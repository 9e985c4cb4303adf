// A session in the client encoding, DateStyle and TimeZone its script sets, through the driver
// beside psql: values, column names, notices and errors read in the session's encoding as psql
// reads them in UTF-8, statements written in it; a value that still cannot be read, or a setting
// the statement changed under what was read, is a fact of its end; and a statement that may
// return rows under a setting its results cannot be read in is not sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sql/Postgres/PostgresDriver.hpp"
#include "Sql/Postgres/PsqlBeside.hpp"
#include "Sql/Postgres/StatementRuns.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::sql {
namespace {

class PgSessionReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = testsupport::postgresServerFromEnv();
    if (!found) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
    server_ = *found;
    raw_ = connectPostgres(logging::LogFn{}, testsupport::postgresConnectionInfo(*server_));
  }
  void TearDown() override {
    if (raw_.rcClose) raw_.rcClose();
  }
  QueryRows runOk(const std::string& sql) {
    Ran ran = runWithEnd(raw_, sql);
    EXPECT_TRUE(ran.rows.isResult()) << sql << ": " << ran.rows.failure().message;
    return ran.rows.isResult() ? std::move(ran.rows).result() : QueryRows{};
  }

  std::optional<testsupport::PostgresServer> server_;
  RawConnection raw_;
};

// In each encoding a text of its characters is written (SJIS's 表 and ソ end in a backslash's
// byte), read back, named and said in a notice and an error as psql reads them in UTF-8; a
// character the encoding has no place for keeps the statement from being sent.
TEST_F(PgSessionReadingTest, EveryTextReadsAndIsWrittenInTheSessionsEncodingAsPsqlReadsIt) {
  struct Case {
    std::string encoding;
    std::string text;
    std::string notInIt;
  };
  const Case cases[] = {
      {"LATIN1", "caf\u00e9 \u00e4\u00df \u00d8 \u00bf", "\u20ac"},
      {"WIN1252", "\u20ac caf\u00e9 \u201equoted\u201c \u2014 \u0160", "\u0101"},
      {"EUC_JP", "\u65e5\u672c\u8a9e \u30c6\u30ad\u30b9\u30c8 \uff71\uff72", "\u20ac"},
      {"SJIS", "\u8868\u30bd\u5341 \u2460", "\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string table = testsupport::uniquePostgresName("enc_");
    runOk("create table " + table + " (i int, a text)");
    runOk("set client_encoding to '" + c.encoding + "'");
    const QueryRows written = runOk("insert into " + table + " values (1, '" + c.text +
                                    "') returning a, length(a) as \"" + c.text + "\"");
    const std::vector<std::string> psqlRead =
        psqlLines(*server_, "select a || '|' || length(a) from " + table);
    ASSERT_EQ(written.rows.size(), 1u);
    ASSERT_EQ(psqlRead.size(), 1u);
    EXPECT_EQ(std::get<TextValue>(written.rows[0][0]).text + "|" +
                  std::to_string(std::get<IntValue>(written.rows[0][1]).value),
              psqlRead[0]);
    EXPECT_EQ(written.header.at(1).name, c.text);
    // Notices and errors, beside psql's own in UTF-8.
    const std::string noisy = "do $$ begin raise notice 'note %', '" + c.text + "'; end $$";
    const Ran noticed = runWithEnd(raw_, noisy);
    EXPECT_EQ(noticed.end.notices, std::vector<std::string>{"NOTICE:  note " + c.text});
    const std::string failing = "select nosuch_" + c.text + " from " + table + ";";
    const Ran failed = runWithEnd(raw_, failing);
    ASSERT_TRUE(failed.rows.isFailure());
    const PsqlRun psql = runPsqlFile(*server_, failing + "\n");
    EXPECT_EQ(psqlErrors(psql.err),
              std::vector<std::string>{trimmedEnd(failed.rows.failure().message)});
    // The raised error's text too, and a statement's failure leaves it readable.
    const Ran raised =
        runWithEnd(raw_, "do $$ begin raise exception 'bad %', '" + c.text + "'; end $$");
    ASSERT_TRUE(raised.rows.isFailure());
    EXPECT_NE(raised.rows.failure().message.find("ERROR:  bad " + c.text), std::string::npos)
        << raised.rows.failure().message;
    // Not sent: the table holds what it held.
    const Ran refused =
        runWithEnd(raw_, "insert into " + table + " values (2, '" + c.notInIt + "')");
    EXPECT_TRUE(refused.rows.isFailure());
    EXPECT_EQ(refused.end.unsent, Unsent::TextNotInEncoding);
    EXPECT_EQ(refused.end.setting, (SessionSetting{"client_encoding", c.encoding}));
    EXPECT_EQ(psqlLines(*server_, "select count(*) from " + table), std::vector<std::string>{"1"});
    runOk("reset client_encoding");
    runOk("drop table " + table);
  }
}

// A setting whose value the driver cannot read results in keeps a statement that may return
// rows (or whose text it cannot write) from being sent, as its end says; statements without
// rows still go, a SET that mends it among them, and the user's transaction is left as it was.
TEST_F(PgSessionReadingTest, AStatementWithRowsIsNotSentUnderASettingItsRowsCannotBeReadIn) {
  runOk("begin");
  runOk("set local client_encoding to 'EUC_TW'");
  for (const std::string& sql : {std::string("select 1"), std::string("select '\u00e9'")}) {
    const Ran refused = runWithEnd(raw_, sql);
    EXPECT_TRUE(refused.rows.isFailure()) << sql;
    EXPECT_EQ(refused.end.unsent, Unsent::SettingUnreadable) << sql;
    EXPECT_EQ(refused.end.setting, (SessionSetting{"client_encoding", "EUC_TW"})) << sql;
    EXPECT_EQ(refused.end.transaction, TransactionState::Open) << sql;
  }
  runOk("set local client_encoding to 'UTF8'");
  EXPECT_EQ(runOk("select 1").rows.size(), 1u);
  // A time with time zone is written by its zone's abbreviation outside ISO, which a TimeZone
  // with no rules the driver finds (daylight time by the database's default rule) cannot tell.
  runOk("set local datestyle = 'SQL, DMY'");
  runOk("set local timezone = 'XXX3YYY'");
  const Ran zoned = runWithEnd(raw_, "select now()");
  EXPECT_EQ(zoned.end.unsent, Unsent::SettingUnreadable);
  EXPECT_EQ(zoned.end.setting, (SessionSetting{"TimeZone", "XXX3YYY"}));
  runOk("set local datestyle = 'ISO'");
  EXPECT_EQ(runOk("select now()").rows.size(), 1u);
  runOk("commit");
}

// A statement that changes a setting while its rows come fails them where what was read of them
// depended on the value before (the order SQL dates were read by, the zone of an abbreviation);
// one whose values did not (ISO dates) reads on, as does the next statement in the new setting.
// And an abbreviation the zone had twice at that local time cannot tell the instant.
TEST_F(PgSessionReadingTest, ASettingChangedUnderTheRowsOrAnAbbreviationOfTwoInstantsFailsThem) {
  struct Case {
    std::string before;
    std::string sql;
    std::optional<SessionSetting> changed;
  };
  const Case cases[] = {
      {"set datestyle = 'SQL, MDY'",
       "select case when g = 3 then set_config('datestyle', 'SQL, DMY', false) end, "
       "date '2001-02-03' from generate_series(1, 5) g",
       SessionSetting{"DateStyle", "SQL, DMY"}},
      {"set datestyle = 'ISO, MDY'",
       "select case when g = 3 then set_config('datestyle', 'ISO, DMY', false) end, "
       "date '2001-02-03' from generate_series(1, 5) g",
       std::nullopt},
      {"set datestyle = 'German'",
       "select case when g = 3 then set_config('timezone', 'Asia/Tokyo', false) end, "
       "timestamptz '2001-02-03 04:05:06+00' from generate_series(1, 5) g",
       SessionSetting{"TimeZone", "Asia/Tokyo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    runOk("reset all");
    runOk(c.before);
    const Ran ran = runWithEnd(raw_, c.sql);
    EXPECT_EQ(ran.rows.isFailure(), c.changed.has_value());
    if (c.changed) {
      ASSERT_TRUE(ran.end.unreadValue.has_value());
      EXPECT_EQ(ran.end.unreadValue->why, UnreadValue::Why::SettingChanged);
      EXPECT_EQ(ran.end.unreadValue->setting, c.changed);
      EXPECT_TRUE(ran.end.ranToEnd);
    }
    const QueryRows after = runOk("select date '2001-02-03'");
    EXPECT_EQ(after.rows.at(0).at(0), (SqlValue{DateValue{2001, 2, 3}}));
  }
  // A function's own setting lasts while it runs: what it writes as text is in its style, and
  // the values the statement returns are in the session's, as in psql.
  runOk("reset all");
  runOk("set datestyle = 'SQL, DMY'");
  runOk(
      "create function pg_temp.styled() returns text language sql set datestyle = 'German' as "
      "$$ select date '2001-02-03'::text $$");
  const std::string styled = "select pg_temp.styled(), date '2001-02-03'";
  const QueryRows inside = runOk(styled);
  EXPECT_EQ(inside.rows.at(0), (Row{TextValue{"03.02.2001"}, SqlValue{DateValue{2001, 2, 3}}}));
  const PsqlRun psql = runPsqlFile(
      *server_,
      "set datestyle = 'SQL, DMY';\ncreate function pg_temp.styled() returns text language sql "
      "set datestyle = 'German' as $$ select date '2001-02-03'::text $$;\n" +
          styled + ";\n",
      {"-At"});
  EXPECT_EQ(psql.out, "03.02.2001|03/02/2001\n") << psql.err;
  runOk("reset all");
  runOk("set datestyle = 'SQL'");
  runOk("set timezone = 'Europe/Moscow'");
  const Ran twice = runWithEnd(raw_, "select timestamptz '2014-10-25 21:30:00+00' as back");
  ASSERT_TRUE(twice.end.unreadValue.has_value());
  EXPECT_EQ(twice.end.unreadValue->why, UnreadValue::Why::UnknownZone);
  EXPECT_EQ(twice.end.unreadValue->column, "back");
  EXPECT_EQ(twice.end.unreadValue->text, "10/26/2014 01:30:00 MSK");
  EXPECT_EQ(twice.end.unreadValue->setting, (SessionSetting{"TimeZone", "Europe/Moscow"}));
  // The hour after it reads.
  const QueryRows later = runOk("select timestamptz '2014-10-25 23:30:00+00'");
  EXPECT_EQ(showRow(later.rows.at(0)), "[TimestampValue 2014-10-25 23:30:00 UTC]");
}

}  // namespace
}  // namespace lumra::sql
