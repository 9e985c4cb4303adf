// Which results the running executable keeps, and how it stops: the prune after a run spares
// every run the client holds, removes the oldest result first also after a restart, and a removed
// result says so; a stop signal ends the server with every result as one file.
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "Client/Routes/DatasetRoutes.hpp"
#include "Client/Routes/RunRouteFixture.hpp"
#include "Run/DatasetTexts.hpp"

namespace lumra::client::runtest {
namespace {

class KeptResultsTest : public RunRouteTest {
 protected:
  fs::path resultRoot() const { return dir_ / "cache" / "app_data" / "result_cache"; }
  std::set<std::string> resultFolders() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(resultRoot())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Waits until the cache holds count result folders: the prune after a run comes once the run
  // is done.
  void waitForFolders(std::size_t count) {
    const auto until = Clock::now() + 30s;
    while (resultFolders().size() != count && Clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(resultFolders().size(), count);
  }
  // Stops the server as a service manager does: it ends by itself, with status 0, once the prunes
  // of the runs it held have run.
  void stopWithSignal() {
    ASSERT_EQ(::kill(process_->pid(), SIGTERM), 0);
    EXPECT_EQ(process_->waitForExit(60s), 0) << process_->err();
  }
  std::string runId(const Json& run) { return text(member(run, "id")); }
  static std::vector<std::string> datasetIds(const Json& run) {
    std::vector<std::string> ids;
    for (const Json& statement : statements(run))
      ids.push_back(text(member(statement, "datasetId")));
    return ids;
  }
  static std::string repeated(const std::string& statement, int times) {
    std::string script;
    for (int i = 0; i < times; ++i) script += statement + " ";
    return script;
  }
  std::set<std::string> listed() {
    const Json list = support::parseJson(sendHttp(port_, "GET", "/client/dataset").body);
    std::set<std::string> ids;
    if (list.asArray()) {
      for (const Json& id : *list.asArray()) ids.insert(text(id));
    }
    return ids;
  }
};

// Short runs end before and after a run of more results than the cache keeps, and a run posted
// behind it is cancelled while it waits: none of their prunes takes a result of the long run,
// which the client still holds, however the runs take their turns.
TEST_F(KeptResultsTest, NoPruneRemovesAResultOfARunTheClientHolds) {
  connect();
  std::vector<std::string> runs{runId(postRun("select 1 as a")), runId(postRun("select 2 as b"))};
  // 25 results, then a sleep that holds the connection while a run waits behind it.
  const Json longRun =
      postRun(repeated("select g from generate_series(1, 3) g;", 25) + " select pg_sleep(1)");
  waitExecuting(runId(longRun), 25);
  const std::string behind = runId(postRun("select 3 as c"));
  EXPECT_EQ(cancel(behind), 204);
  runs.push_back(behind);
  runs.push_back(runId(longRun));
  runs.push_back(runId(postRun("select 4 as d")));
  for (const std::string& id : runs) waitDone(id);

  const std::vector<std::string> longResults = datasetIds(longRun);
  stopWithSignal();
  for (const std::string& id : longResults) EXPECT_TRUE(fs::exists(resultRoot() / id)) << id;
  startServer();
  const std::set<std::string> after = listed();
  for (const std::string& id : longResults) EXPECT_TRUE(after.contains(id)) << id;
}

// Once the client forgets a run, the next prune removes its oldest results beyond the cache's 20;
// each answers that it was removed, and only what can be read is listed (no failed statement).
TEST_F(KeptResultsTest, AForgottenRunsResultsArePrunedAndSaySo) {
  connect();
  const Json forgotten = postRun(repeated("select 1 as n;", 22));
  waitDone(runId(forgotten));
  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/run/" + runId(forgotten)).status, 204);
  const Json next = postRun("select 2 as m; select 1/0");
  waitDone(runId(next));
  waitForFolders(21);  // the 20 newest of the forgotten run's, and the next run's success

  const std::set<std::string> left = resultFolders();
  std::vector<std::string> removed;
  for (const std::string& id : datasetIds(forgotten)) {
    if (!left.contains(id)) removed.push_back(id);
  }
  ASSERT_EQ(removed.size(), 2u);
  const std::string removedBody = support::writeJson(http::errorBody(404, run::kResultRemovedText));
  for (const std::string& id : removed) {
    for (const std::string& route :
         {std::string("/stats"),
          "/export?schema=" + urlEncode(R"([{"name":"n","type":"number"}])")}) {
      const auto answer = sendHttp(port_, "GET", "/client/dataset/" + id + route);
      EXPECT_EQ(answer.status, 404) << route;
      EXPECT_EQ(answer.body, removedBody) << route;
    }
  }
  EXPECT_EQ(sendHttp(port_, "GET", "/client/dataset/" + *left.begin() + "/stats").status, 200);
  EXPECT_EQ(listed(), left);
  EXPECT_FALSE(listed().contains(datasetIds(next).at(1))) << "the failed statement's";
}

// 21 results of an earlier start, aged so that the oldest is listed last: the first prune after
// the restart removes that one, which a prune that took the listing order for age would keep.
TEST_F(KeptResultsTest, AfterARestartTheOldestResultGoesFirst) {
  connect();
  waitDone(runId(postRun(repeated("select 1 as n;", 21))));
  stopWithSignal();
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(resultRoot())) folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 21u);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    fs::last_write_time(folders[i], fs::file_time_type::clock::now() - std::chrono::minutes(i + 1));
  }

