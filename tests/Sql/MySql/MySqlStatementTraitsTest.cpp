// The traits of statement texts as the MariaDB ODBC driver treats them, and the driver failures
// the MySQL session rules read; checked against the driver itself in MySqlDriverTest and the
// route tests.
#include <gtest/gtest.h>

#include "Sql/MySql/MySqlRowsRoad.hpp"
#include "Sql/MySql/MySqlSessionRules.hpp"
#include "Sql/MySql/MySqlStatementPieces.hpp"
#include "Sql/MySql/MySqlStatementTraits.hpp"

namespace lumra::sql {
namespace {

TEST(MySqlStatementTraitsTest, ReadsWhatTheDriverDoesWithAText) {
  struct Case {
    std::string sql;
    StatementTraits traits;
  };
  const StatementTraits none;
  const StatementTraits drops{true, false, false};
  const StatementTraits leaves{false, true, false};
  const StatementTraits caps{false, false, true};
  const StatementTraits textOnly{false, false, false, true};
  const std::vector<Case> cases{
      // Prepared by the driver, their rows read whole.
      {"select 1", none},
      {"  /* a comment */ SELECT 1", none},
      {"(select 1) union (select 2)", none},
      {"((select 1))", none},
      {"WITH t AS (SELECT 1) SELECT * FROM t", none},
      {"show warnings", none},
      {"desc t1", none},
      {"DESCRIBE t1", none},
      {"explain select 1", none},
      {"call p()", none},
      {"check table t1", none},
      {"checksum table t1", none},
      {"analyze table t1", none},
      {"execute immediate 'select 6'", textOnly},
      {"EXECUTE s", textOnly},
      {"prepare s2 from 'execute s1'", none},
      {"insert into t values (1) returning a", none},
      {"DELETE FROM t RETURNING a", none},
      // Plain text without rows.
      {"insert into t values (1)", none},
      {"update t set a = 1", none},
      {"set @a = (select 1)", none},
      {"handler t1 open", none},
      {"handler t1 close", none},
      {"load data infile 'x' into table t", none},
      {"xa start 'x'", none},
      {"set statement max_statement_time=10 for insert into t values (1)", none},
      {"set statement a = (select 1 for update), b = 'for' for update t set a = 1", none},
      {"prepare s from 'select 1'", none},
      {"/*!40101 SET @x = 1 */", none},
      // Plain text whose rows the driver drops.
      {"optimize table t1", drops},
      {"/* c */ OPTIMIZE TABLE t1;", drops},
      {"repair table t1", drops},
      {"help 'select'", drops},
      {"values (1), (2)", drops},
      {"(values (1))", drops},
      {"((values (1)) union (select 2))", drops},
      {"cache index t1 in default", drops},
      {"load index into cache t1", drops},
      {"handler t1 read first", drops},
      {"HANDLER t1 READ `PRIMARY` NEXT", drops},
      {"xa recover", drops},
      {"set statement max_statement_time=10 for select 3 as z", drops},
      {"SET STATEMENT a = 1, b = (2) FOR desc t1", drops},
      {"set statement max_statement_time=10 for call p()", drops},
      {"set statement a=1 for insert into t values (1) returning a", drops},
      {"set statement a=1 for set statement b=2 for select 1", drops},
      {"/*!40101 select 5 */", drops},
      {"/*M!100100 SHOW TABLES */", drops},
      {"/*!40101 insert into t values (1) returning a */", drops},
      // Texts the driver splits itself.
      {"if 1 then select 1; end if", leaves},
      {"while 0 do select 1; end while", leaves},
      {"select 1; select @ v", leaves},
      {"create procedure p() begin select 1; select 2; end", leaves},
      {"begin not atomic select 1; select 2; end", none},
      {"select ';'", none},
      {"select 1;  -- the end", none},
      // Sets of the session's row cap.
      {"set sql_select_limit = 5", caps},
      {"SET SESSION SQL_SELECT_LIMIT = DEFAULT", caps},
      {"set @@session.sql_select_limit=5", caps},
      {"set @@sql_select_limit := 7, @a = 1", caps},
      {"set @@session.`sql_select_limit` = 5", caps},
      {"set statement sql_select_limit = 5 for update t set a = 1", none},
      {"select @@sql_select_limit", none},
  };
  for (const auto& [sql, marker] : std::vector<std::pair<std::string, bool>>{
           {"select ? as marker", true},
           {"insert into t values (1, ?)", true},
           {"select '?', `?`, \"?\" /* ? */ -- ?", false},
           {"select 1", false},
       }) {
    EXPECT_EQ(mysqlStatementTraits(sql).holdsParameterMarker, marker) << sql;
  }
  // Sent as plain text, the driver reading only the server's first answer.
  for (const auto& [sql, text] : std::vector<std::pair<std::string, bool>>{
           {"select 1", false},
           {"((select 1))", false},
           {"call p()", false},
           {"insert into t values (1) returning a", false},
           {"if 1 then select 1; end if", false},
           {"insert into t values (1)", true},
           {"set @a = 1", true},
           {"optimize table t", true},
           {"(values (1))", true},
           {"/*!40101 SET @x = 1 */", true},
       }) {
    EXPECT_EQ(mysqlStatementTraits(sql).sentAsText, text) << sql;
  }
  for (const Case& c : cases) {
    const StatementTraits traits = mysqlStatementTraits(c.sql);
    EXPECT_EQ(traits.dropsRows, c.traits.dropsRows) << c.sql;
    EXPECT_EQ(traits.furtherResultsUntilStatus, c.traits.furtherResultsUntilStatus) << c.sql;
    EXPECT_EQ(traits.setsRowCap, c.traits.setsRowCap) << c.sql;
    EXPECT_EQ(traits.preparedAgainstTheServer, c.traits.preparedAgainstTheServer) << c.sql;
  }
}

// An executable comment gives rows only when the server runs it: when the version it names (six
// digits, or else five) is not above the server's, and on MariaDB none of MySQL 5.7 or later;
// digits fewer than five are the comment's code (the server refuses "1 VALUES (7)").
TEST(MySqlStatementTraitsTest, AnExecutableCommentCountsOnlyOnTheServersItNames) {
  const MySqlServer server = *mysqlServerOf("10.11.19-MariaDB-0+deb12u1");
  EXPECT_EQ(server, (MySqlServer{101119, true}));
  EXPECT_EQ(mysqlServerOf("8.0.36"), (MySqlServer{80036, false}));
  for (std::string_view text : {"", "MariaDB", "10", "10.11", "10.x.1", ".1.2"}) {
    EXPECT_EQ(mysqlServerOf(text), std::nullopt) << text;
  }
  for (const auto& [sql, drops] : std::vector<std::pair<std::string, bool>>{
           {"/*!999999 VALUES (7) */", false},
           {"/*M!999999 VALUES (7) */", false},
           {"/*!101120 VALUES (7) */", false},
           {"/*!101119 VALUES (7) */", true},
           {"/*!50000 VALUES (7) */", true},
           {"/*M!100000 VALUES (7) */", true},
           {"/*!99999 VALUES (7) */", false},
           {"/*!50700 VALUES (7) */", false},
           {"/*!50699 VALUES (7) */", true},
           {"/*!10111 VALUES (7) */", true},
           {"/*!1 VALUES (7) */", false},
           {"/*!1011190 VALUES (7) */", false},
           {"/*!VALUES (7) */", true},
           {"/*!999999 SET STATEMENT max_statement_time=1 FOR */ VALUES (7)", true},
       }) {
    EXPECT_EQ(mysqlStatementTraits(sql, server).dropsRows, drops) << sql;
  }
  EXPECT_TRUE(mysqlStatementTraits("/*!999999 VALUES (7) */").dropsRows) << "any server";
  EXPECT_TRUE(mysqlStatementTraits("/*!50700 VALUES (7) */", {80036, false}).dropsRows) << "MySQL";
  EXPECT_FALSE(mysqlStatementTraits("/*!999999 SET sql_select_limit = 5 */", server).setsRowCap);
}

// The road's text holds the statement up to its last word, whatever follows it, and nothing else
// of the statement's.
TEST(MySqlRowsRoadTest, WrapsTheStatementUpToItsLastWord) {
  struct Case {
    std::string sql;
    std::string text;
    bool side;
  };
  for (const Case& c : {
           Case{"optimize table t;", "BEGIN NOT ATOMIC\noptimize table t\n;\nEND", false},
           Case{" /* c */ values (1) -- the end\n ; ; ",
                "BEGIN NOT ATOMIC\n /* c */ values (1)\n;\nEND", false},
           Case{"/*!40101 repair table t */ # note",
                "BEGIN NOT ATOMIC\n/*!40101 repair table t */\n;\nEND", false},
           Case{"help 'a;b'; -- x", "help 'a;b'\n;SELECT 1", true},
       }) {
    const std::optional<RowsRoad> road = mysqlRowsRoad(c.sql);
    ASSERT_TRUE(road) << c.sql;
    EXPECT_EQ(road->text, c.text) << c.sql;
    EXPECT_EQ(road->sideAttributes.has_value(), c.side) << c.sql;
    EXPECT_EQ(road->ownResultSets, c.side ? 1u : 0u) << c.sql;
  }
  EXPECT_FALSE(mysqlRowsRoad(" ; -- nothing"));
}

// A text sent whole is cut as the server runs it: at semicolons outside compound statements.
TEST(MySqlStatementPiecesTest, CutsWhereTheServerEndsAStatement) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    std::string sql;
    Pieces pieces;
  };
  for (const Case& c : {
           Case{"select 1;", {}}, Case{"select 1; -- note", {}},
           Case{"if 1 then select 1; select 2; end if", {}},
           Case{"drop table if exists m; create table m (a int)",
                {"drop table if exists m;", " create table m (a int)"}},
           Case{"create procedure p() begin select 1; select 2; end; call p();; select ';'",
                {"create procedure p() begin select 1; select 2; end;", " call p();",
                 " select ';'"}},
           Case{"select 1; select @ v", {"select 1;", " select @ v"}},
           Case{"select 1; select 'open", {}},  // the lexer stops: the text goes whole
       }) {
    EXPECT_EQ(mysqlStatementPieces(c.sql), c.pieces) << c.sql;
  }
}

