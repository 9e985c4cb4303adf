// MySQL connections through the running lumra executable's "connection", "run" and "dataset"
// routes, against the MariaDB test server and its registered ODBC driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "Support/Json/Json.hpp"
#include "TestSupport/JsonMembers.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/MariaDbClient.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;
using support::JsonObject;
using testsupport::sendHttp;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

using testsupport::member;
using testsupport::text;

// A lumra executable on folders of its own; the MariaDB driver's name reaches it through the
// environment it inherits.
class MySqlRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string driver = env("LUMRA_TEST_ODBC_MARIADB_DRIVER");
    if (driver.empty() || env("LUMRA_TEST_MYSQL_HOST").empty()) {
      LUMRA_COMPONENT_ABSENT(
          "no MariaDB test server or ODBC driver: LUMRA_TEST_MYSQL_* or "
          "LUMRA_TEST_ODBC_MARIADB_DRIVER unset (scripts/test-mariadb.sh, scripts/test-odbc.sh)");
    }
    ::setenv("LUMRA_MYSQL_ODBC_DRIVER", driver.c_str(), 1);
    dir_ = fs::temp_directory_path() / testsupport::testFolderName("lumra-mysql-route-");
    fs::create_directories(dir_ / "static");
    process_ = std::make_unique<testsupport::ChildProcess>(
        testsupport::lumraExecutable(),
        std::vector<std::string>{"--port", "0", "--appDir", (dir_ / "app").string(), "--cacheDir",
                                 (dir_ / "cache").string(), "--staticRoot",
                                 (dir_ / "static").string(), "--serverUrl", "http://127.0.0.1:1"});
    const auto line = process_->waitForLine("port: ");
    ASSERT_TRUE(line) << "no port line; stderr: " << process_->err();
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
  }

  void TearDown() override {
    process_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The "status" of the connection opened to the test database with that password.
  Json connect(const std::string& password) {
    const JsonObject info{{"nickname", "my"},
                          {"type", "mysql"},
                          {"host", env("LUMRA_TEST_MYSQL_HOST")},
                          {"port", env("LUMRA_TEST_MYSQL_PORT")},
                          {"database", env("LUMRA_TEST_MYSQL_DATABASE")},
                          {"user", env("LUMRA_TEST_MYSQL_USER")},
                          {"password", password}};
    const auto answer =
        sendHttp(port_, "POST", "/client/connection", {},
                 support::writeJson(JsonObject{{"id", "cccccccccccccccc"}, {"info", info}}));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return member(support::parseJson(answer.body), "status");
  }

  Json getJson(const std::string& target) {
    const auto answer = sendHttp(port_, "GET", target);
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return support::parseJson(answer.body);
  }

  // Starts a run of sql (statements separated by ";"); its id.
  std::string startRun(const std::string& sql) {
    const auto started =
        sendHttp(port_, "POST", "/client/run", {},
                 support::writeJson(JsonObject{
                     {"q", sql}, {"queryId", "qqqqqqqqqqqqqqqq"}, {"userId", "uuuuuuuuuuuuuuuu"}}));
    EXPECT_EQ(started.status, 200) << started.body;
    return text(member(support::parseJson(started.body), "id"));
  }

  static std::string stageOf(const Json& statement) {
    return text(member(member(statement, "statementState"), "type"));
  }

  // Polls the run until its statements are all at stage (or the bound has passed); the last
  // record read.
  Json waitFor(const std::string& id, const std::string& stage, std::chrono::seconds bound = 60s) {
    const auto reached = [&stage](const Json& record) {
      const auto* statements = member(record, "statements").asArray();
      if (statements == nullptr) return false;
      for (const Json& statement : *statements) {
        if (stageOf(statement) != stage) return false;
      }
      return true;
    };
    const auto until = std::chrono::steady_clock::now() + bound;
    Json record = getJson("/client/run/" + id);
    while (!reached(record) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      record = getJson("/client/run/" + id);
    }
    EXPECT_TRUE(reached(record)) << stage << ": " << support::writeJson(record);
    return record;
  }

  // Runs sql to its end; the dataset of each statement.
  std::vector<Json> run(const std::string& sql, std::chrono::seconds bound = 60s) {
    const Json record = waitFor(startRun(sql), "done", bound);
    std::vector<Json> datasets;
    if (const auto* statements = member(record, "statements").asArray()) {
      for (const Json& statement : *statements) {
        datasets.push_back(getJson("/client/dataset/" + text(member(statement, "datasetId"))));
      }
    }
    return datasets;
  }

  // Runs sql to its end; whether every statement succeeded (each one that did not is reported).
  bool runSucceeds(const std::string& sql) {
    bool succeeded = true;
    for (const Json& dataset : run(sql)) {
      if (text(member(dataset, "state")) == "success") continue;
      ADD_FAILURE() << support::writeJson(dataset);
      succeeded = false;
    }
    return succeeded;
  }

  // The first 100 rows of a dataset's page by row id, and its CSV export.
  Json pageRows(const Json& dataset) {
    const Json page = getJson(datasetTarget(dataset) +
                              "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=100"
                              "&offset=0&totalNumRows=100&" +
                              schemaQuery(dataset));
    return member(page, "rows");
  }
  testsupport::TestHttpResponse exportCsv(const Json& dataset) {
    return sendHttp(port_, "GET",
                    datasetTarget(dataset) + "/export?name=values&" + schemaQuery(dataset));
  }
  static std::string datasetTarget(const Json& dataset) {
    return "/client/dataset/" + text(member(dataset, "id"));
  }
  static std::string schemaQuery(const Json& dataset) {
    return "schema=" + testsupport::urlEncode(support::writeJson(member(dataset, "schema")));
  }

  // Starts the chart job of a chart over the dataset, config its "config" JSON text.
  testsupport::TestHttpResponse postChart(const Json& dataset, const std::string& config) {
    const Json chart = support::parseJson(
        R"({"id":"chartchartcharta","datasetId":")" + text(member(dataset, "id")) +
        R"(","config":)" + config +
        R"(,"title":"t","createdAt":"2016-03-01T10:20:30Z","updatedAt":"2016-03-01T10:20:30Z"})");
    return sendHttp(
        port_, "POST", "/client/chartdata", {},
        support::writeJson(JsonObject{{"chart", chart}, {"schema", member(dataset, "schema")}}));
  }
  // Polls the dataset's chart job while it runs (for a minute at most); the last answer.
  Json chartOnceDone(const Json& dataset) {
    Json answer;
    const auto until = std::chrono::steady_clock::now() + 60s;
    do {
      std::this_thread::sleep_for(10ms);
      answer = getJson("/client/chartdata/" + text(member(dataset, "id")));
    } while (text(member(member(answer, "state"), "type")) == "running" &&
             std::chrono::steady_clock::now() < until);
    return answer;
  }

  // What `mariadb --batch --raw` prints for sql on the test database (in utf8mb4, as lumra's
  // sessions talk): a line per row (the first the column names), its cells separated by tabs, NULL
  // as "NULL".
  // With force, the client reads sql from its standard input, where it goes on past a statement
  // that fails (and then exits with 1).
  std::vector<std::vector<std::string>> mariadbBatch(const std::string& sql, bool force = false) {
    std::vector<std::string> args = mariadbArgs();
    if (force) {
      args.push_back("--force");
    } else {
      args.insert(args.end(), {"-e", sql});
    }
    testsupport::ChildProcess client("/usr/bin/env", args, force ? sql + ";\n" : "");
    const auto exit = client.waitForExit();
    if (!force) {
      EXPECT_EQ(exit, 0) << sql << ": " << client.err();
    }
    return testsupport::batchLines(client.out());
  }

  // The errors `mariadb --batch --force` prints for a script read from its standard input, each
  // as the run's message words it ("ERROR 1064: ...", without the client's SQLSTATE and line).
  std::vector<std::string> mariadbErrors(const std::string& script, bool comments = false) {
    std::vector<std::string> args = mariadbArgs();
    args.push_back("--force");
    if (comments) args.push_back("--comments");
    testsupport::ChildProcess client("/usr/bin/env", args, script);
    client.waitForExit();
    std::vector<std::string> errors;
    std::istringstream err(client.err());
    for (std::string line; std::getline(err, line);) {
      const std::size_t sqlState = line.find(" (");
      const std::size_t text = line.find(": ");
      if (!line.starts_with("ERROR ") || sqlState == std::string::npos ||
          text == std::string::npos) {
        continue;
      }
      errors.push_back(line.substr(0, sqlState) + line.substr(text));
    }
    return errors;
  }

  static std::vector<std::string> mariadbArgs() {
    return {"mariadb",
            "--batch",
            "--raw",
            "--default-character-set=utf8mb4",
            "--host=" + env("LUMRA_TEST_MYSQL_HOST"),
            "--port=" + env("LUMRA_TEST_MYSQL_PORT"),
            "--user=" + env("LUMRA_TEST_MYSQL_USER"),
            "--password=" + env("LUMRA_TEST_MYSQL_PASSWORD"),
            env("LUMRA_TEST_MYSQL_DATABASE")};
  }

  fs::path dir_;
  std::unique_ptr<testsupport::ChildProcess> process_;
  std::uint16_t port_ = 0;
};

TEST_F(MySqlRouteTest, OpensChecksAndClosesAMySqlConnection) {
  const Json open = JsonObject{{"tag", "Open"}, {"contents", support::JsonArray{}}};
  EXPECT_EQ(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), open);
  const auto checked = sendHttp(port_, "GET", "/client/connection");
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(member(support::parseJson(checked.body), "status"), open);
  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);

  const Json denied = connect("wrong-password");
  const std::string message = text(member(denied, "message"));
  EXPECT_NE(message.find("ERROR 1045: Access denied"), std::string::npos) << message;
}