  startServer();
  connect();
  waitDone(runId(postRun("select 2 as m")));
  waitForFolders(21);
  EXPECT_FALSE(fs::exists(folders.back())) << "the oldest";
  for (std::size_t i = 0; i + 1 < folders.size(); ++i) EXPECT_TRUE(fs::exists(folders[i])) << i;
}

// 25 results a minute apart, of which the second and third oldest are read (pages in arrival
// order and sorted, an export) and their connections still kept when a stop signal ends the
// server: the prune after the restart's first run removes the five oldest, the two read among
// them, as it would had nobody read them.
TEST_F(KeptResultsTest, ReadsLeaveTheOrderOfThePrunesAfterARestart) {
  connect();
  const Json run = waitDone(runId(postRun(repeated("select g from generate_series(1, 3) g;", 25))));
  const std::vector<std::string> ids = datasetIds(run);
  ASSERT_EQ(ids.size(), 25u);
  const auto now = fs::file_time_type::clock::now();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    fs::last_write_time(resultRoot() / ids[i], now - std::chrono::minutes(30 - i));
  }
  const std::string schema = urlEncode(R"([{"name":"g","type":"number"}])");
  for (const std::size_t i : {1, 2}) {
    for (const std::string order :
         {"sortColumn=rowId&sortOrder=asc", "sortColumn=1&sortOrder=desc"}) {
      const std::string page = "/client/dataset/" + ids[i] + "/data?" + order +
                               "&nullOrder=last&limit=2&offset=0&totalNumRows=3&schema=" + schema;
      EXPECT_EQ(sendHttp(port_, "GET", page).status, 200) << i << ": " << order;
    }
    EXPECT_EQ(
        sendHttp(port_, "GET", "/client/dataset/" + ids[i] + "/export?schema=" + schema).status,
        200)
        << i;
  }
  ASSERT_TRUE(fs::exists(resultRoot() / ids[1] / "results.sqlite3-wal"))
      << "the readers' connections were not kept";
  stopWithSignal();

  startServer();
  connect();
  waitDone(runId(postRun("select 2 as m")));
  waitForFolders(21);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(fs::exists(resultRoot() / ids[i]), i >= 5) << i;
  }
}

// A stop signal while readers keep results open and a statement runs: the statement is cancelled,
// the server ends by itself, and every result is one file again, without its log's files.
TEST_F(KeptResultsTest, AStopSignalLeavesEveryResultAsOneFile) {
  connect();
  const Json run =
      waitDone(runId(postRun("select g, md5(g::text) as h from generate_series(1, 20000) g; "
                             "select 1 as one")));
  for (const std::string& id : datasetIds(run)) {
    const Json record = support::parseJson(sendHttp(port_, "GET", "/client/dataset/" + id).body);
    const std::string page = "/client/dataset/" + id +
                             "/data?sortColumn=1&sortOrder=desc&nullOrder=last&limit=5&offset=0"
                             "&totalNumRows=20000&schema=" +
                             urlEncode(support::writeJson(member(record, "schema")));
    EXPECT_EQ(sendHttp(port_, "GET", page).status, 200) << id;
  }
  ASSERT_TRUE(fs::exists(resultRoot() / datasetIds(run).at(0) / "results.sqlite3-wal"))
      << "the reader's connection was not kept";
  postRun("select pg_sleep(30)");
  waitForQuery("%pg_sleep%");

  stopWithSignal();
  for (const auto& entry : fs::recursive_directory_iterator(resultRoot())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with("-wal") || name.ends_with("-shm")) << entry.path();
  }
}

}  // namespace
}  // namespace lumra::client::runtest