odbc::OdbcErrorValue driverError(std::string state, std::int64_t native, std::string message) {
  return odbc::OdbcSystemError{
      {odbc::OdbcRoutine::SQLExecute, -1, {{std::move(state), native, std::move(message)}}}};
}

TEST(MySqlSessionRulesTest, ReadsTheDriversFailures) {
  const OdbcSessionRules rules = mysqlSessionRules();
  const std::string tags = "[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]";
  struct Case {
    odbc::OdbcErrorValue error;
    bool endsSession;
    std::optional<std::string> explained;
    StatementTraits traits = {};  // of the statement that failed
  };
  StatementTraits prepared;
  prepared.preparedAgainstTheServer = true;
  const std::string notInPreparedProtocol =
      "This command is not supported in the prepared statement protocol yet";
  const std::vector<Case> cases{
      {driverError("00000", 0, tags), true, std::nullopt},
      {odbc::OdbcSystemError{{odbc::OdbcRoutine::SQLExecute, -1, {}}}, true, std::nullopt},
      {driverError("HY000", 2027, tags + "Received malformed packet"), true, std::nullopt},
      {driverError("HY000", 2014, tags + "Commands out of sync"), true, std::nullopt},
      {driverError("HY000", 2013, tags + "Lost connection to server during query"), true,
       std::nullopt},
      {driverError("HY000", 2006, tags + "MySQL server has gone away"), true, std::nullopt},
      {driverError("HY000", 2055,
                   tags + "Lost connection to server at 'reading initial "
                          "communication packet'"),
       true, std::nullopt},
      {driverError("42S02", 1146, tags + "Table 't' doesn't exist"), false, std::nullopt},
      {driverError("07002", 0, tags + "COUNT field incorrect"), false,
       "ERROR 0: COUNT field incorrect" + std::string(kParameterMarkerNote)},
      {driverError("HY000", 0, tags + "SQL command SET NAMES is not allowed"), false,
       std::string(kSetNamesMessage)},
      // EXECUTE, which the driver prepared; a PREPARE of an EXECUTE, which the server refused.
      {driverError("HY000", 1295, tags + notInPreparedProtocol), false,
       "ERROR 1295: " + notInPreparedProtocol + std::string(kPreparedProtocolNote), prepared},
      {driverError("HY000", 1295, tags + notInPreparedProtocol), false, std::nullopt},
      {driverError("HY000", 1461,
                   tags + "Can't create more than max_prepared_stmt_count statements (current "
                          "value: 0)"),
       false,
       "ERROR 1461: Can't create more than max_prepared_stmt_count statements (current value: 0)" +
           std::string(kNoPreparedStatementNote)},
      {odbc::ConnectionInUse{}, false, std::nullopt},
  };
  EXPECT_EQ(rules.roadFailure(driverError("0A000", 1314,
                                          tags + "HELP is not allowed in stored "
                                                 "procedures")),
            RoadFailure::Refused);
  EXPECT_EQ(rules.roadFailure(driverError("42000", 1064, tags + "You have an error")),
            RoadFailure::Unread);
  EXPECT_EQ(rules.roadFailure(driverError("42S02", 1146, tags + "Table 't' doesn't exist")),
            RoadFailure::OfTheStatement);
  for (const Case& c : cases) {
    const std::string shown = odbc::displayOdbcError(c.error);
    EXPECT_EQ(rules.endsSession(c.error), c.endsSession) << shown;
    EXPECT_EQ(rules.explain(c.error, c.traits), c.explained) << shown;
    // Out of prepared statements alone, the session still answers.
    EXPECT_EQ(rules.answers(c.error), shown.find("1461") != std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace lumra::sql