// Where the MySQL lexer stops, the rest of the text goes to the driver as one last statement,
// which may hold several for the server: the server's answer is that statement's, and the
// connection serves the next run, a cancel and its check as before, each within a bound.
TEST_F(MySqlRouteTest, TheRestWhereTheSplitStopsFailsAloneAndTheConnectionGoesOn) {
  const Json open = JsonObject{{"tag", "Open"}, {"contents", support::JsonArray{}}};
  ASSERT_EQ(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), open);
  // A quote never closed, and the client's "\c" (which clears what it has read), do not lex.
  for (const std::string batch :
       {"select 1; select 'v; select 2", "set @v=''; select 1 \\c", "select nope; select `v"}) {
    const std::vector<Json> ran = run(batch, 20s);
    ASSERT_EQ(ran.size(), 2u) << batch << ": split elsewhere than before the point it stops at";
    const Json& failed = ran.back();
    EXPECT_EQ(text(member(failed, "state")), "error") << batch;
    const std::string message = text(member(failed, "message"));
    EXPECT_TRUE(message.starts_with("ERROR 1064: ")) << batch << ": " << message;

    const std::vector<Json> next = run("select 2", 20s);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(text(member(next[0], "state")), "success") << "after " << batch;
    EXPECT_EQ(member(next[0], "rowCount"), Json(1)) << support::writeJson(next[0]);

    const auto began = std::chrono::steady_clock::now();
    const auto checked = sendHttp(port_, "GET", "/client/connection");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "after " << batch;
    EXPECT_EQ(checked.status, 200) << "after " << batch;
    EXPECT_EQ(member(support::parseJson(checked.body), "status"), open) << "after " << batch;
  }
  const std::string sleeping = startRun("select sleep(60)");
  waitFor(sleeping, "executing", 20s);
  EXPECT_EQ(sendHttp(port_, "POST", "/client/run/" + sleeping + "/cancel").status, 204);
  waitFor(sleeping, "done", 20s);
  const std::vector<Json> after = run("select 3", 20s);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(text(member(after[0], "state")), "success") << support::writeJson(after[0]);
}

// The text with each "{t}" in it replaced by name.
std::string named(std::string text, const std::string& name) {
  for (std::size_t at; (at = text.find("{t}")) != std::string::npos;) text.replace(at, 3, name);
  return text;
}

// The rows the client printed after the last line that names these columns: the result of the
// last statement that has them.
std::vector<std::vector<std::string>> rowsAfterLastHeader(
    const std::vector<std::vector<std::string>>& printed, const std::vector<std::string>& names) {
  std::vector<std::vector<std::string>> rows;
  for (const std::vector<std::string>& line : printed) {
    if (line == names) {
      rows.clear();
    } else {
      rows.push_back(line);
    }
  }
  return rows;
}

// A page cell as the client prints it: numbers compared by value, NULL as "NULL".
bool cellReadsAs(const Json& cell, const std::string& printed) {
  if (cell.isNull()) return printed == "NULL";
  if (const auto* number = cell.asNumber()) {
    char* end = nullptr;
    const double value = std::strtod(printed.c_str(), &end);
    return end != printed.c_str() && *end == '\0' && value == number->toDouble();
  }
  return text(cell) == printed;
}

// The statement shapes of the server's own test files, each with `select 1` after it in one run,
// the lumra process serving throughout. A statement with rows reads as `mariadb --batch --raw`
// prints it after the same statements before it (on tables of its own), those whose rows the
// driver drops included; the shapes the driver cannot serve say so, and `select 1` then runs on
// the same session.
TEST_F(MySqlRouteTest, StatementShapesReadAsTheServersClientShowsThemAndTheProcessLivesOn) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const std::string unread = "Not run: the ODBC driver does not hand over the rows";
  const std::string unprepared = "ERROR 1295: This command is not supported in the prepared";
  struct Case {
    std::string setup;          // statements before it, without output of their own but for rows
    std::string statement;      // "{t}" stands for the case's tables
    std::string outcome;        // "rows", "done" (no columns), or the start of its error message
    bool wholeMessage = false;  // the error message is outcome and nothing more
  };
  const std::string table = "create table {t} (id int auto_increment primary key, b int); ";
  const std::vector<Case> cases{
      {"", "select 1 as a, 'x' as b", "rows"},
      {"", "set statement max_statement_time=10 for select 3 as z", "rows"},
      {table, "set statement max_statement_time=10 for desc {t}", "rows"},
      {"create procedure {t}_p() select 1 as a; ",
       "set statement max_statement_time=10 for call {t}_p()", "rows"},
      {table, "set statement max_statement_time=10 for insert into {t} (b) values (5)", "done"},
      {table + "insert into {t} (b) values (1); ", "optimize table {t}", "rows"},
      {table, "check table {t}", "rows"},
      {table, "repair table {t}", "rows"},
      {"", "xa recover", "rows"},
      {table, "analyze table {t}", "rows"},
      {table + "handler {t} open; ", "handler {t} read first", unread},
      {table, "load index into cache {t}", "rows"},
      {table, "cache index {t} in default", "rows"},
      {"", "execute immediate 'select 6'", unprepared},
      {"", "prepare {t}_s from 'select 5 as five'", "done"},
      {"prepare {t}_s from 'select 5 as five'; ", "execute {t}_s", unprepared},
      // The server's own refusal reads as the client prints it, a parameter marker's too.
      {"", "prepare {t}_s2 from 'execute {t}_s'",
       "ERROR 1295: This command is not supported in the prepared statement protocol yet", true},
      {"", "select ? as marker",
       "ERROR 1064: You have an error in your SQL syntax; check the manual that corresponds to "
       "your MariaDB server version for the right syntax to use near '? as marker' at line 1",
       true},
      {"prepare {t}_s from 'select 5 as five'; ", "deallocate prepare {t}_s", "done"},
      // SHOW WARNINGS after each kind of failure: refused when prepared, when run, by the syntax,
      // and a warning alone.
      {table + "select nope from {t}; ", "show warnings", "rows"},
      {table + "insert into {t} values (1, 1); insert into {t} values (1, 1); ", "show warnings",
       "rows"},
      {"selec 1; ", "show warnings", "rows"},
      {"select 1/0; ", "show warnings", "rows"},
      // The session's counts, as the statement before leaves them.
      {table + "insert into {t} (b) values (1), (2), (3); ", "select row_count()", "rows"},
      {table + "insert into {t} (b) values (1), (2), (3); update {t} set b = b + 1 where b > 1; ",
       "select row_count()", "rows"},
      {table + "insert into {t} (b) values (1), (2), (3); delete from {t} where b < 3; ",
       "select row_count()", "rows"},
      {"select sql_calc_found_rows seq from seq_1_to_30 limit 2; ", "select found_rows()", "rows"},
      {table + "insert into {t} (b) values (7), (8); insert into {t} (b) values (9); ",
       "select last_insert_id()", "rows"},
      {"", "set names utf8mb4", "done"},
      {"", "set names latin1", "Not run: SET NAMES latin1 would change the connection's"},
  };
  const std::string prefix = "shape_" + std::to_string(::getpid()) + "_";
  std::string cleanup;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string ours = prefix + std::to_string(i);
    const std::string theirs = ours + "_c";
    for (const std::string& name : {ours, theirs}) {
      cleanup += "drop table if exists " + name + "; drop procedure if exists " + name + "_p; ";
    }
    const std::string statement = named(c.statement, ours);
    // A handler the session opened is closed after it, so that the table can be dropped.
    const bool handler = c.setup.starts_with(table + "handler");
    std::vector<Json> datasets = run(named(c.setup, ours) + statement + "; select 1" +
                                     (handler ? "; handler " + ours + " close" : ""));
    if (handler) datasets.pop_back();
    ASSERT_GE(datasets.size(), 2u) << statement;
    const Json& dataset = datasets[datasets.size() - 2];
    const std::string state = text(member(dataset, "state"));
    const Json& after = datasets.back();
    EXPECT_EQ(text(member(after, "state")), "success") << "select 1 after " << statement;
    EXPECT_EQ(member(after, "rowCount"), Json(1)) << "select 1 after " << statement;
    if (c.outcome != "rows" && c.outcome != "done") {
      EXPECT_EQ(state, "error") << statement << ": " << support::writeJson(dataset);
      const std::string message = text(member(dataset, "message"));
      EXPECT_TRUE(message.starts_with(c.outcome)) << statement << ": " << message;
      if (c.wholeMessage) {
        EXPECT_EQ(message, c.outcome) << statement;
      }
      continue;
    }
    ASSERT_EQ(state, "success") << statement << ": " << support::writeJson(dataset);
    std::vector<std::string> names;
    for (const Json& column : *member(dataset, "schema").asArray()) {
      names.push_back(text(member(column, "name")));
    }
    if (c.outcome == "done") {
      EXPECT_TRUE(names.empty()) << statement;
      continue;
    }
    std::vector<std::vector<std::string>> printed = rowsAfterLastHeader(
        mariadbBatch(named(c.setup, theirs) + named(c.statement, theirs), true), names);
    for (std::vector<std::string>& line : printed) {
      for (std::string& cell : line) {
        for (std::size_t at; (at = cell.find(theirs)) != std::string::npos;) {
          cell.replace(at, theirs.size(), ours);
        }
      }
    }
    const Json page = pageRows(dataset);
    const auto* rows = page.asArray();
    ASSERT_TRUE(rows != nullptr) << statement;
    ASSERT_EQ(rows->size(), printed.size()) << statement << ": " << support::writeJson(page);
    for (std::size_t r = 0; r < printed.size(); ++r) {
      const auto* cells = rows->at(r).asArray();
      ASSERT_EQ(cells->size(), printed[r].size()) << statement;
      for (std::size_t col = 0; col < cells->size(); ++col) {
        EXPECT_TRUE(cellReadsAs(cells->at(col), printed[r][col]))
            << statement << " row " << r << " column " << col << ": "
            << support::writeJson(cells->at(col)) << " where the client prints " << printed[r][col];
      }
    }
  }
  mariadbBatch(cleanup);
  EXPECT_EQ(sendHttp(port_, "GET", "/client/status").status, 200);
}

