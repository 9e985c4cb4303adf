// Scripts whose statements hold semicolons, run through the lumra executable against the test
// servers as the databases' own clients run them: the run, the lexSql route and `lumra lex` give
// the same statements, each runs as a whole, and the tables hold afterwards what the script
// meant. A script split at a body's semicolon would run the body's DELETE on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Client/Routes/RunRouteFixture.hpp"
#include "Run/DatasetTexts.hpp"
#include "TestSupport/MariaDbClient.hpp"
#include "TestSupport/MariaDbInfo.hpp"

namespace lumra::client::runtest {
namespace {

const std::string kLexLine(80, '-');
const std::string kLexEnd = std::string(80, '=') + "\n";

// Whether a statement's text holds more than white space, as every piece of the scripts below
// that a run drops (what lies before a DELIMITER line or after the last semicolon) holds.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The statements `lumra lex <kind>` prints for sql, blank ones left out, and the part it could
// not split last after a "|".
std::vector<std::string> lexModeStatements(const std::string& kind, const std::string& sql) {
  testsupport::ChildProcess lex(testsupport::lumraExecutable(), {"lex", kind}, sql);
  EXPECT_EQ(lex.waitForExit(), 0) << lex.err();
  std::string out = lex.out();
  EXPECT_TRUE(out.ends_with(kLexEnd)) << out;
  out.resize(out.size() - std::min(out.size(), kLexEnd.size()));
  std::vector<std::string> statements;
  const std::string banner = "-- Failed to Lex ";
  std::size_t at = 0;
  while (at < out.size()) {
    const bool failed = out.compare(at, banner.size(), banner) == 0;
    const std::size_t start = at + kLexLine.size() + 1;
    std::size_t next =
        std::min(out.find("\n" + kLexLine + "\n", start - 1), out.find("\n" + banner, start - 1));
    next = next == std::string::npos ? out.size() : next + 1;
    const std::string text = out.substr(start, next - start - 1);
    if (failed) {
      statements.push_back("|" + text);
    } else if (!blank(text)) {
      statements.push_back(text);
    }
    at = next;
  }
  return statements;
}

// A lumra executable connected to a database, through which scripts are run and split.
class ScriptRoutes {
 public:
  explicit ScriptRoutes(std::uint16_t port) : port_(port) {}

  // The statements the lexSql route answers for sql, blank ones left out, the unrecognised part
  // last after a "|".
  std::vector<std::string> lexSql(const std::string& sql) const {
    const auto answer =
        sendHttp(port_, "POST", "/client/lexSql", {}, support::writeJson(JsonObject{{"sql", sql}}));
    EXPECT_EQ(answer.status, 200) << answer.body;
    const Json lexed = support::parseJson(answer.body);
    std::vector<std::string> out;
    if (const auto* list = member(lexed, "statements").asArray()) {
      for (const Json& statement : *list) {
        const std::string text = testsupport::text(member(statement, "sql"));
        if (!blank(text)) out.push_back(text);
      }
    }
    const Json& rest = member(lexed, "unrecognized");
    if (!rest.isNull()) out.push_back("|" + testsupport::text(member(rest, "sql")));
    return out;
  }

  // Runs sql to its end: the run's statements and each one's dataset.
  struct Ran {
    std::vector<std::string> statements;
    std::vector<Json> datasets;
  };
  Ran run(const std::string& sql) const {
    const auto started = sendHttp(
        port_, "POST", "/client/run", {},
        support::writeJson(JsonObject{{"q", sql}, {"queryId", kQueryId}, {"userId", kUserId}}));
    EXPECT_EQ(started.status, 200) << started.body;
    const std::string id = testsupport::text(member(support::parseJson(started.body), "id"));
    const auto until = Clock::now() + 60s;
    Json record = get("/client/run/" + id);
    while (!done(record) && Clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      record = get("/client/run/" + id);
    }
    EXPECT_TRUE(done(record)) << support::writeJson(record);
    Ran ran;
    for (const Json& statement : list(record)) {
      ran.statements.push_back(testsupport::text(member(statement, "text")));
      ran.datasets.push_back(
          get("/client/dataset/" + testsupport::text(member(statement, "datasetId"))));
    }
    return ran;
  }

