// The "run" routes of the running lumra executable against the PostgreSQL test server.
#include "Client/Routes/RunRouteFixture.hpp"

namespace lumra::client::runtest {
namespace {

TEST_F(RunRouteTest, RunsEachStatementIntoTheCacheAndGoesOnAfterAFailure) {
  connect();
  const std::string sql = "select 1 as a, 'x' as b; update " + table_ +
                          " set v = v + 1;\n-- no such table\nselect * from " + table_ +
                          "_missing; select n, n * 2 as twice from generate_series(1, 100000) n";
  const Json started = postRun(sql);
  EXPECT_EQ(member(started, "userId"), Json(kUserId));
  EXPECT_EQ(member(started, "queryId"), Json(kQueryId));
  ASSERT_EQ(statements(started).size(), 4u);
  EXPECT_EQ(stageOf(statements(started)[0]), "executing");
  EXPECT_EQ(stageOf(statements(started)[1]), "waiting");
  EXPECT_EQ(text(member(statements(started)[1], "text")), " update " + table_ + " set v = v + 1;");

  const std::string id = text(member(started, "id"));
  const Json run = waitDone(id);
  const auto& done = statements(run);
  EXPECT_EQ(cachedRows(done[0]), 1);
  EXPECT_EQ(cachedRows(done[1]), -1) << "a statement without a result set stores nothing";
  EXPECT_EQ(exec("SELECT sum(v) FROM " + table_), "5");
  EXPECT_FALSE(fs::exists(resultDir(done[2]))) << "a failed statement keeps no result";
  EXPECT_FALSE(timeSet(done[2], "cachingAt"));
  EXPECT_EQ(cachedRows(done[3]), 100000);
  EXPECT_TRUE(timeSet(done[3], "computingAt"));
  for (std::size_t i : {0u, 3u}) {
    const auto count = statsCount(done[i]);
    ASSERT_TRUE(count) << "no stats.json for statement " << i;
    EXPECT_EQ(*count, Json(static_cast<long long>(i == 0 ? 1 : 100000)));
  }
  EXPECT_EQ(getRun(id), run) << "a finished run stays as it ended";
  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/run/" + id).status, 204);
  EXPECT_EQ(sendHttp(port_, "GET", "/client/run/" + id).status, 404);
}

TEST_F(RunRouteTest, CancelsASleepingRunWithinASecond) {
  connect();
  const Json started = postRun("select pg_sleep(60); select 2");
  const std::string id = text(member(started, "id"));
  waitForQuery("%pg_sleep%");
  const auto asked = Clock::now();
  EXPECT_EQ(cancel(id), 204);
  const Json run = waitDone(id, 5s);
  EXPECT_LT(Clock::now() - asked, 1s);
  for (const Json& statement : statements(run)) {
    EXPECT_TRUE(timeSet(statement, "cancelingAt"));
    EXPECT_EQ(cachedRows(statement), -1);
  }
  EXPECT_FALSE(timeSet(statements(run)[1], "executingAt"));
  EXPECT_EQ(cancel(id), 204) << "a second cancel changes nothing";
  EXPECT_EQ(getRun(id), run);
}

TEST_F(RunRouteTest, ATerminatedSessionEndsTheRunAndTheNextRunWorksOnTheNewSession) {
  connect();
  const Json started = postRun("select pg_sleep(60); select 2");
  const std::string id = text(member(started, "id"));
  waitForQuery("%pg_sleep%");
  exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + role_ +
       "' AND state = 'active'");
  const Json run = waitDone(id, 30s);
  // The second statement never reached the database.
  EXPECT_FALSE(timeSet(statements(run)[1], "executingAt"));
  EXPECT_EQ(cachedRows(statements(run)[1]), -1);

  const Json next = waitDone(text(member(postRun("select 3 as x"), "id")));
  EXPECT_EQ(cachedRows(statements(next)[0]), 1);
}

TEST_F(RunRouteTest, ASecondRunWaitsForTheLockAndCanBeCancelledWhileWaiting) {
  connect();
  const Json first = postRun("select pg_sleep(1)");
  waitForQuery("%pg_sleep%");
  const Json second = postRun("select 2 as y");
  EXPECT_EQ(stageOf(statements(second)[0]), "waiting") << "the lock was held";
  const Json third = postRun("select 3 as z");
  EXPECT_EQ(cancel(text(member(third, "id"))), 204);
  const Json cancelled = getRun(text(member(third, "id")));
  EXPECT_EQ(stageOf(statements(cancelled)[0]), "done") << "a waiting run ends at once";
  EXPECT_FALSE(timeSet(statements(cancelled)[0], "executingAt"));

  const Json firstDone = waitDone(text(member(first, "id")));
  const Json secondDone = waitDone(text(member(second, "id")));
  const auto at = [](const Json& statement, const std::string& stage) {
    return text(member(member(member(statement, "statementState"), "timeState"), stage));
  };
  EXPECT_GE(at(statements(secondDone)[0], "executingAt"), at(statements(firstDone)[0], "doneAt"));
  EXPECT_EQ(cachedRows(statements(secondDone)[0]), 1);
  EXPECT_EQ(cachedRows(statements(waitDone(text(member(third, "id"))))[0]), -1);
}

TEST_F(RunRouteTest, RefusesRunsWithoutAConnectionOrABodyAndIgnoresOtherPaths) {
  const auto unconnected = postRunRaw("select 1");
  EXPECT_EQ(unconnected.status, 400);
  EXPECT_EQ(support::parseJson(unconnected.body),
            support::parseJson(
                R"({"status":400,"message":"Must be connected to a database to run query."})"));
  const std::string typeName = "Lumra.Client.Resource.Run.NewRun";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "When parsing the constructor NewRun of type " + typeName +
                 " expected Object but got Array."},
      {R"({"userId":1})",
       "When parsing the record NewRun of type " + typeName + " the key q was not present."},
      {R"({"q":null,"queryId":"qqqqqqqqqqqqqqqq","userId":"uuuuuuuuuuuuuuuu"})",
       "expected Text, encountered Null"},
      {R"({"q":"","queryId":"qqqqqqqqqqqqqqqQ","userId":"uuuuuuuuuuuuuuuu"})",
       "Invalid Bid: qqqqqqqqqqqqqqqQ"},
      {R"({"q":"","queryId":"qqqqqqqqqqqqqqqq","userId":5})", "expected Bid, encountered Number"},
  };
  for (const auto& [body, reason] : cases) {
    const auto answer = sendHttp(port_, "POST", "/client/run", {}, body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(text(member(support::parseJson(answer.body), "message")),
              "error decoding JSON body: Error in $: " + reason);
  }
  const std::string unknown = "aaaaaaaaaaaaaaaa";
  EXPECT_EQ(sendHttp(port_, "GET", "/client/run/" + unknown).status, 404);
  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/run/" + unknown).status, 204);
  EXPECT_EQ(cancel(unknown), 204);
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/client/run"},
           {"PUT", "/client/run"},
           {"POST", "/client/run/" + unknown},
           {"POST", "/client/run/" + unknown + "/cancel/x"},
           {"GET", "/client/run/" + unknown + "/cancel"},
           {"GET", "/client/run/aaaaaaaaaaaaaaa"}}) {
    EXPECT_EQ(sendHttp(port_, method, target).status, 404) << method << " " << target;
  }

  connect();
  const Json vacuous = postRun("-- nothing to run\n;");
  ASSERT_EQ(statements(vacuous).size(), 1u);
  EXPECT_EQ(text(member(statements(vacuous)[0], "text")), "-- nothing to run\n;");
}

}  // namespace
}  // namespace lumra::client::runtest