// FLOAT and FLOAT(M,D) values read as their shortest single-precision text, as the server's client
// prints them, in the page, the export, the statistics and a chart; the client rounds a FLOAT to
// six digits, where the page keeps the float's own shortest text (16777216, not 16777200).
TEST_F(MySqlRouteTest, SinglePrecisionValuesReadAsTheirShortestTextEverywhere) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const std::string table = "floats_" + std::to_string(::getpid());
  mariadbBatch("create table " + table + " (id int, f float, g float(7,4)); insert into " + table +
               " values (1, 1.1, 3.14159), (2, 0.00001, -1.5), (3, 3.40282e38, 123.4567),"
               " (4, null, null), (5, -0.1, 0), (6, 16777217, 0)");
  const std::string select =
      "select id, f, g from " + table + " where id not in (3, 6) order by id";
  const std::vector<Json> datasets =
      run(select + "; select id, f from " + table + " where id in (3, 6) order by id");
  ASSERT_EQ(datasets.size(), 2u);
  const Json& dataset = datasets[0];
  ASSERT_EQ(text(member(dataset, "state")), "success") << support::writeJson(dataset);
  const std::vector<std::vector<std::string>> printed = mariadbBatch(select);
  const Json page = pageRows(dataset);
  ASSERT_EQ(page.asArray()->size() + 1, printed.size());
  for (std::size_t r = 0; r + 1 < printed.size(); ++r) {
    for (std::size_t col = 0; col < 3; ++col) {
      const Json& cell = page.asArray()->at(r).asArray()->at(col);
      EXPECT_TRUE(cellReadsAs(cell, printed[r + 1][col]))
          << support::writeJson(cell) << " where the client prints " << printed[r + 1][col];
    }
  }
  EXPECT_EQ(exportCsv(dataset).body,
            "id,f,g\r\n1.0,1.1,3.1416\r\n2.0,0.00001,-1.5\r\n4.0,,\r\n5.0,-0.1,0.0\r\n");
  const Json big = pageRows(datasets[1]);
  // The client prints 3.40282e38 and 16777200.
  EXPECT_EQ(support::writeJson(big), "[[3,3.40282e38],[6,16777216]]");

  const Json stats = getJson(datasetTarget(dataset) + "/stats");
  const Json& f = member(member(stats, "stats"), "columnStats").asArray()->at(1);
  EXPECT_EQ(support::writeJson(member(f, "min")), "-0.1") << support::writeJson(f);
  EXPECT_EQ(support::writeJson(member(f, "max")), "1.1");
  std::vector<std::string> top;
  for (const Json& counter : *member(f, "topK").asArray()) {
    top.push_back(support::writeJson(member(counter, "value")));
  }
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"-0.1", "0.00001", "1.1"})) << support::writeJson(f);

  // A bar per id with the least f of its rows: the chart's metric is the float's shortest text.
  ASSERT_EQ(postChart(dataset, R"({"metrics":[{"name":"f","index":1,"agg":"min"}],)"
                               R"("chartType":"Bar","dim1":{"name":"id","index":0}})")
                .status,
            200);
  const Json answer = chartOnceDone(dataset);
  ASSERT_EQ(text(member(member(answer, "state"), "type")), "complete")
      << support::writeJson(answer);
  std::vector<std::string> least;
  for (const Json& bucket : *member(member(answer, "table"), "data").asArray()) {
    least.push_back(support::writeJson(member(member(bucket, "metrics").asArray()->at(0), "min")));
  }
  EXPECT_EQ(least, (std::vector<std::string>{"1.1", "0.00001", "null", "-0.1"}));
  mariadbBatch("drop table " + table);
}

// Each statement's page and CSV export, against what `mariadb --batch --raw` prints for it.
// Binary values of every binary type are hex text, BIT(1) a number; a TIME reads as MySQL writes
// it, below zero and beyond a day too, its fraction dropped as a time of day's always was.
TEST_F(MySqlRouteTest, BinaryValuesAndTimesReadBackThroughThePageAndTheExport) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const std::string table = "lumra_values_" + std::to_string(::getpid());
  ASSERT_TRUE(runSucceeds(
      "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
      " (id int, b bit(1), b8 bit(8), tm time(1), bn binary(3), vb varbinary(8), tb tinyblob,"
      " bl blob, mb mediumblob, lb longblob, g geometry); INSERT INTO " +
      table +
      " VALUES (1, 1, b'1000001', '00:00:00', x'0080FF', x'00', x'FF', x'80', x'', x'DEAD',"
      " NULL), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
      " (3, 1, b'110000', '12:30:05.5', x'41', x'0080FF', x'00FF80', x'7F00', x'0A0D', x'22',"
      " ST_GeomFromText('POINT(1 2)')), (4, 0, NULL, '23:59:59', NULL, x'', NULL, NULL, NULL,"
      " NULL, NULL), (5, NULL, 126, '-00:00:00.5', x'000000', NULL, NULL, NULL, NULL, NULL,"
      " NULL), (6, 0, b'11111111', '-838:59:59', NULL, NULL, NULL, NULL, NULL, NULL, NULL)"));

  std::string longHex = "0x";
  for (int i = 0; i < 5000; ++i) longHex += "00FF";
  struct Case {
    std::string sql;
    std::string page;  // the rows of the page in JSON
    std::string csv;   // the export
  };
  const std::vector<Case> cases{
      {"SELECT id, b, b8, tm FROM " + table + " ORDER BY id",
       R"([[1,1,"0x41","00:00:00"],[2,null,null,null],[3,1,"0x30","12:30:05"],)"
       R"([4,0,null,"23:59:59"],[5,null,"0x7E","00:00:00"],[6,0,"0xFF","-838:59:59"]])",
       "id,b,b8,tm\r\n1.0,1.0,0x41,00:00:00\r\n2.0,,,\r\n3.0,1.0,0x30,12:30:05\r\n"
       "4.0,0.0,,23:59:59\r\n5.0,,0x7E,00:00:00\r\n6.0,0.0,0xFF,-838:59:59\r\n"},
      {"SELECT bn, vb, tb, bl, mb, lb FROM " + table + " WHERE id IN (1, 3, 4, 5) ORDER BY id",
       R"([["0x0080FF","0x00","0xFF","0x80","0x","0xDEAD"],)"
       R"(["0x410000","0x0080FF","0x00FF80","0x7F00","0x0A0D","0x22"],)"
       R"([null,"0x",null,null,null,null],["0x000000",null,null,null,null,null]])",
       "bn,vb,tb,bl,mb,lb\r\n0x0080FF,0x00,0xFF,0x80,0x,0xDEAD\r\n"
       "0x410000,0x0080FF,0x00FF80,0x7F00,0x0A0D,0x22\r\n,0x,,,,\r\n0x000000,,,,,\r\n"},
      // The server's own form of a point: SRID, then the WKB of POINT(1 2).
      {"SELECT g FROM " + table + " WHERE id = 3",
       R"([["0x000000000101000000000000000000F03F0000000000000040"]])",
       "g\r\n0x000000000101000000000000000000F03F0000000000000040\r\n"},
      // A value longer than a bind buffer is read whole.
      {"SELECT x'DEADBEEF' a, b'10101010' b, CAST(x'' AS BINARY) c, REPEAT(x'00FF', 5000) d",
       R"([["0xDEADBEEF","0xAA","0x",")" + longHex + R"("]])",
       "a,b,c,d\r\n0xDEADBEEF,0xAA,0x," + longHex + "\r\n"},
      // mariadb --batch: -838:59:59, -00:00:01, 00:00:00, 23:59:59, 24:00:00, 838:59:59.
      {"SELECT CAST('-838:59:59' AS TIME) a, CAST('-00:00:01' AS TIME) b, CAST('00:00:00' AS TIME)"
       " c, CAST('23:59:59' AS TIME) d, CAST('24:00:00' AS TIME) e, CAST('838:59:59' AS TIME) f",
       R"([["-838:59:59","-00:00:01","00:00:00","23:59:59","24:00:00","838:59:59"]])",
       "a,b,c,d,e,f\r\n-838:59:59,-00:00:01,00:00:00,23:59:59,24:00:00,838:59:59\r\n"},
      // mariadb --batch: 24:00:00, -01:00:00, 838:59:59 (the most a TIME holds), -00:00:00.75.
      {"SELECT timediff('2024-01-02 00:00:00', '2024-01-01 00:00:00') a,"
       " timediff('2024-01-01 00:00:00', '2024-01-01 01:00:00') b,"
       " timediff('2024-03-01 00:00:00', '2024-01-01 00:00:00') c,"
       " timediff('2024-01-01 00:00:00.25', '2024-01-01 00:00:01') d",
       R"([["24:00:00","-01:00:00","838:59:59","00:00:00"]])",
       "a,b,c,d\r\n24:00:00,-01:00:00,838:59:59,00:00:00\r\n"},
      // Rows of times of day and spans below zero read alike in one column.
      {"SELECT id, SEC_TO_TIME(3600 * (4 - id)) t FROM " + table + " ORDER BY id",
       R"([[1,"03:00:00"],[2,"02:00:00"],[3,"01:00:00"],[4,"00:00:00"],[5,"-01:00:00"],)"
       R"([6,"-02:00:00"]])",
       "id,t\r\n1.0,03:00:00\r\n2.0,02:00:00\r\n3.0,01:00:00\r\n"
       "4.0,00:00:00\r\n5.0,-01:00:00\r\n6.0,-02:00:00\r\n"},
  };
  std::string sql;
  for (const Case& c : cases) sql += c.sql + ";\n";
  const std::vector<Json> datasets = run(sql + "DROP TABLE " + table);
  ASSERT_EQ(datasets.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Json& dataset = datasets[i];
    ASSERT_EQ(text(member(dataset, "state")), "success") << c.sql << support::writeJson(dataset);
    EXPECT_EQ(support::writeJson(pageRows(dataset)), c.page) << c.sql;
    const auto exported = exportCsv(dataset);
    EXPECT_EQ(exported.status, 200) << c.sql;
    EXPECT_EQ(exported.body, c.csv) << c.sql;
  }
}