  // The rows of a dataset's first page, in order, as JSON.
  std::string rows(const Json& dataset) const {
    const std::string schema = urlEncode(support::writeJson(member(dataset, "schema")));
    return support::writeJson(
        member(get("/client/dataset/" + testsupport::text(member(dataset, "id")) +
                   "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=100&offset=0"
                   "&totalNumRows=100&schema=" +
                   schema),
               "rows"));
  }

 private:
  Json get(const std::string& target) const {
    const auto answer = sendHttp(port_, "GET", target);
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return support::parseJson(answer.body);
  }
  static const support::JsonArray& list(const Json& run) {
    static const support::JsonArray none;
    const auto* statements = member(run, "statements").asArray();
    return statements ? *statements : none;
  }
  static bool done(const Json& run) {
    for (const Json& statement : list(run)) {
      if (testsupport::text(member(member(statement, "statementState"), "type")) != "done") {
        return false;
      }
    }
    return true;
  }

  std::uint16_t port_;
};

// What a script's run should come to: its statements (as the run lists them, the lexSql route
// answers them and `lumra lex` prints them; the rest where the split stopped after a "|", which
// the run has as its last statement), then per statement its state and, for those with a result,
// its rows ("" for none looked at) or the start of its message.
struct Expected {
  std::vector<std::string> statements;
  std::vector<std::string> outcomes;  // "success <rows>" or "error <message start>"
};

// Runs sql and checks it against expected; lexModeKind is the `lumra lex` word, empty where lex
// mode cannot know the session (one that starts with standard_conforming_strings off).
void expectScript(const ScriptRoutes& routes, const std::string& lexModeKind,
                  const std::string& sql, const Expected& expected) {
  EXPECT_EQ(routes.lexSql(sql), expected.statements) << sql;
  if (!lexModeKind.empty()) {
    EXPECT_EQ(lexModeStatements(lexModeKind, sql), expected.statements);
  }
  const ScriptRoutes::Ran ran = routes.run(sql);
  std::vector<std::string> runStatements = expected.statements;
  if (!runStatements.empty() && runStatements.back().starts_with("|")) {
    runStatements.back().erase(0, 1);
  }
  ASSERT_EQ(ran.statements, runStatements) << sql;
  ASSERT_EQ(ran.datasets.size(), expected.outcomes.size()) << sql;
  for (std::size_t i = 0; i < ran.datasets.size(); ++i) {
    const Json& dataset = ran.datasets[i];
    const std::string state = testsupport::text(member(dataset, "state"));
    const std::string& outcome = expected.outcomes[i];
    if (outcome.starts_with("error ")) {
      EXPECT_EQ(state, "error") << ran.statements[i] << support::writeJson(dataset);
      const Json& message = member(dataset, "message");
      const std::string text = message.isNull() ? "" : testsupport::text(message);
      EXPECT_TRUE(text.starts_with(outcome.substr(6))) << ran.statements[i] << ": " << text;
      continue;
    }
    EXPECT_EQ(state, "success") << ran.statements[i] << support::writeJson(dataset);
    const std::string rows = outcome.substr(std::min(outcome.size(), std::size_t{8}));
    if (!rows.empty() && state == "success") {
      EXPECT_EQ(routes.rows(dataset), rows) << ran.statements[i];
    }
  }
}

// The fixture's role gets a schema of its own, where its scripts create what they like.
class PostgresScriptTest : public RunRouteTest {
 protected:
  void SetUp() override {
    RunRouteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    exec("CREATE SCHEMA " + role_ + " AUTHORIZATION " + role_);
    connect();
  }
  void TearDown() override {
    if (admin_ && !role_.empty()) {
      process_.reset();
      exec("DROP SCHEMA IF EXISTS " + role_ + " CASCADE");
    }
    RunRouteTest::TearDown();
  }
  // The values of a column of a table of the role's schema, in order, as "a,b,c".
  std::string values(const std::string& table) {
    return exec("SELECT coalesce(string_agg(v::text, ',' ORDER BY v), '') FROM " + role_ + "." +
                table);
  }
};

// A routine's BEGIN ATOMIC body is one statement, whose DELETE does not run (the server refuses
// this one, whose last statement is no SELECT, as a whole); a rule's action list too; a $$ body
// is as it always was; a transaction's statements are their own.
TEST_F(PostgresScriptTest, RoutineBodiesAndRuleActionsRunWhole) {
  const ScriptRoutes routes(port_);
  expectScript(routes, "DBPostgres",
               "create table keep(v int); insert into keep values (1),(2); create function f() "
               "returns int language sql begin atomic select 1; delete from keep; end; select "
               "count(*) as n from keep",
               {{"create table keep(v int);", " insert into keep values (1),(2);",
                 " create function f() returns int language sql begin atomic select 1; delete "
                 "from keep; end;",
                 " select count(*) as n from keep"},
                {"success ", "success ", "error ERROR:  return type mismatch", "success [[2]]"}});
  EXPECT_EQ(values("keep"), "1,2");

  expectScript(
      routes, "DBPostgres",
      "create table ruled(v int); create table logged(v int);\n"
      "create rule r as on insert to ruled do instead (insert into logged values (new.v); "
      "insert into logged values (new.v * 10));\n"
      "insert into ruled values (3);\n"
      "create function g() returns int as $$ begin delete from logged; return 7; end; $$ "
      "language plpgsql;\n"
      "create function f() returns int language sql begin atomic insert into logged values "
      "(0); select case when true then 1 end; end;\n"
      "begin; insert into keep values (3); commit; select f() as one",
      {{"create table ruled(v int);", " create table logged(v int);",
        "\ncreate rule r as on insert to ruled do instead (insert into logged values (new.v); "
        "insert into logged values (new.v * 10));",
        "\ninsert into ruled values (3);",
        "\ncreate function g() returns int as $$ begin delete from logged; return 7; end; $$ "
        "language plpgsql;",
        "\ncreate function f() returns int language sql begin atomic insert into logged values "
        "(0); select case when true then 1 end; end;",
        "\nbegin;", " insert into keep values (3);", " commit;", " select f() as one"},
       {"success ", "success ", "success ", "success ", "success ", "success ", "success ",
        "success ", "success ", "success [[1]]"}});
  EXPECT_EQ(values("ruled"), "");
  EXPECT_EQ(values("logged"), "0,3,30");
  EXPECT_EQ(values("keep"), "1,2,3");
}

// Each statement is lexed as the statements before it leave standard_conforming_strings, from
// the session's own value: with it off, 'a\'; delete ...; --' is one string.
TEST_F(PostgresScriptTest, StatementsAreLexedAsTheSessionReadsQuotedStrings) {
  const ScriptRoutes routes(port_);
  expectScript(
      routes, "DBPostgres",
      "create table keep(v int); insert into keep values (1),(2);\n"
      "select 1 as first; set standard_conforming_strings = off; select 'a\\'b' as x; "
      "select 2 as last",
      {{"create table keep(v int);", " insert into keep values (1),(2);", "\nselect 1 as first;",
        " set standard_conforming_strings = off;", " select 'a\\'b' as x;", " select 2 as last"},
       {"success ", "success ", "success [[1]]", "success ", R"(success [["a'b"]])",
        "success [[2]]"}});

  // A session that starts with it off (the role's own setting) splits that way from its start,
  // in a new connection; lex mode has no session to ask.
  exec("ALTER ROLE " + role_ + " SET standard_conforming_strings = off");
  connect();
  expectScript(routes, "",
               "select 'a\\'; delete from keep; --' as x; select count(*) as n from keep",
               {{"select 'a\\'; delete from keep; --' as x;", " select count(*) as n from keep"},
                {R"(success [["a'; delete from keep; --"]])", "success [[2]]"}});

  // A SET the server refuses (its transaction has failed) leaves the setting off where the
  // split took it to be on: the statements cut under that reading are not sent, so the DELETE
  // that the server would have read inside a string stays unsent too.
  expectScript(routes, "",
               "begin; select 1/0; set standard_conforming_strings = on; commit;\n"
               "select 'a\\'; delete from keep; select '' as x",
               {{"begin;", " select 1/0;", " set standard_conforming_strings = on;", " commit;",
                 "\nselect 'a\\';", " delete from keep;", " select '' as x"},
                {"success ", "error ERROR:  division by zero",
                 "error ERROR:  current transaction is aborted", "success ",
                 "error Not run: the script was split with standard_conforming_strings on",
                 "error Not run: the script was split with standard_conforming_strings on",
                 "error Not run: the script was split with standard_conforming_strings on"}});
  EXPECT_EQ(values("keep"), "1,2");
}

// Empty statements are no statements, for the run and the lexSql route alike, and a script of
// nothing else sends nothing that fails.
void expectEmptyStatementsSendNothing(const ScriptRoutes& routes, const std::string& lexModeKind) {
  expectScript(routes, lexModeKind, "select 1 as a;;select 2 as b",
               {{"select 1 as a;", "select 2 as b"}, {"success [[1]]", "success [[2]]"}});
  for (const std::string vacuous : {"   ;  ; -- c", ";;", "/* a */ ; -- b\n"}) {
    expectScript(routes, lexModeKind, vacuous, {{vacuous}, {"success "}});
    const ScriptRoutes::Ran ran = routes.run(vacuous);
    const Json& dataset = ran.datasets.at(0);
    EXPECT_EQ(member(dataset, "rowCount"), Json(0)) << vacuous;
    EXPECT_EQ(support::writeJson(member(dataset, "notices")),
              R"(["Nothing was sent: the text holds only white space, comments and semicolons."])")
        << vacuous;
  }
}

// What psql does with sql, read from its standard input as a script, with the role's password.
std::string psql(const testsupport::PostgresServer& server, const std::string& role,
                 const std::string& password, const std::string& sql) {
  testsupport::ChildProcess client("/usr/bin/env",
                                   {"PGPASSWORD=" + password, "psql", "-X", "-q", "-h", server.host,
                                    "-p", server.port, "-U", role, "-d", server.database},
                                   sql);
  EXPECT_TRUE(client.waitForExit()) << client.err();
  return client.err();
}

// A text the lexer stops in: the statements before that point run, as psql runs them, and the
// rest goes as one last statement, which the server refuses as its own. Where the split stops at
// a backslash (a psql command, which only psql carries out), the rest goes the same way.
TEST_F(PostgresScriptTest, StatementsBeforeWhereTheSplitStopsRunAsPsqlRunsThem) {
  const ScriptRoutes routes(port_);
  const std::string unclosed =
      "create table keep(v int); insert into keep values (1);\nselect 2; select 'unclosed";
  expectScript(routes, "DBPostgres", unclosed,
               {{"create table keep(v int);", " insert into keep values (1);", "\nselect 2;",
                 "| select 'unclosed"},
                {"success ", "success ", "success [[2]]",
                 "error ERROR:  unterminated quoted string at or near \"'unclosed\""}});
  EXPECT_EQ(values("keep"), "1");
  // psql, reading the same script into another table, leaves the same and says the same.
  const std::string byPsql =
      psql(*server_, role_, password_, std::regex_replace(unclosed, std::regex("keep"), "kept"));
  EXPECT_NE(byPsql.find("unterminated quoted string at or near \"'unclosed\""), std::string::npos)
      << byPsql;
  EXPECT_EQ(values("kept"), "1");

  expectScript(routes, "DBPostgres",
               "insert into keep values (2);\n\\echo hi\ninsert into keep values (3);",
               {{"insert into keep values (2);", "|\n\\echo hi\ninsert into keep values (3);"},
                {"success ", "error ERROR:  syntax error at or near \"\\\""}});
  EXPECT_EQ(values("keep"), "1,2");
}

TEST_F(PostgresScriptTest, EmptyStatementsSendNothing) {
  expectEmptyStatementsSendNothing(ScriptRoutes(port_), "DBPostgres");
}

// A lumra executable connected to the MariaDB test server.
class MySqlScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* driver = std::getenv("LUMRA_TEST_ODBC_MARIADB_DRIVER");
    if (driver == nullptr || std::getenv("LUMRA_TEST_MYSQL_HOST") == nullptr) {
      LUMRA_COMPONENT_ABSENT(
          "no MariaDB test server or ODBC driver: LUMRA_TEST_MYSQL_* or "
          "LUMRA_TEST_ODBC_MARIADB_DRIVER unset");
    }
    prefix_ = "lumra_split_" + std::to_string(::getpid()) + "_";
    dir_ = fs::temp_directory_path() / ("lumra-" + prefix_ + "test");
    fs::create_directories(dir_ / "static");
    process_ = std::make_unique<testsupport::ChildProcess>(
        "/usr/bin/env",
        std::vector<std::string>{"LUMRA_MYSQL_ODBC_DRIVER=" + std::string(driver),
                                 testsupport::lumraExecutable(), "--port", "0", "--appDir",
                                 (dir_ / "app").string(), "--cacheDir", (dir_ / "cache").string(),
                                 "--staticRoot", (dir_ / "static").string(), "--serverUrl",
                                 "http://127.0.0.1:1"});
    const auto line = process_->waitForLine("port: ");
    ASSERT_TRUE(line) << "no port line; stderr: " << process_->err();
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
    const auto opened = sendHttp(
        port_, "POST", "/client/connection", {},
        support::writeJson(JsonObject{{"id", kConnectionId},
                                      {"info", testsupport::mariaDbConnectionInfo("split")}}));
    ASSERT_EQ(opened.status, 200) << opened.body;
  }
  void TearDown() override {
    if (port_ != 0) {
      ScriptRoutes(port_).run("drop table if exists " + prefix_ + "o; drop procedure if exists " +
                              prefix_ + "p; drop procedure if exists " + prefix_ +
                              "fill; drop procedure if exists " + prefix_ + "q");
    }
    process_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // sql with every "@" replaced by the test's prefix, so names are the test's own.
  std::string named(std::string sql) const {
    for (std::size_t at = sql.find('@'); at != std::string::npos; at = sql.find('@', at)) {
      sql.replace(at, 1, prefix_);
      at += prefix_.size();
    }
    return sql;
  }
  std::vector<std::string> named(std::vector<std::string> texts) const {
    for (std::string& text : texts) text = named(text);
    return texts;
  }

  std::string prefix_;
  fs::path dir_;
  std::unique_ptr<testsupport::ChildProcess> process_;
  std::uint16_t port_ = 0;
};

// Compound statements stay whole the way the server nests them: the procedures' DELETEs never
// run on their own, the blocks run as written, and BEGIN; ... COMMIT; is a transaction beside
// them.
TEST_F(MySqlScriptTest, CompoundStatementsRunWhole) {
  const ScriptRoutes routes(port_);
  const std::string fill =
      "\ncreate procedure @fill(n int)\n"
      "begin\n"
      "  declare i int default 0;\n"
      "  lbl: loop\n"
      "    set i = i + 1;\n"
      "    if i > n then leave lbl; end if;\n"
      "    case when i % 2 = 0 then insert into @o values (i * 10); else insert into @o "
      "values (i); end case;\n"
      "  end loop lbl;\n"
      "  begin\n"
      "    declare s varchar(20) default 'a; end'; -- a string with ; and END\n"
      "    insert into @o values (length(s));\n"
      "  end;\n"
      "end;";
  expectScript(
      routes, "DBMySQL",
      named("create table @o(v int); insert into @o values (1),(2); create procedure @p() begin "
            "select 1; delete from @o; end; select count(*) as n from @o;" +
            fill +
            "\ndelete from @o; call @fill(4);\n"
            "begin not atomic declare x int default 102; while x > 100 do insert into @o "
            "values (x); set x = x - 1; end while; end;\n"
            "BEGIN; insert into @o values (7); COMMIT; select v from @o order by v"),
      {named({"create table @o(v int);", " insert into @o values (1),(2);",
              " create procedure @p() begin select 1; delete from @o; end;",
              " select count(*) as n from @o;", fill, "\ndelete from @o;", " call @fill(4);",
              "\nbegin not atomic declare x int default 102; while x > 100 do insert into @o "
              "values (x); set x = x - 1; end while; end;",
              "\nBEGIN;", " insert into @o values (7);", " COMMIT;",
              " select v from @o order by v"}),
       {"success ", "success ", "success ", "success [[2]]", "success ", "success ", "success ",
        "success ", "success ", "success ", "success ",
        "success [[1],[3],[6],[7],[20],[40],[101],[102]]"}});
}

// A text the lexer stops in: the statements before that point run, as the mariadb client runs
// them, with and without DELIMITER lines, and the rest goes as one last statement, which the
// server refuses as its own.
TEST_F(MySqlScriptTest, StatementsBeforeWhereTheSplitStopsRunAsTheClientRunsThem) {
  const ScriptRoutes routes(port_);
  const std::string unclosed =
      "create table @o(v int); insert into @o values (1);\nselect 2 as b;\nselect 'unclosed";
  expectScript(routes, "DBMySQL", named(unclosed),
               {named({"create table @o(v int);", " insert into @o values (1);", "\nselect 2 as b;",
                       "|\nselect 'unclosed"}),
                {"success ", "success ", "success [[2]]", "error ERROR 1064"}});
  expectScript(routes, "DBMySQL",
               named("DELIMITER //\ninsert into @o values (2)//\nDELIMITER ;\n"
                     "insert into @o values (3);\nselect 'open; insert into @o values (4);"),
               {named({"\ninsert into @o values (2)", "\ninsert into @o values (3);",
                       "|\nselect 'open; insert into @o values (4);"}),
                {"success ", "success ", "error ERROR 1064"}});
  const ScriptRoutes::Ran rows = routes.run(named("select v from @o order by v"));
  EXPECT_EQ(routes.rows(rows.datasets.at(0)), "[[1],[2],[3]]");

  // The client, reading the first script into another table, leaves the same and fails the same.
  const std::string table = prefix_ + "c";
  std::vector<std::string> args = testsupport::mariadbCommand();
  args.insert(args.end(), {"--force", std::getenv("LUMRA_TEST_MYSQL_DATABASE")});
  testsupport::ChildProcess client("/usr/bin/env", args,
                                   std::regex_replace(unclosed, std::regex("@o"), table));
  client.waitForExit();
  EXPECT_NE(client.err().find("ERROR 1064"), std::string::npos) << client.err();
  const ScriptRoutes::Ran clients =
      routes.run("select v from " + table + " order by v; drop table " + table);
  EXPECT_EQ(routes.rows(clients.datasets.at(0)), "[[1]]");
}

// The mysql client's own lines. A DELIMITER line alone, or with nothing but comments, is no
// statement; "source" and the client's other commands where a statement may begin are each a
// statement of their own, not sent, which says so, and the split goes on after them as the
// client's does: the DELIMITER line after a "source" line is read as one.
TEST_F(MySqlScriptTest, ClientCommandLinesAreTheirOwnAndTheSplitGoesOnAfterThem) {
  const ScriptRoutes routes(port_);
  expectScript(routes, "DBMySQL", "delimiter //\n", {{}, {}});
  expectScript(routes, "DBMySQL", "-- only a comment\nDELIMITER $$\n$$\nDELIMITER ;\n", {{}, {}});
  const std::string notSent = "error " + std::string(run::kClientCommandText);
  expectScript(routes, "DBMySQL",
               named("create table @o(v int);\nsource /nonexistent/x.sql\ndelimiter ;\n"
                     "insert into @o values (1);\nSTATUS\nsystem echo hi; insert into @o values "
                     "(2);\nselect v from @o order by v;\nquit\ninsert into @o values (3);"),
               {named({"create table @o(v int);", "source /nonexistent/x.sql",
                       "\ninsert into @o values (1);", "STATUS", "system echo hi",
                       " insert into @o values (2);", "\nselect v from @o order by v;",
                       "|quit\ninsert into @o values (3);"}),
                {"success ", notSent, "success ", notSent, notSent, "success ", "success [[1],[2]]",
                 "error ERROR 1064"}});
}

TEST_F(MySqlScriptTest, EmptyStatementsSendNothing) {
  expectEmptyStatementsSendNothing(ScriptRoutes(port_), "DBMySQL");
}

// Names and forms the server refuses, or takes where the lexer once stopped, and the client's
// own lines: each statement runs or fails alone as from the mysql client, and the table holds
// what the client leaves (99 is inside the statement that "\;" keeps whole, which fails).
TEST_F(MySqlScriptTest, FormsTheServerRefusesFailAloneAsFromTheClient) {
  // The test's table in place of each "{o}" (the "@" the other scripts name it by is in use).
  const auto withTable = [this](std::string sql) {
    const std::string table = prefix_ + "o";
    for (std::size_t at = sql.find("{o}"); at != std::string::npos; at = sql.find("{o}", at)) {
      sql.replace(at, 3, table);
    }
    return sql;
  };
  std::vector<std::string> statements = {"create table {o}(v int);",
                                         "\nselect 1 as a;",
                                         " select 2 as `x `;",
                                         " insert into {o} values (1);",
                                         "\nselect @ ;",
                                         " insert into {o} values (2);",
                                         "\nselect b'012' as b;",
                                         " insert into {o} values (3);",
                                         "\nselect @@\"\";",
                                         " select @@&;",
                                         " select 1 \\; insert into {o} values (99);",
                                         "DELIMITER",
                                         "\ninsert into {o} values (4);",
                                         "\ninsert into {o} values (5)",
                                         "\nselect v from {o} order by v"};
  for (std::string& statement : statements) statement = withTable(statement);
  expectScript(
      ScriptRoutes(port_), "DBMySQL",
      withTable("create table {o}(v int);\n"
                "select 1 as a; select 2 as `x `; insert into {o} values (1);\n"
                "select @ ; insert into {o} values (2);\n"
                "select b'012' as b; insert into {o} values (3);\n"
                "select @@\"\"; select @@&; select 1 \\; insert into {o} values (99);\n"
                "DELIMITER\n"
                "insert into {o} values (4);\n"
                "\\d //\n"
                "insert into {o} values (5)//\n"
                "delimiter ;\n"
                "select v from {o} order by v"),
      {statements,
       {"success ", "success [[1]]", "success [[2]]", "success ", "error ERROR 1064", "success ",
        "error ERROR 1064", "success ", "error ERROR 1064", "error ERROR 1064", "error ERROR 1064",
        "error DELIMITER must be followed by a 'delimiter' character or string.", "success ",
        "success ", "success [[1],[2],[3],[4],[5]]"}});
}

// A script in the mysql client's DELIMITER form, as scripts and dumps write routines and
// triggers: the DELIMITER lines never reach the server, and no statement holds its delimiter.
TEST_F(MySqlScriptTest, DelimiterScriptsRunAsTheClientRunsThem) {
  const ScriptRoutes routes(port_);
  expectScript(
      routes, "DBMySQL",
      named("create table @o(v int);\n"
            "DELIMITER $$\n"
            "DROP PROCEDURE IF EXISTS @q$$\n"
            "CREATE DEFINER=CURRENT_USER PROCEDURE @q()\n"
            "BEGIN\n"
            "  DELETE FROM @o WHERE v < 0;\n"
            "  SELECT 'q ran; $$ in a string' AS said;\n"
            "END$$\n"
            "CREATE TRIGGER @t BEFORE INSERT ON @o FOR EACH ROW\n"
            "BEGIN\n"
            "  IF NEW.v > 1000 THEN SET NEW.v = 1000; END IF;\n"
            "END$$\n"
            "DELIMITER ;\n"
            "insert into @o values (5000), (-1); call @q();\n"
            "DELIMITER ;;\n"
            "/*!50003 CREATE*/ /*!50003 TRIGGER @u BEFORE UPDATE ON @o FOR EACH ROW BEGIN\n"
            "  SET NEW.v = NEW.v + 1;\n"
            "END */;;\n"
            "DELIMITER ;\n"
            "update @o set v = 1; select v from @o"),
      {named({"create table @o(v int);", "\nDROP PROCEDURE IF EXISTS @q",
              "\nCREATE DEFINER=CURRENT_USER PROCEDURE @q()\nBEGIN\n  DELETE FROM @o WHERE v < 0;\n"
              "  SELECT 'q ran; $$ in a string' AS said;\nEND",
              "\nCREATE TRIGGER @t BEFORE INSERT ON @o FOR EACH ROW\nBEGIN\n  IF NEW.v > 1000 "
              "THEN SET NEW.v = 1000; END IF;\nEND",
              "\ninsert into @o values (5000), (-1);", " call @q();",
              "\n/*!50003 CREATE*/ /*!50003 TRIGGER @u BEFORE UPDATE ON @o FOR EACH ROW BEGIN\n"
              "  SET NEW.v = NEW.v + 1;\nEND */",
              "\nupdate @o set v = 1;", " select v from @o"}),
       {"success ", "success ", "success ", "success ", "success ",
        R"(success [["q ran; $$ in a string"]])", "success ", "success ", "success [[2]]"}});
}

}  // namespace
}  // namespace lumra::client::runtest
