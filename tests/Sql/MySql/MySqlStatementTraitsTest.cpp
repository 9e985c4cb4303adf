// The traits of statement texts as the MariaDB ODBC driver treats them, and the driver failures
// the MySQL session rules read; checked against the driver itself in MySqlDriverTest and the
// route tests.
#include <gtest/gtest.h>

#include "Sql/MySql/MySqlCharsetRule.hpp"
#include "Sql/MySql/MySqlDriverText.hpp"
#include "Sql/MySql/MySqlRowLimit.hpp"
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
      // A block of sql_mode=ORACLE's, sent as text or split and prepared, read whole by neither.
      {"BEGIN NULL; SELECT 1; END", drops},
      {"begin <<l>> loop exit l; end loop; select 'b'; end;", drops},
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
// of the statement's: as a statement the driver prepares where one runs it as it stands, else in
// a compound statement, after which ROW_COUNT() is set as the statement alone sets it.
TEST(MySqlRowsRoadTest, RunsTheStatementAsItStandsUpToItsLastWord) {
  struct Case {
    std::string sql;
    std::string text;
    bool side = false;
    bool block = false;
  };
  const std::string values = "WITH `values road` AS (SELECT 1) ";
  for (const Case& c : {
           Case{"optimize table t;", "BEGIN NOT ATOMIC\noptimize table t\n;\nEND", false, true},
           Case{"/*!40101 repair table t */ # note",
                "BEGIN NOT ATOMIC\n/*!40101 repair table t */\n;\nEND", false, true},
           Case{" /* c */ values (1) -- the end\n ; ; ", " /* c */ " + values + "values (1)"},
           Case{"(values (1)) union (select 2)", values + "(values (1)) union (select 2)"},
           Case{"set statement max_statement_time=10 for select 3 as z",
                "/*!set statement max_statement_time=10 for*/ select 3 as z"},
           Case{"SET STATEMENT a = (1), b = 'x' FOR  (values (2))",
                "/*!SET STATEMENT a = (1), b = 'x' FOR*/  " + values + "(values (2))"},
           Case{"set statement a=1 for insert into t values (1) returning a",
                "/*!set statement a=1 for*/ insert into t values (1) returning a"},
           // Where the executable comment would not hold it, or the driver would not prepare what
           // it holds, the compound statement.
           Case{"set statement a = '*/' for select 1",
                "BEGIN NOT ATOMIC\nset statement a = '*/' for select 1\n;\nEND", false, true},
           Case{"set statement a = 1 /* c */ for select 1",
                "BEGIN NOT ATOMIC\nset statement a = 1 /* c */ for select 1\n;\nEND", false, true},
           Case{"set statement a=1 for optimize table t",
                "BEGIN NOT ATOMIC\nset statement a=1 for optimize table t\n;\nEND", false, true},
           Case{"set statement a=1 for execute s",
                "BEGIN NOT ATOMIC\nset statement a=1 for execute s\n;\nEND", false, true},
           Case{"help 'a;b'; -- x", "help 'a;b'\n;SELECT 1", true},
           Case{"begin select 1;\nend; -- x", "DECLARE begin select 1;\nend"},
       }) {
    const std::optional<RowsRoad> road = mysqlRowsRoad(c.sql);
    ASSERT_TRUE(road) << c.sql;
    EXPECT_EQ(road->text, c.text) << c.sql;
    EXPECT_EQ(road->sideAttributes.has_value(), c.side) << c.sql;
    EXPECT_EQ(road->ownResultSets, c.side ? 1u : 0u) << c.sql;
    EXPECT_EQ(road->afterRows, c.block ? "SHOW WARNINGS LIMIT 0" : "") << c.sql;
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

// The bodies of sql_mode=ORACLE are whole too, as the server reads them in that mode; in the
// default mode the server refuses each at its start, so that the same cut serves both modes.
TEST(MySqlStatementPiecesTest, KeepsTheBodiesOfOracleModeWhole) {
  using Pieces = std::vector<std::string>;
  const std::string package =
      "CREATE OR REPLACE PACKAGE pk AS PROCEDURE p1; FUNCTION f1(a INT) RETURN INT; END pk;";
  const std::string packageBody =
      "CREATE PACKAGE BODY pk IS v INT := 1; CURSOR c IS SELECT a FROM t WHERE a IS NOT NULL;\n"
      "  PROCEDURE p1 AS BEGIN SELECT v; END;\n"
      "  FUNCTION f1(a INT) RETURN INT AS x INT := CASE WHEN a > 0 THEN a END; BEGIN RETURN x; "
      "END f1;\n"
      "BEGIN v := 7; END pk;";
  const std::string routine =
      "create or replace function f(a int) return varchar(10) deterministic is\n"
      "  x int; e exception;\n"
      "begin\n"
      "  <<outer>> loop exit outer when a > 0; end loop outer;\n"
      "  while a > 0 loop a := a - 1; end loop;\n"
      "  for i in reverse 1..3 loop if i = 2 then null; elsif i = 1 then null; else exit; end if; "
      "end loop;\n"
      "  declare y int; begin y := 1; end;\n"
      "  return 'a;b';\n"
      "exception\n"
      "  when no_data_found then if a is null then return 'none'; end if;\n"
      "  when others then begin return 'x'; end;\n"
      "end f;";
  struct Case {
    std::string sql;
    Pieces pieces;
  };
  for (const Case& c : {
           // One statement: sent whole.
           Case{"CREATE PROCEDURE po1 AS BEGIN NULL; END;\n", {}},
           Case{"create procedure po2(a in out int) is begin a := 1; end po2;", {}},
           Case{"DECLARE a INT; BEGIN a := 1; SELECT a; END;", {}},
           Case{"BEGIN NULL; SELECT 1; END;", {}},
           // A block opened in an ELSIF branch ends before its IF does.
           Case{
               "CREATE PROCEDURE po3 AS BEGIN IF a THEN NULL; ELSIF b THEN IF c THEN NULL; END IF; "
               "END IF; END;",
               {}},
           Case{"DECLARE CONTINUE HANDLER FOR SQLEXCEPTION BEGIN SELECT 'h'; END; BEGIN SELECT 1; "
                "END",
                {}},
           Case{package, {}},
           Case{packageBody, {}},
           Case{routine, {}},
           // Several.
           Case{"create procedure p1 as begin null; end; create function f1 return int as begin "
                "return 1; end; call p1(); select f1()",
                {"create procedure p1 as begin null; end;",
                 " create function f1 return int as begin return 1; end;", " call p1();",
                 " select f1()"}},
           Case{package + "\n" + packageBody + "\ncall pk.p1();",
                {package, "\n" + packageBody, "\ncall pk.p1();"}},
           Case{"create trigger tr before insert on t for each row declare x int; begin x := 1; "
                ":new.a := x; end; insert into t values (1)",
                {"create trigger tr before insert on t for each row declare x int; begin x := 1; "
                 ":new.a := x; end;",
                 " insert into t values (1)"}},
           // The default mode's forms read as before: a transaction, a body of one statement, a
           // RETURNS type with its body's RETURN, handlers and blocks.
           Case{"BEGIN; insert into t values (1); COMMIT; BEGIN WORK; ROLLBACK",
                {"BEGIN;", " insert into t values (1);", " COMMIT;", " BEGIN WORK;", " ROLLBACK"}},
           Case{"create procedure q() select 1 as is_x; create function g() returns int return "
                "1; select 2",
                {"create procedure q() select 1 as is_x;",
                 " create function g() returns int return 1;", " select 2"}},
           // A package of the default sql_mode's, as MariaDB 11.4 reads it (10.11 refuses it
           // whole), its body's routines with their blocks.
           Case{"CREATE PACKAGE pkg FUNCTION f1() RETURNS INT; PROCEDURE p1(); END;\n", {}},
           Case{"CREATE PACKAGE pkg COMMENT 'x' FUNCTION f1() RETURNS INT; END; select 1",
                {"CREATE PACKAGE pkg COMMENT 'x' FUNCTION f1() RETURNS INT; END;", " select 1"}},
           Case{"create package body pkg function f1() returns int begin return 1; end; "
                "procedure p1() begin select 1; select 2; end; end; select 3",
                {"create package body pkg function f1() returns int begin return 1; end; "
                 "procedure p1() begin select 1; select 2; end; end;",
                 " select 3"}},
           Case{"create procedure r() begin declare x int; declare continue handler for "
                "sqlexception begin set x = 1; end; begin select x; end; end; select 3",
                {"create procedure r() begin declare x int; declare continue handler for "
                 "sqlexception begin set x = 1; end; begin select x; end; end;",
                 " select 3"}},
       }) {
    const std::vector<std::string_view> pieces = mysqlStatementPieces(c.sql);
    EXPECT_EQ(Pieces(pieces.begin(), pieces.end()), c.pieces) << c.sql;
  }
}

// Every form of SET NAMES and SET CHARACTER SET: the ones that keep utf8mb4 run (SET NAMES as the
// driver does not refuse it), the others are refused whole, whatever else the SET holds.
TEST(MySqlCharsetRuleTest, KeepsUtf8mb4AndRefusesEveryOtherCharacterSetWhole) {
  MySqlServer server{101119, true, true};
  MySqlServer latinDefault{101119, true, false};
  struct Case {
    std::string sql;
    bool runs;
    std::optional<std::string> driverText;
  };
  for (const Case& c : std::vector<Case>{
           {"set names utf8mb4", true, "set /*!names*/ utf8mb4"},
           {"SET NAMES 'utf8mb4' COLLATE 'utf8mb4_bin'", true,
            "SET /*!NAMES*/ 'utf8mb4' COLLATE "
            "'utf8mb4_bin'"},
           {"SET NAMES `UTF8MB4`, collation_connection=utf16le_general_ci", true,
            "SET /*!NAMES*/ `UTF8MB4`, collation_connection=utf16le_general_ci"},
           {"/* c */ SET\n  NAMES utf8mb4", true, "/* c */ SET\n  /*!NAMES*/ utf8mb4"},
           {"SET NAMES DEFAULT", true, "SET /*!NAMES*/ DEFAULT"},
           {"set character set utf8mb4", true, std::nullopt},
           {"SET CHARSET DEFAULT", true, std::nullopt},
           {"/*!40101 SET NAMES utf8mb4 */", true, std::nullopt},
           {"SET @a = 'latin1', @@session.sql_mode = concat(@@sql_mode, ',ANSI')", true,
            std::nullopt},
           {"set names latin1", false, std::nullopt},
           {"SET NAMES utf8", false, std::nullopt},
           {"SET NAMES binary COLLATE binary", false, std::nullopt},
           {"SET @a=1, NAMES latin1", false, std::nullopt},
           {"SET CHARACTER SET latin1", false, std::nullopt},
           {"SET CHARSET 'latin1'", false, std::nullopt},
           {"/*!40101 SET NAMES utf8 */", false, std::nullopt},
       }) {
    const std::optional<std::string> refusal = mysqlCharsetRefusal(c.sql, server);
    EXPECT_EQ(!refusal.has_value(), c.runs) << c.sql << ": " << refusal.value_or("");
    if (refusal) {
      EXPECT_TRUE(refusal->starts_with("Not run: SET ")) << *refusal;
      EXPECT_NE(refusal->find("Nothing of this statement ran."), std::string::npos) << *refusal;
    }
    if (c.runs) {
      EXPECT_EQ(mysqlDriverText(c.sql), c.driverText) << c.sql;
    }
  }
  // DEFAULT is the server's default, which may be another.
  EXPECT_TRUE(mysqlCharsetRefusal("SET NAMES DEFAULT", latinDefault).has_value());
  EXPECT_FALSE(mysqlCharsetRefusal("SET NAMES utf8mb4", latinDefault).has_value());
}

// The bodies the driver would prepare from a copy without their comments go with a DEFINER clause
// that it sends as written; EXPLAIN, SHOW and ANALYZE go without the session's cap.
TEST(MySqlDriverTextTest, SendsBodiesAsWrittenAndKeepsTheCapOffPlans) {
  const std::string body = " begin -- c1\n set @x = 1; # c2\n set @y = 2; /* c3 */ end";
  struct Case {
    std::string sql;
    std::optional<std::string> driverText;
  };
  for (const Case& c : std::vector<Case>{
           {"create trigger ta before insert on t for each row" + body,
            "create DEFINER=CURRENT_USER trigger ta before insert on t for each row" + body},
           {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO" + body,
            "CREATE DEFINER=CURRENT_USER EVENT e ON SCHEDULE EVERY 1 DAY DO" + body},
           {"create aggregate function f(x int) returns int" + body,
            "create DEFINER=CURRENT_USER aggregate function f(x int) returns int" + body},
           // Sent as written by the driver already, or a body of one statement.
           {"create procedure p()" + body, std::nullopt},
           {"create definer=current_user trigger ta before insert on t for each row" + body,
            std::nullopt},
           {"create trigger tb before insert on t for each row set @x = 1", std::nullopt},
           // No road: OR REPLACE must come before DEFINER, and the driver blanks it.
           {"create or replace trigger tc before insert on t for each row" + body, std::nullopt},
       }) {
    EXPECT_EQ(mysqlDriverText(c.sql), c.driverText) << c.sql;
  }
  const MySqlServer maria{101119, true, true};
  const std::string uncapped = "/*M!100102 SET STATEMENT sql_select_limit=DEFAULT FOR*/ ";
  for (const std::string sql : {"explain select distinct a from t", "DESC t", "show tables",
                                "analyze select * from t", "describe select 1"}) {
    EXPECT_EQ(mysqlUncappedText(sql, maria), uncapped + sql) << sql;
  }
  for (const std::string sql : {"select 1", "show binlog events", "/*!explain select 1*/"}) {
    EXPECT_EQ(mysqlUncappedText(sql, maria), std::nullopt) << sql;
  }
  EXPECT_EQ(mysqlUncappedText("explain select 1", MySqlServer{80036, false, true}), std::nullopt);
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
  // What the server refuses of the text in place of a statement with a parameter marker.
  const std::string syntax =
      "You have an error in your SQL syntax; check the manual that corresponds to your MariaDB "
      "server version for the right syntax to use near ";
  const std::string longRest(90, 'x');
  struct Refusal {
    std::string sql;
    odbc::OdbcErrorValue error;
    std::optional<std::string> text;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {"select ??", driverError("42000", 1064, tags + syntax + "'?' at line 1"),
            "SELECT 0 ??"},
           // Its lines and end as the driver sends it, without the blanks around it and its
           // semicolon.
           {"\n  select 1,\n  ?? ;\n", driverError("42000", 1064, tags + syntax + "'?' at line 2"),
            "SELECT 0\n ??"},
           {"select 1,\n\n  ?? -- c",
            driverError("42000", 1064, tags + syntax + "'? -- c' at line 3"),
            "SELECT 0\n\n ?? -- c"},
           {"select ? as marker", driverError("07002", 0, tags + "COUNT field incorrect"),
            "SELECT 0 ? as marker"},
           {"select 1 from ?", driverError("42000", 1064, tags + syntax + "'?' at line 1"),
            "SELECT 0 ?"},
           {"select ? from " + longRest + " ?",
            driverError("42000", 1064, tags + syntax + "'?' at line 1"),
            "SELECT 0 ? from " + longRest + " ?"},
           {"select '?', /*! ? */ 1",
            driverError("42000", 1064, tags + syntax + "'? */ 1' at line 1"), "SELECT 0 ? */ 1"},
           // Refused before its marker, as plain text too; or not by the server's parser.
           {"selec ?", driverError("42000", 1064, tags + syntax + "'selec ?' at line 1"),
            std::nullopt},
           {"select " + longRest + " ??",
            driverError("42000", 1064,
                        tags + syntax + "'" + longRest.substr(0, 77) + "...' at line 1"),
            std::nullopt},
           {"select a from t where ? ",
            driverError("42S02", 1146, tags + "Table 't' doesn't exist"), "SELECT 0 ?"},
           {"select ?", driverError("HY000", 2013, tags + "Lost connection to server during query"),
            std::nullopt},
           {"select 1", driverError("42000", 1064, tags + syntax + "'' at line 1"), std::nullopt},
           {"select ??", driverError("42000", 1064, tags + "Syntaxfehler bei '?' in Zeile 1"),
            std::nullopt},
       }) {
    EXPECT_EQ(rules.plainTextRefusal(r.sql, r.error), r.text) << r.sql;
  }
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