// A result of several of the driver's batches whose NULLs fall on other rows in each batch: every
// cell of the export and each column's NULL count are what `mariadb --batch --raw` prints, so no
// cell keeps a value of the batch read before it.
TEST_F(MySqlRouteTest, NullsOfEachBatchReadAsTheServersClientPrintsThem) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const std::string select =
      "SELECT seq, IF(seq % 7 = 0, NULL, seq % 100) n, IF(seq % 3 = 0, NULL, CONCAT('t', seq)) t "
      "FROM seq_1_to_2500";
  const std::vector<Json> datasets = run(select);
  ASSERT_EQ(datasets.size(), 1u);
  const Json& dataset = datasets[0];
  ASSERT_EQ(text(member(dataset, "state")), "success") << support::writeJson(dataset);
  const std::vector<std::vector<std::string>> printed = mariadbBatch(select);
  ASSERT_EQ(printed.size(), 2501u);

  // The export: numbers with a decimal point, NULL as an empty field.
  std::string csv = "seq,n,t\r\n";
  std::vector<std::int64_t> nulls(3, 0);
  for (std::size_t r = 1; r < printed.size(); ++r) {
    const std::vector<std::string>& line = printed[r];
    ASSERT_EQ(line.size(), 3u) << "row " << r;
    for (std::size_t c = 0; c < line.size(); ++c) {
      if (c > 0) csv += ",";
      if (line[c] == "NULL") {
        ++nulls[c];
      } else {
        csv += c < 2 ? line[c] + ".0" : line[c];
      }
    }
    csv += "\r\n";
  }
  EXPECT_EQ(nulls, (std::vector<std::int64_t>{0, 357, 833}));
  const auto exported = exportCsv(dataset);
  EXPECT_EQ(exported.status, 200);
  const std::size_t differs = static_cast<std::size_t>(
      std::mismatch(csv.begin(), csv.end(), exported.body.begin(), exported.body.end()).first -
      csv.begin());
  EXPECT_TRUE(exported.body == csv)
      << "from byte " << differs << " the export reads " << exported.body.substr(differs, 40)
      << "… where the server's client prints " << csv.substr(differs, 40) << "…";

  const Json stats = getJson(datasetTarget(dataset) + "/stats");
  const auto* columns = member(member(stats, "stats"), "columnStats").asArray();
  ASSERT_TRUE(columns && columns->size() == 3) << support::writeJson(stats);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(support::writeJson(member(columns->at(c), "nullCount")), std::to_string(nulls[c]))
        << "column " << c;
  }
}

// Scripts that read system variables after their first statement split where their semicolons
// are, as the server's own client runs them: each statement has its own state and rows, and each
// row is what `mariadb --batch --raw` prints for that statement alone.
TEST_F(MySqlRouteTest, ScriptsWithSystemVariablesRunStatementByStatement) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  struct Case {
    std::vector<std::string> statements;  // as the script holds them, in order
    std::vector<bool> withRows;           // whether each gives a result set
  };
  const std::vector<Case> cases{
      {{"select 1", "select @@version"}, {true, true}},
      {{"set @@session.time_zone='+00:00'", "select @@session.time_zone, @@`time_zone`"},
       {false, true}},
      {{"select 1 as a", "select @@version as v", "select 2 as b"}, {true, true, true}},
      {{"select @@GLOBAL.max_connections m", "select @@local.sql_mode s",
        "select @@session.`sql_mode` q"},
       {true, true, true}},
  };
  for (const Case& c : cases) {
    std::string script;
    for (const std::string& statement : c.statements) script += statement + "; ";
    const std::vector<Json> datasets = run(script);
    ASSERT_EQ(datasets.size(), c.statements.size()) << script;
    for (std::size_t i = 0; i < datasets.size(); ++i) {
      const Json& dataset = datasets[i];
      const std::string& statement = c.statements[i];
      ASSERT_EQ(text(member(dataset, "state")), "success")
          << statement << ": " << support::writeJson(dataset);
      if (!c.withRows[i]) continue;
      // The session's own settings are those of the script's earlier statements.
      std::string before;
      for (std::size_t k = 0; k < i; ++k) before += c.statements[k] + "; ";
      // Its last two lines: the statement's column names and its one row.
      const std::vector<std::vector<std::string>> printed = mariadbBatch(before + statement);
      ASSERT_GE(printed.size(), 2u) << statement;
      const std::vector<std::string>& names = printed[printed.size() - 2];
      const std::vector<std::string>& row = printed.back();
      std::vector<std::string> ours;
      for (const Json& column : *member(dataset, "schema").asArray()) {
        ours.push_back(text(member(column, "name")));
      }
      EXPECT_EQ(ours, names) << statement;
      const Json page = pageRows(dataset);
      const auto* rows = page.asArray();
      ASSERT_TRUE(rows != nullptr && rows->size() == 1) << statement;
      const auto* cells = rows->at(0).asArray();
      ASSERT_EQ(cells->size(), row.size()) << statement;
      for (std::size_t col = 0; col < cells->size(); ++col) {
        const Json& cell = cells->at(col);
        const std::string shown =
            cell.asNumber() ? std::to_string(cell.asNumber()->toInt64().value_or(-1)) : text(cell);
        EXPECT_EQ(shown, row[col]) << statement << " column " << col;
      }
    }
  }
}

// Column names read whole, as the server sends them and `mariadb --batch --raw` prints them: the
// server keeps 255 bytes of an alias, whatever the characters (a name of 200 é is cut to 127).
TEST_F(MySqlRouteTest, ColumnNamesReadWholeAsTheClientPrintsThem) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const auto repeated = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  const std::string table = "lumra_names_" + std::to_string(::getpid());
  const std::string column = repeated("c", 64);
  mariadbBatch("CREATE TABLE " + table + " (`" + column + "` int); INSERT INTO " + table +
               " VALUES (1); CREATE PROCEDURE " + table + "_p() SELECT 2 AS `" +
               repeated("p", 200) + "`");
  const std::vector<std::string> scripts{
      "SELECT 1 AS `" + repeated("a", 64) + "`, 2 AS `" + repeated("b", 200) + "`, 3 AS `" +
          repeated("d", 256) + "`, 4 AS `" + repeated("é", 200) + "`",
      "SELECT `" + column + "`, `" + column + "` + 1 FROM " + table,
      "CALL " + table + "_p()",
  };
  for (const std::string& script : scripts) {
    const std::vector<Json> datasets = run(script);
    ASSERT_EQ(datasets.size(), 1u);
    ASSERT_EQ(text(member(datasets[0], "state")), "success") << support::writeJson(datasets[0]);
    std::vector<std::string> names;
    for (const Json& c : *member(datasets[0], "schema").asArray()) {
      names.push_back(text(member(c, "name")));
    }
    const std::vector<std::vector<std::string>> printed = mariadbBatch(script);
    ASSERT_FALSE(printed.empty()) << script;
    EXPECT_EQ(names, printed[0]) << script;
  }
  mariadbBatch("DROP TABLE " + table + "; DROP PROCEDURE " + table + "_p");
}

// A statement shows the first result set of a CALL, as it does every statement's first; its
// notices say how many more the server gave, which `mariadb --batch --raw` prints after it.
TEST_F(MySqlRouteTest, ACallShowsItsFirstResultSetAndNamesTheOthersInItsNotices) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const std::string prefix = "lumra_sets_" + std::to_string(::getpid()) + "_";
  struct Case {
    std::string body;  // the procedure's statements
    std::size_t sets;  // result sets its CALL gives
  };
  const std::vector<Case> cases{
      {"SELECT 1 AS s1", 1},
      {"SELECT 1 AS s1 UNION ALL SELECT 2; SELECT 'b' AS s2, 3 AS t", 2},
      {"SELECT 'a' AS s1; DO 0; SELECT 2 AS s2; SELECT 3 AS s3", 3},
  };
  std::string create = "DELIMITER //\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    create += "CREATE OR REPLACE PROCEDURE " + prefix + std::to_string(i) + "() BEGIN " +
              cases[i].body + "; END//\n";
  }
  mariadbBatch(create);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string call = "CALL " + prefix + std::to_string(i) + "()";
    // The server's client prints each result set as its header line and its rows.
    const std::vector<std::vector<std::string>> printed = mariadbBatch(call);
    std::vector<std::vector<std::string>> firstSet;
    std::size_t headers = 0;
    for (const std::vector<std::string>& line : printed) {
      if (line[0].starts_with("s")) ++headers;
      if (headers == 1) firstSet.push_back(line);
    }
    ASSERT_EQ(headers, c.sets) << call;

    const std::vector<Json> datasets = run(call + "; select 7");
    ASSERT_EQ(datasets.size(), 2u) << call;
    const Json& dataset = datasets[0];
    ASSERT_EQ(text(member(dataset, "state")), "success") << call << support::writeJson(dataset);
    const std::string notices = support::writeJson(member(dataset, "notices"));
    if (c.sets == 1) {
      EXPECT_EQ(notices, "[]") << call;
    } else {
      EXPECT_EQ(notices, "[\"This statement returned " + std::to_string(c.sets) +
                             " result sets; only the first is shown.\"]")
          << call;
    }
    const auto exported = exportCsv(dataset);
    // The export holds that set alone: its names, then its rows, numbers with a decimal point.
    std::string expected;
    for (std::size_t line = 0; line < firstSet.size(); ++line) {
      for (std::size_t col = 0; col < firstSet[line].size(); ++col) {
        const std::string& cell = firstSet[line][col];
        const bool number = line > 0 && !cell.empty() && std::isdigit(cell[0]) != 0;
        expected += (col == 0 ? "" : ",") + cell + (number ? ".0" : "");
      }
      expected += "\r\n";
    }
    EXPECT_EQ(exported.body, expected) << call;
    // The connection takes the next statement.
    EXPECT_EQ(text(member(datasets[1], "state")), "success") << call;
    EXPECT_EQ(member(datasets[1], "rowCount"), Json(1)) << call;
  }
  std::string drop;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    drop += "DROP PROCEDURE " + prefix + std::to_string(i) + ";";
  }
  mariadbBatch(drop);
}

// Scripts around statements whose rows the driver cannot read itself (their rows are read on the
// same session) and DELIMITER sections of several statements leave the tables as the server's
// client leaves them after the same script: the same database, transaction, variables and
// temporary tables for every statement.
TEST_F(MySqlRouteTest, ScriptsLeaveWhatTheServersClientLeaves) {
  struct Case {
    std::string script;  // {d} and {t} stand for a database and a table of the case's own
    std::string probe;   // run afterwards on a connection of its own
  };
  const std::string count = "select count(*), coalesce(sum(a), 0) from {t}";
  const std::vector<Case> cases{
      {"create database {d}; create table {t} (a int); use {d}; create table {t} (a int); "
       "help 'contents'; drop table {t}",
       "select (select count(*) from information_schema.tables where table_schema = database() "
       "and table_name = '{t}'), (select count(*) from information_schema.tables where "
       "table_schema = '{d}' and table_name = '{t}')"},
      {"create table {t} (a int); start transaction; insert into {t} values (1); "
       "values (1), (2); insert into {t} values (2); rollback",
       count},
      {"create table {t} (a int); set autocommit = 0; insert into {t} values (1); "
       "optimize table {t}; insert into {t} values (2); rollback; set autocommit = 1",
       count},
      {"create table {t} (a int); set @x = 5; create temporary table {t}_tmp (a int); "
       "insert into {t}_tmp values (7); repair table {t}; insert into {t} select @x + a from "
       "{t}_tmp",
       count},
      {"create table {t} (a int); insert into {t} values (1); create temporary table {t} (a int);"
       " set statement max_statement_time = 10 for select 1; drop table {t}",
       count},
      {"DELIMITER //\ncreate table {t} (a int); insert into {t} values (3)//\n"
       "insert into {t} values (4); select * from {t}; insert into {t} values (5)//\n"
       "DELIMITER ;\n",
       count},
  };
  const auto named = [](std::string text, const std::string& name) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{t}", name},
                                      std::pair<std::string, std::string>{"{d}", name + "_db"}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  };
  const std::string prefix = "leaves_" + std::to_string(::getpid()) + "_";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string ours = prefix + std::to_string(i);
    const std::string theirs = ours + "_c";
    // A new session for each script, as the client's.
    ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
    for (const Json& dataset : run(named(c.script, ours))) {
      EXPECT_NE(text(member(dataset, "state")), "error")
          << named(c.script, ours) << ": " << support::writeJson(dataset);
    }
    mariadbBatch(named(c.script, theirs), true);
    // The probe's rows, its names (which name the tables) left out.
    const auto probed = [&](const std::string& name) {
      std::vector<std::vector<std::string>> lines = mariadbBatch(named(c.probe, name));
      if (!lines.empty()) lines.erase(lines.begin());
      return lines;
    };
    EXPECT_EQ(probed(ours), probed(theirs)) << c.script;
    // The session that holds a temporary table of the name ends before the tables go.
    EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
    for (const std::string& name : {ours, theirs}) {
      mariadbBatch(named("drop table if exists {t}; drop database if exists {d}", name));
    }
  }
}

// FOUND_ROWS(), ROW_COUNT() and the count of warnings read after a statement as the client reads
// them after the same script, whatever road the statement took here: sent as text, prepared,
// read by a road of its own (on the session or a connection of its own), cut into the
// statements of its DELIMITER section, or failed in each way the server fails one.
TEST_F(MySqlRouteTest, TheSessionsCountsAfterEachKindOfStatementReadAsTheClients) {
  const std::string setup =
      "create table {t} (a int primary key);\ninsert into {t} values (1), (2), (3);\n"
      "select sql_calc_found_rows * from {t} limit 1;\n";
  const std::string counts = "select found_rows(), row_count(), @@warning_count;\n";
  const std::vector<std::string> statements{
      "insert into {t} values (4);",
      "update {t} set a = a + 10 where a > 1;",
      "select a from {t};",
      "show tables like 'x';",
      "select 1/0;",
      "select nosuch;",
      "selec 1;",
      "insert into {t} values (1);",
      "select (select 1 union select 2);",
      "do (select 1 union select 2);",
      "help 'contents';",
      "DELIMITER //\ninsert into {t} values (5); select a from {t}; do 1//\nDELIMITER ;",
      // Those whose rows the driver would drop, read by their roads.
      "values (5);",
      "values ((select 1 union select 2));",
      "optimize table {t};",
      "optimize table nosuch;",
      "repair table {t};",
      "cache index {t} in default;",
      "xa recover;",
      "set statement max_statement_time=10 for select a from {t};",
      "set statement max_statement_time=10 for optimize table {t};",
      "/*!40101 repair table {t} */;",
  };
  const std::string prefix = "counts_" + std::to_string(::getpid()) + "_";
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const std::string script = setup + statements[i] + "\n" + counts;
    const std::string ours = prefix + std::to_string(i) + "l";
    const std::string theirs = prefix + std::to_string(i) + "c";
    // A new session for each script, as the client's.
    ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
    const std::vector<Json> datasets = run(named(script, ours));
    ASSERT_FALSE(datasets.empty()) << statements[i];
    const Json page = pageRows(datasets.back());
    ASSERT_TRUE(page.asArray() != nullptr && page.asArray()->size() == 1)
        << statements[i] << ": " << support::writeJson(datasets.back());
    const std::vector<std::vector<std::string>> printed = mariadbBatch(named(script, theirs), true);
    ASSERT_FALSE(printed.empty()) << statements[i];
    const auto* cells = page.asArray()->at(0).asArray();
    ASSERT_EQ(cells->size(), printed.back().size()) << statements[i];
    for (std::size_t col = 0; col < cells->size(); ++col) {
      EXPECT_TRUE(cellReadsAs(cells->at(col), printed.back()[col]))
          << statements[i] << " column " << col << ": " << support::writeJson(cells->at(col))
          << " where the client reads " << printed.back()[col];
    }
    EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
    for (const std::string& name : {ours, theirs}) {
      mariadbBatch(named("drop table if exists {t}", name));
    }
  }
}

// The session's settings reach a statement read by a road of its own as they reach it from the
// client (its sql_select_limit and max_statement_time), and the road leaves no condition of its
// own: what the last statement of each script shows reads as the client prints it.
TEST_F(MySqlRouteTest, TheSessionsSettingsAndWarningsAcrossTheRoadsReadAsTheClients) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const std::vector<std::string> scripts{
      "set sql_select_limit=2; values (1 + 1),(3),(4)",
      "set sql_select_limit=2; set statement max_statement_time=10 for select seq from "
      "seq_1_to_5",
      "set statement sql_select_limit=1 for values (6 + 1),(8)",
      "values ((select 1 union select 2)); show warnings",
      "values ((select 1 union select 2)); select @@warning_count",
      "values ((select 1 union select 2)); values (1); get diagnostics @n = NUMBER; select @n",
      "set statement max_statement_time=0.2 for values ((select sleep(3))); show warnings",
      "set statement max_statement_time=0.2 for select sleep(3) from seq_1_to_2; show warnings",
      "values (1/0); show warnings",
      "set statement max_statement_time=10 for values (1/0), (2); show warnings",
      "select ??; show warnings",
      "select ? as marker; get diagnostics condition 1 @m = message_text; select @m",
  };
  for (const std::string& script : scripts) {
    // A new session for each script, as the client's.
    ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
    const std::vector<Json> datasets = run(script);
    ASSERT_FALSE(datasets.empty()) << script;
    const Json& last = datasets.back();
    ASSERT_EQ(text(member(last, "state")), "success") << script << ": " << support::writeJson(last);
    std::vector<std::string> names;
    for (const Json& column : *member(last, "schema").asArray()) {
      names.push_back(text(member(column, "name")));
    }
    const std::vector<std::vector<std::string>> printed =
        rowsAfterLastHeader(mariadbBatch(script, true), names);
    const Json page = pageRows(last);
    ASSERT_TRUE(page.asArray() != nullptr) << script;
    if (page.asArray()->size() != printed.size()) {
      ADD_FAILURE() << script << ": " << support::writeJson(page) << " where the client prints "
                    << printed.size() << " rows";
      continue;
    }
    for (std::size_t r = 0; r < printed.size(); ++r) {
      const auto* cells = page.asArray()->at(r).asArray();
      ASSERT_EQ(cells->size(), printed[r].size()) << script;
      for (std::size_t col = 0; col < cells->size(); ++col) {
        EXPECT_TRUE(cellReadsAs(cells->at(col), printed[r][col]))
            << script << " row " << r << ": " << support::writeJson(cells->at(col))
            << " where the client prints " << printed[r][col];
      }
    }
  }
}

// The errors of a script read as the client prints them where the server words them so on the
// client's road: the row an assignment's error names after the failure before it (which the
// session's own statements in between leave as it was), and a statement's parameter marker, which
// the driver prepares.
TEST_F(MySqlRouteTest, ErrorTextsReadAsTheClientsWhereTheServerGivesThem) {
  const std::vector<std::string> scripts{
      "create procedure {t}(arg varchar(2)) select arg;\nselect nosuch;\ncall {t}('aaa');\n",
      "create procedure {t}(arg varchar(2)) select arg;\nselect 1 from {t}_none;\n"
      "set @v = 'abc';\ncall {t}(@v);\n",
      // A parameter marker, which the server refuses as plain text at the first one, or where it
      // refuses an earlier word.
      "select ??;\nselect ? as marker;\nselect 1,\n\n  ??;\nselect ? from {t}_none;\n"
      "insert into {t}_none values (?, ?);\nselec ?;\nselect 'a?', `b?` from ?;\n",
      // A package of the default sql_mode, which MariaDB 10.11 refuses, in a section the client
      // sends whole: the refusal names the rest of the section from PACKAGE on.
      "DELIMITER //\nCREATE PACKAGE {t} FUNCTION f1() RETURNS INT; PROCEDURE p1(); END;\n//\n"
      "DELIMITER ;\n",
  };
  const std::string prefix = "texts_" + std::to_string(::getpid()) + "_";
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const std::string ours = prefix + std::to_string(i) + "l";
    const std::string theirs = prefix + std::to_string(i) + "c";
    ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
    std::vector<std::string> errors;
    for (const Json& dataset : run(named(scripts[i], ours))) {
      if (text(member(dataset, "state")) != "error") continue;
      std::string message = text(member(dataset, "message"));
      for (std::size_t at; (at = message.find(ours)) != std::string::npos;) {
        message.replace(at, ours.size(), "{t}");
      }
      errors.push_back(message);
    }
    std::vector<std::string> client = mariadbErrors(named(scripts[i], theirs));
    for (std::string& message : client) {
      for (std::size_t at; (at = message.find(theirs)) != std::string::npos;) {
        message.replace(at, theirs.size(), "{t}");
      }
    }
    EXPECT_FALSE(client.empty()) << scripts[i];
    EXPECT_EQ(errors, client) << scripts[i];
    EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
    for (const std::string& name : {ours, theirs}) {
      mariadbBatch(named("drop procedure if exists {t}", name));
    }
  }
}

// Routines, packages and anonymous blocks of sql_mode=ORACLE in DELIMITER sections of one
// statement and of several, and sections after sql_mode is switched back, run as the server runs
// each section the client sends: the twins hold the same routines, with the same bodies, and the
// same rows; a form the default mode refuses fails with the client's error.
TEST_F(MySqlRouteTest, OracleModeBodiesInDelimiterSectionsRunAsTheClientRunsThem) {
  struct Case {
    std::string script;               // {t} stands for the case's own name
    std::vector<std::string> errors;  // the messages of the statements that fail, in order
  };
  const std::string oracle = "set sql_mode=ORACLE;\nDELIMITER /\n";
  const std::string back = "/\nDELIMITER ;\nset sql_mode=default;\n";
  const std::string refusal =
      "ERROR 1064: You have an error in your SQL syntax; check the manual that corresponds to "
      "your MariaDB server version for the right syntax to use near 'AS BEGIN INSERT INTO {t} "
      "VALUES (0); END' at line 1";
  const std::vector<Case> cases{
      {"create table {t} (a int);\n" + oracle +
           "CREATE PROCEDURE {t}_p AS BEGIN INSERT INTO {t} VALUES (1); NULL; END;\n" + back +
           "call {t}_p()",
       {}},
      {"create table {t} (a int);\n" + oracle +
           "CREATE FUNCTION {t}_f(a INT) RETURN INT AS x INT; BEGIN x := a * 2; RETURN x; END;\n"
           "CREATE PACKAGE {t}_k AS PROCEDURE p1; FUNCTION f1 RETURN INT; END;\n"
           "CREATE PACKAGE BODY {t}_k IS v INT := 1;\n"
           "  PROCEDURE p1 AS BEGIN INSERT INTO {t} VALUES (v); END;\n"
           "  FUNCTION f1 RETURN INT AS BEGIN RETURN v; END;\n"
           "BEGIN v := 7; END {t}_k;\n"
           "CALL {t}_k.p1();\n"
           "INSERT INTO {t} VALUES ({t}_f(3));\n" +
           back,
       {}},
      {"create table {t} (a int);\n" + oracle +
           "DECLARE x INT := 5; BEGIN <<l>> LOOP INSERT INTO {t} VALUES (x); x := x - 1; EXIT l "
           "WHEN x < 3; END LOOP; END;\n/\n"
           "BEGIN IF 1 = 1 THEN INSERT INTO {t} VALUES (10); ELSIF 1 = 2 THEN NULL; END IF;\n"
           "  FOR i IN 1..2 LOOP INSERT INTO {t} VALUES (20 + i); END LOOP;\n"
           "  SELECT a FROM {t} WHERE a > 100; INSERT INTO {t} VALUES (30);\n"
           "EXCEPTION WHEN OTHERS THEN INSERT INTO {t} VALUES (-1); END;\n" +
           back,
       {}},
      // Switched back, the default mode's bodies, and its refusal of an Oracle form.
      {"create table {t} (a int);\n" + oracle + "CREATE PROCEDURE {t}_o IS BEGIN NULL; END;\n" +
           back +
           "DELIMITER //\ncreate procedure {t}_d() begin insert into {t} values (9); insert into "
           "{t} values (10); end;\ncall {t}_d()//\n"
           "CREATE PROCEDURE {t}_x AS BEGIN INSERT INTO {t} VALUES (0); END;//\nDELIMITER ;\n",
       {refusal}},
  };
  const std::string probe =
      "select routine_name, routine_type, sql_mode like '%ORACLE%', routine_definition from "
      "information_schema.routines where routine_schema = database() and routine_name like "
      "'{t}%' order by 1, 2";
  const std::string prefix = "oracle_" + std::to_string(::getpid()) + "_";
  // What a case made, also by an earlier process of the same id (ids come round on a busy
  // machine). Only the Oracle mode knows DROP PACKAGE.
  const auto dropAll = [this](const std::string& name) {
    mariadbBatch(named("drop table if exists {t}; drop procedure if exists {t}_p; drop procedure "
                       "if exists {t}_o; drop procedure if exists {t}_d; drop function if exists "
                       "{t}_f; set sql_mode=ORACLE; drop package if exists {t}_k",
                       name),
                 true);
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Neither name begins with the other, which the probe's LIKE would take for its own.
    const std::string ours = prefix + std::to_string(i) + "l";
    const std::string theirs = prefix + std::to_string(i) + "c";
    for (const std::string& name : {ours, theirs}) dropAll(name);
    ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
    std::vector<std::string> errors;
    for (const Json& dataset : run(named(c.script, ours))) {
      if (text(member(dataset, "state")) == "error")
        errors.push_back(text(member(dataset, "message")));
    }
    std::vector<std::string> expected;
    for (const std::string& error : c.errors) expected.push_back(named(error, ours));
    EXPECT_EQ(errors, expected) << named(c.script, ours);
    EXPECT_EQ(mariadbErrors(named(c.script, theirs)), [&] {
      std::vector<std::string> client;
      for (const std::string& error : c.errors) client.push_back(named(error, theirs));
      return client;
    }()) << named(c.script, theirs);
    // What each twin holds, its names made alike.
    const auto held = [&](const std::string& name) {
      std::string rows;
      for (const std::string& sql : {probe, std::string("select a from {t} order by a")}) {
        for (const std::vector<std::string>& line : mariadbBatch(named(sql, name))) {
          for (const std::string& cell : line) rows += cell + "\t";
          rows += "\n";
        }
      }
      for (std::size_t at; (at = rows.find(name)) != std::string::npos;)
        rows.replace(at, name.size(), "{t}");
      return rows;
    };
    EXPECT_EQ(held(ours), held(theirs)) << named(c.script, ours);
    EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
    for (const std::string& name : {ours, theirs}) dropAll(name);
  }
}

// An error raised after a statement's result sets (SIGNAL in a compound statement, in a CALL's
// procedure after a handler selected) ends the statement with the server's error, as the server's
// client shows it after the rows, and the dataset keeps the first result set's rows.
TEST_F(MySqlRouteTest, AnErrorRaisedAfterResultSetsEndsTheStatementAndKeepsItsRows) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const std::string procedure = "lumra_raises_" + std::to_string(::getpid());
  const std::string boom = "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'boom'";
  mariadbBatch("DELIMITER //\nCREATE PROCEDURE " + procedure +
               "() BEGIN DECLARE CONTINUE HANDLER FOR NOT FOUND SELECT 'handled' AS h; "
               "SELECT 1 AS a UNION ALL SELECT 2; SELECT 1 FROM DUAL WHERE 0 INTO @x; " +
               boom + "; END//\n");
  struct Case {
    std::string statement;
    std::size_t sets;  // the result sets before the error
  };
  const std::vector<Case> cases{
      {"IF 1 THEN SELECT 4 AS d; " + boom + "; END IF", 1},
      {"CASE WHEN 1 THEN SELECT 5 AS d UNION ALL SELECT 6; SELECT 7 AS e; " + boom + "; END CASE",
       2},
      {"FOR i IN 1..3 DO SELECT i AS d; IF i = 2 THEN " + boom + "; END IF; END FOR", 2},
      {"BEGIN NOT ATOMIC SELECT 8 AS d; " + boom + "; END", 1},
      {"CALL " + procedure + "()", 2},
  };
  for (const Case& c : cases) {
    const std::vector<Json> datasets = run(c.statement + ";\nselect 1");
    ASSERT_EQ(datasets.size(), 2u) << c.statement;
    const Json& dataset = datasets[0];
    EXPECT_EQ(text(member(dataset, "state")), "error") << c.statement;
    EXPECT_EQ(text(member(dataset, "message")), "ERROR 1644: boom") << c.statement;
    const std::string notices = support::writeJson(member(dataset, "notices"));
    EXPECT_EQ(notices, c.sets == 1 ? "[]"
                                   : "[\"This statement returned " + std::to_string(c.sets) +
                                         " result sets; only the first is shown.\"]")
        << c.statement;
    // The client, which keeps a compound statement whole only within a DELIMITER, prints the
    // first set's names, its rows, then the next set's names.
    const std::vector<std::vector<std::string>> printed =
        mariadbBatch("DELIMITER //\n" + c.statement + "//\nDELIMITER ", true);
    ASSERT_FALSE(printed.empty()) << c.statement;
    std::vector<std::vector<std::string>> firstRows;
    for (std::size_t line = 1; line < printed.size() && printed[line] != printed[0]; ++line) {
      if (!std::isdigit(static_cast<unsigned char>(printed[line][0][0]))) break;
      firstRows.push_back(printed[line]);
    }
    const Json page = pageRows(dataset);
    ASSERT_TRUE(page.asArray() != nullptr) << c.statement << ": the rows are gone";
    std::vector<std::vector<std::string>> ours;
    for (const Json& row : *page.asArray()) {
      std::vector<std::string>& cells = ours.emplace_back();
      for (const Json& cell : *row.asArray()) cells.push_back(support::writeJson(cell));
    }
    EXPECT_EQ(ours, firstRows) << c.statement;
    EXPECT_EQ(text(member(datasets[1], "state")), "success") << "select 1 after " << c.statement;
  }
  mariadbBatch("DROP PROCEDURE " + procedure);
}

// Whether a date or date and time as mariadb prints it ("YYYY-MM-DD[ HH:MM:SS[.fff]]") names a
// calendar day.
// Every form of SET NAMES and SET CHARACTER SET, each on a session of its own: one that keeps
// utf8mb4 runs as written and leaves the session as the client's, any other is not run, none of its
// assignments (@a stays NULL), and the session reads utf8mb4 as before.
TEST_F(MySqlRouteTest, CharacterSetsThatKeepUtf8mb4RunAsWrittenAndNoOtherRunsAtAll) {
  const std::string after =
      "; select @@character_set_client, @@character_set_results, @@collation_connection, @a";
  struct Case {
    std::string statement;
    bool runs;
  };
  for (const Case& c : std::vector<Case>{
           {"set names utf8mb4", true},
           {"set names utf8mb4 collate utf8mb4_bin", true},
           {"SET NAMES utf8mb4, collation_connection=utf16le_general_ci", true},
           {"set names default", true},
           {"set character set utf8mb4", true},
           {"set charset default", true},
           {"set @a = 2, names 'utf8mb4' collate 'utf8mb4_unicode_ci'", true},
           {"set names latin1", false},
           {"SET @a = 1, NAMES latin1", false},
           {"set character set latin1", false},
           {"set names utf8", false},
           {"/*!40101 SET NAMES binary */", false},
       }) {
    ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
    const std::vector<Json> datasets = run(c.statement + after);
    ASSERT_EQ(datasets.size(), 2u) << c.statement;
    const std::string state = text(member(datasets[0], "state"));
    std::vector<std::vector<std::string>> printed;
    if (c.runs) {
      EXPECT_EQ(state, "success") << c.statement << ": " << support::writeJson(datasets[0]);
      printed = mariadbBatch(c.statement + after);
    } else {
      EXPECT_EQ(state, "error") << c.statement;
      const std::string message = text(member(datasets[0], "message"));
      EXPECT_TRUE(message.starts_with("Not run: SET ")) << c.statement << ": " << message;
      printed = mariadbBatch("select 1" + after);
    }
    ASSERT_FALSE(printed.empty()) << c.statement;
    const Json page = pageRows(datasets[1]);
    ASSERT_EQ(page.asArray()->size(), 1u) << c.statement;
    const auto& cells = *page.asArray()->at(0).asArray();
    ASSERT_EQ(cells.size(), printed.back().size()) << c.statement;
    for (std::size_t col = 0; col < cells.size(); ++col) {
      EXPECT_TRUE(cellReadsAs(cells[col], printed.back()[col]))
          << c.statement << " column " << col << ": " << support::writeJson(cells[col])
          << " where the client prints " << printed.back()[col];
    }
    EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
  }
}

// Doubles whose result column declares its decimals (the aggregates of FLOAT(M,D) and DOUBLE(M,D)
// columns), beside DECIMAL's, read as the client prints them; EXPLAIN, ANALYZE and SHOW under the
// run's cap read as the client's without one, where FOUND_ROWS() after a select the cap stopped
// still reads the cap and one.
TEST_F(MySqlRouteTest, DeclaredDecimalsAndPlansUnderTheCapReadAsTheClients) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const std::string t = "decimals_" + std::to_string(::getpid());
  mariadbBatch("create table " + t +
               " (a int, b float(5,2), c double(10,3), e decimal(6,2), key(a)); insert into " + t +
               " values (1,0.1,1.5,1.1),(1,0.2,2.25,2.2),(1,-0.3,-3.125,3.3),(2,1,1,1)");
  for (const std::string& select :
       {"select sum(b), avg(b), std(b), sum(c), avg(c), sum(e), avg(e) from " + t + " group by a",
        "select round(sum(b), 1), sum(b) * 1e0, cast(sum(c) as double(12,4)) from " + t,
        "explain select distinct a from " + t, "analyze select a from " + t,
        "show index from " + t}) {
    const std::vector<Json> datasets = run(select);
    ASSERT_EQ(datasets.size(), 1u);
    ASSERT_EQ(text(member(datasets[0], "state")), "success") << select;
    const std::vector<std::vector<std::string>> printed = mariadbBatch(select);
    const Json page = pageRows(datasets[0]);
    ASSERT_EQ(page.asArray()->size() + 1, printed.size())
        << select << ": " << support::writeJson(page);
    for (std::size_t r = 0; r + 1 < printed.size(); ++r) {
      const auto& cells = *page.asArray()->at(r).asArray();
      for (std::size_t col = 0; col < cells.size(); ++col) {
        // ANALYZE's timings are the run's own.
        if (printed[0][col] == "r_total_time_ms") continue;
        EXPECT_TRUE(cellReadsAs(cells[col], printed[r + 1][col]))
            << select << " row " << r << " column " << printed[0][col] << ": "
            << support::writeJson(cells[col]) << " where the client prints " << printed[r + 1][col];
      }
    }
  }
  const std::vector<Json> past = run("select seq from seq_1_to_1000005; select found_rows()");
  ASSERT_EQ(past.size(), 2u);
  EXPECT_EQ(support::writeJson(pageRows(past[1])), "[[1000001]]");
  mariadbBatch("drop table " + t);
}

// Trigger, event and procedure bodies of several statements with --, # and /* */ comments, under
// ";" and in a DELIMITER section, read back from information_schema as those the client with
// --comments creates.
TEST_F(MySqlRouteTest, BodiesKeepTheirCommentsAsTheClientWithCommentsSendsThem) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const std::string body = " begin\n  -- c1 é\n  set @x = 1; # c2\n  /* c3 */ set @y := 12;\nend";
  // Statements the driver would prepare from its copy without comments: an executable comment's
  // statement would not run, and a "--" the server reads as two minuses would blank the line.
  const std::string code =
      "() begin /*!100000 set @x = 5; */ set @y = 1--1;\n set @z = 3;\n set @w = 4; end";
  // Each as a DELIMITER section ends it, and as the client cuts at every ";" outside one.
  const std::vector<std::string> statements{
      "create table {t} (a int)",
      "create trigger {t}_a before insert on {t} for each row" + body,
      "create or replace trigger {t}_b after insert on {t} for each row" + body,
      "create event {t}_e on schedule every 1 day disable do set @x = 0",
      "alter event {t}_e do" + body,
      "create or replace event {t}_f on schedule every 1 day disable do" + body,
      "create procedure {t}_p()" + body,
      "create or replace procedure {t}_q" + code,
  };
  std::string script;
  std::string sections = "delimiter //\n";
  for (const std::string& statement : statements) {
    script += statement + ";\n";
    sections += statement + "//\n";
  }
  // A comment after the delimiter on its line, which the client sends as the statement's end: a
  // body of one statement keeps it.
  const std::string routine = "create procedure {t}_r() set @r = 1";
  const std::string function = "create function {t}_s() returns int return 1 ";
  script += routine + "; # still the body\ndelimiter //\n" + function + "// -- the answer \n" +
            "delimiter ;\n";
  sections += routine + "// # still the body\n" + function + "// -- the answer \ndelimiter ;\n";
  const std::string ours = "bodies_" + std::to_string(::getpid()) + "l";
  const std::string theirs = "bodies_" + std::to_string(::getpid()) + "c";
  for (const Json& dataset : run(named(script, ours))) {
    EXPECT_EQ(text(member(dataset, "state")), "success") << support::writeJson(dataset);
  }
  std::vector<std::string> args = mariadbArgs();
  args.insert(args.begin() + 1, "--comments");
  testsupport::ChildProcess client("/usr/bin/env", args, named(sections, theirs));
  EXPECT_EQ(client.waitForExit(), 0) << client.err();
  const std::string bodies =
      "select action_statement from information_schema.triggers where trigger_name like "
      "'{t}\\_%' order by trigger_name; select event_definition from information_schema.events "
      "where event_name like '{t}\\_%' order by event_name; select routine_definition from "
      "information_schema.routines where routine_name like '{t}\\_%' order by routine_name";
  const std::vector<std::vector<std::string>> read = mariadbBatch(named(bodies, ours));
  EXPECT_EQ(read, mariadbBatch(named(bodies, theirs)));
  ASSERT_GE(read.size(), 3u);
  EXPECT_EQ(read[2][0], "  -- c1 é");
  for (const std::string& line :
       {std::string("begin  set @x = 5;  set @y = 1--1;"),
        std::string("set @r = 1 # still the body"), std::string("return 1  -- the answer")}) {
    EXPECT_NE(std::find(read.begin(), read.end(), std::vector<std::string>{line}), read.end())
        << line;
  }
  for (const std::string& name : {ours, theirs}) {
    mariadbBatch(
        named("drop table {t}; drop event {t}_e; drop event {t}_f; drop procedure {t}_p; "
              "drop procedure {t}_q; drop procedure {t}_r; drop function {t}_s",
              name));
  }
}

// A body that the driver would blank fails as the client's does: the server's own error, its
// excerpt and line those of the statement as written.
TEST_F(MySqlRouteTest, ABodysFailureReadsAsTheClientsWithItsOwnTextAndLine) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const std::string name = "bodyfail_" + std::to_string(::getpid());
  const std::string body = " begin\n  -- café\n  set @x = 1;\n  set @y = 2; end";
  mariadbBatch(
      named("create table {t} (a int); create event {t}_e on schedule every 1 day "
            "disable do set @x = 0; create trigger {t}_c before insert on {t} for each "
            "row set @x = 0",
            name));
  for (const std::string& statement : std::vector<std::string>{
           "create trigger {t}_a before insert on {t} for each row begin\n  -- café\n  set @x = "
           "1;\n  set @y = 2 2; end",
           "create trigger {t}_b before insert on {t}_none for each row" + body,
           "create trigger {t}_c before insert on {t} for each row" + body,
           "alter event {t}_none do" + body,
       }) {
    const std::string script = named("delimiter //\n" + statement + "//\ndelimiter ;\n", name);
    std::vector<std::string> ours;
    for (const Json& dataset : run(script)) {
      if (text(member(dataset, "state")) == "error")
        ours.push_back(text(member(dataset, "message")));
    }
    ASSERT_EQ(ours.size(), 1u) << statement;
    EXPECT_EQ(ours, mariadbErrors(script, true)) << statement;
  }
  mariadbBatch(named("drop table {t}; drop event {t}_e", name));
}

bool isCalendarDate(const std::string& printed) {
  const int year = std::stoi(printed.substr(0, 4));
  const int month = std::stoi(printed.substr(5, 2));
  const int day = std::stoi(printed.substr(8, 2));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && leap ? 29 : kDays[month - 1]);
}

// A calendar date as the page writes it, a UTC instant: "2020-01-15T00:00:00Z",
// "2020-02-29T12:00:00.250Z" (no fraction for a whole second).
std::string instantText(std::string printed) {
  if (printed.size() == 10) return printed + "T00:00:00Z";
  printed[10] = 'T';
  if (printed.ends_with(".000")) printed.resize(printed.size() - 4);
  return printed + "Z";
}

// The same as the statistics write it: the fraction without its trailing zeros.
std::string statsInstantText(const std::string& printed) {
  std::string text = instantText(printed);
  if (text.find('.') == std::string::npos) return text;
  text.pop_back();  // "Z"
  while (text.back() == '0') text.pop_back();
  return text + "Z";
}

// The same as the export writes it: "2020-01-15 00:00:00.000", milliseconds always.
std::string exportText(const std::string& printed) {
  if (printed.size() == 10) return printed + " 00:00:00.000";
  return printed.size() == 19 ? printed + ".000" : printed;
}

// DATE and DATETIME columns holding dates, zero dates and the dates MySQL keeps that are no
// calendar date (zero months and days, 31 February) are date columns: a calendar date reads as its
// instant, every other date as `mariadb --batch --raw` prints it, never as NULL or another date, in
// the page, the export and a sort, which is the server's order; the statistics and a time-axis
// chart count them apart, and place the others.
TEST_F(MySqlRouteTest, DateColumnsKeepTheirDatesAndTheDatesThatAreNoCalendarDate) {
  ASSERT_EQ(text(member(connect(env("LUMRA_TEST_MYSQL_PASSWORD")), "tag")), "Open");
  const std::string table = "lumra_dates_" + std::to_string(::getpid());
  const std::string mode = "SET SESSION sql_mode='ALLOW_INVALID_DATES'; ";
  ASSERT_TRUE(runSucceeds(
      mode + "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
      " (id int, d date, dt datetime, dt3 datetime(3), ts timestamp NULL); INSERT INTO " + table +
      " VALUES (1, '0000-00-00', '0000-00-00 00:00:00', '0000-00-00 00:00:00', "
      "'0000-00-00 00:00:00'),"
      " (2, '2020-02-31', '2020-02-00 10:00:00', '2020-00-15 10:00:00.5', "
      "'2020-01-01 00:00:00'),"
      " (3, '2020-00-15', '2020-02-31 23:59:59', '2020-01-01 00:00:00', NULL),"
      " (4, '2020-02-00', '2020-01-15 08:30:00', '2020-02-29 12:00:00.25', "
      "'0000-00-00 00:00:00'),"
      " (5, '2020-01-15', NULL, '2020-02-31 00:00:00.999', '1999-12-31 23:59:59'),"
      " (6, NULL, NULL, NULL, NULL),"
      " (7, '2020-02-29', '2020-03-01 00:00:00', '0000-01-01 00:00:00', "
      "'2038-01-19 03:14:07'),"
      " (8, '1999-12-31', '2020-02-29 23:59:59', '2020-02-29 12:00:00.25', "
      "'2020-01-01 00:00:00')"));
  const std::string select = "SELECT id, d, dt, dt3, ts FROM " + table;
  const std::vector<Json> datasets = run(select + " ORDER BY id");
  ASSERT_EQ(datasets.size(), 1u);
  const Json& dataset = datasets[0];
  ASSERT_EQ(text(member(dataset, "state")), "success") << support::writeJson(dataset);
  EXPECT_EQ(member(dataset, "schema"),
            support::parseJson(R"([{"name":"id","type":"number"},{"name":"d","type":"date"},)"
                               R"({"name":"dt","type":"date"},{"name":"dt3","type":"date"},)"
                               R"({"name":"ts","type":"date"}])"));
  // The server's client: the names, then a line per row.
  const std::vector<std::vector<std::string>> printed =
      mariadbBatch(mode + select + " ORDER BY id");
  ASSERT_EQ(printed.size(), 9u);
  const auto isNull = [](const std::string& cell) { return cell == "NULL"; };

  // The page and the export: a calendar date as its instant, any other as printed, NULL as null
  // (an empty field); the export quotes what holds a space.
  const Json page = pageRows(dataset);
  std::string csv = "id,d,dt,dt3,ts\r\n";
  ASSERT_TRUE(page.asArray() && page.asArray()->size() == 8) << support::writeJson(page);
  for (std::size_t r = 1; r < printed.size(); ++r) {
    const std::vector<std::string>& line = printed[r];
    const auto& cells = *page.asArray()->at(r - 1).asArray();
    EXPECT_EQ(cells.at(0), Json(std::stoi(line[0]))) << "row " << r;
    csv += line[0] + ".0";
    for (std::size_t c = 1; c < line.size(); ++c) {
      const bool calendar = !isNull(line[c]) && isCalendarDate(line[c]);
      EXPECT_EQ(cells.at(c),
                isNull(line[c]) ? Json() : Json(calendar ? instantText(line[c]) : line[c]))
          << "row " << r << " col " << c;
      const std::string field = isNull(line[c]) ? "" : calendar ? exportText(line[c]) : line[c];
      csv += "," + (field.find(' ') != std::string::npos ? "\"" + field + "\"" : field);
    }
    csv += "\r\n";
  }
  EXPECT_EQ(exportCsv(dataset).body, csv);

  // The statistics: NULL alone is a null, every date that is no calendar date is counted apart,
  // the calendar dates make the range and the histogram.
  const Json stats = getJson(datasetTarget(dataset) + "/stats");
  const auto* columns = member(member(stats, "stats"), "columnStats").asArray();
  ASSERT_TRUE(columns && columns->size() == 5) << support::writeJson(stats);
  std::vector<std::int64_t> apart(5, 0);
  for (std::size_t c = 1; c < 5; ++c) {
    std::int64_t nulls = 0;
    std::vector<std::string> calendar;
    for (std::size_t r = 1; r < printed.size(); ++r) {
      if (isNull(printed[r][c])) {
        ++nulls;
      } else if (isCalendarDate(printed[r][c])) {
        calendar.push_back(printed[r][c]);
      } else {
        ++apart[c];
      }
    }
    std::sort(calendar.begin(), calendar.end());
    const Json& column = columns->at(c);
    EXPECT_EQ(text(member(column, "type")), "date") << c;
    EXPECT_EQ(member(column, "nullCount"), Json(nulls)) << c;
    EXPECT_EQ(member(column, "unplacedCount"), Json(apart[c])) << c;
    EXPECT_EQ(member(column, "min"), Json(statsInstantText(calendar.front()))) << c;
    EXPECT_EQ(member(column, "max"), Json(statsInstantText(calendar.back()))) << c;
    std::int64_t binned = 0;
    for (const Json& bucket : *member(member(column, "histogram"), "buckets").asArray()) {
      binned += *member(bucket, "count").asNumber()->toInt64();
    }
    EXPECT_EQ(binned, static_cast<std::int64_t>(calendar.size())) << c;
  }

  // A sort on each date column gives the server's order, in both directions, nulls last.
  const std::vector<std::string> names{"id", "d", "dt", "dt3", "ts"};
  for (std::size_t index = 1; index < names.size(); ++index) {
    const std::string& column = names[index];
    const std::string sortColumn = std::to_string(index + 1);
    for (const std::string direction : {"asc", "desc"}) {
      const std::string order = direction == "asc" ? "" : " DESC";
      const std::vector<std::vector<std::string>> ordered =
          mariadbBatch(mode + "SELECT id FROM " + table + " ORDER BY " + column + " IS NULL, " +
                       column + order + ", id" + order);
      std::vector<Json> expected;
      for (std::size_t r = 1; r < ordered.size(); ++r)
        expected.emplace_back(std::stoi(ordered[r][0]));
      const Json sorted = getJson(
          datasetTarget(dataset) + "/data?sortColumn=" + sortColumn + "&sortOrder=" + direction +
          "&nullOrder=last&limit=100&offset=0&totalNumRows=100&" + schemaQuery(dataset));
      std::vector<Json> ids;
      for (const Json& row : *member(sorted, "rows").asArray()) ids.push_back(row.asArray()->at(0));
      EXPECT_EQ(ids, expected) << column << " " << direction;
    }
  }

  // A chart over the dates on a time axis: the dates that are no calendar date are on no bar,
  // and counted.
  for (std::size_t index = 1; index < names.size(); ++index) {
    const std::string& name = names[index];
    const auto started =
        postChart(dataset, R"({"metrics":[{"name":"id","index":0,"agg":"sum"}],"chartType":"Bar",)"
                           R"("dim1":{"name":")" +
                               name + R"(","index":)" + std::to_string(index) + "}}");
    ASSERT_EQ(started.status, 200) << started.body;
    const Json answer = chartOnceDone(dataset);
    ASSERT_EQ(text(member(member(answer, "state"), "type")), "complete")
        << support::writeJson(answer);
    const Json& chartTable = member(answer, "table");
    EXPECT_EQ(member(chartTable, "unplacedCount"), Json(apart[index])) << name;
    std::int64_t onBars = 0;
    for (const Json& bar : *member(chartTable, "data").asArray()) {
      onBars += *member(bar, "count").asNumber()->toInt64();
    }
    EXPECT_EQ(onBars, 8 - apart[index]) << name;
  }
  run("DROP TABLE " + table);
}

}  // namespace
}  // namespace lumra::client
