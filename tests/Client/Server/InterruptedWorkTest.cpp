// What the real executable leaves in its folders when its work is cut off from outside: a second
// back end started on them after their files were deleted or replaced, and kills at chosen file
// calls (between a result's rows and its statistics, inside the cache's eviction), followed by a
// fresh start on what the kill left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Cache/ResultCache.hpp"
#include "Cache/ResultStore.hpp"
#include "Client/Server/ServerProcessFixture.hpp"
#include "Support/Json/Json.hpp"
#include "Support/WholeFile.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::sendHttp;

constexpr int kKilled = 128 + SIGKILL;

class InterruptedWorkTest : public ServerProcessFixture {
 protected:
  fs::path resultRoot() const { return dir_ / "cache" / "app_data" / "result_cache"; }

  // The environment of a server that is killed at the first call plan names (see
  // KillAtFileCall.cpp). A sanitizer's runtime would refuse a library preloaded before it.
  static std::vector<std::string> killedAt(const std::string& plan) {
    return {std::string("LD_PRELOAD=") + LUMRA_KILL_AT_FILE_CALL, "LUMRA_TEST_KILL_AT=" + plan,
            "ASAN_OPTIONS=verify_asan_link_order=0"};
  }

  // The entries of the result cache's folder, sorted.
  std::vector<std::string> cacheEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(resultRoot())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether client.log comes to hold text within a minute: the log's writer puts down what the
  // back end logged on a thread of its own, which a busy machine may leave waiting after the back
  // end has answered.
  bool clientLogHolds(const std::string& text) const {
    const fs::path log = dir_ / "cache" / "app_data" / "client.log";
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      std::error_code error;
      if (fs::exists(log, error) && support::readWholeFile(log).find(text) != std::string::npos) {
        return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Opens a connection to the test server's database.
  void connect(const testsupport::PostgresServer& pg) {
    const support::JsonObject info{{"nickname", "kill"},      {"type", "postgres"},
                                   {"host", pg.host},         {"port", pg.port},
                                   {"database", pg.database}, {"user", pg.user},
                                   {"password", pg.password}};
    const auto connected = sendHttp(
        port_, "POST", "/client/connection", {},
        support::writeJson(support::JsonObject{{"id", "abcdefghijkmnpq5"}, {"info", info}}));
    ASSERT_EQ(connected.status, 200) << connected.body;
  }

  // Posts a run of sql.
  std::string postRun(const std::string& sql) {
    const auto posted =
        sendHttp(port_, "POST", "/client/run", {},
                 support::writeJson(support::JsonObject{
                     {"q", sql}, {"queryId", "qqqqqqqqqqqqqqqq"}, {"userId", "uuuuuuuuuuuuuuuu"}}));
    EXPECT_EQ(posted.status, 200) << posted.body;
    return posted.status == 200 ? posted.body : "";
  }
};

// Saves made meanwhile by two clients: each answered 200 is counted.
class TwoSavingClients {
 public:
  explicit TwoSavingClients(std::uint16_t port) {
    for (int client = 0; client < 2; ++client) {
      clients_.emplace_back([this, port, client](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested() || i < 20; ++i) {
          const std::string entry = R"({"lastConnected":null,"info":{"nickname":"c)" +
                                    std::to_string(client) + "-" + std::to_string(i) +
                                    R"(","type":"postgres"}})";
          if (sendHttp(port, "POST", "/client/storedconnection", {}, entry).status == 200) {
            ++saved_;
          }
        }
      });
    }
  }
  // Stops both once each has saved at least 20, and answers how many were saved.
  int stop() {
    for (std::jthread& client : clients_) client.request_stop();
    for (std::jthread& client : clients_) testsupport::joinWithin(client, "a client thread to end");
    return saved_;
  }

 private:
  std::atomic<int> saved_{0};
  std::vector<std::jthread> clients_;
};

// No change to the files of a running back end's folders lets a second one in: lumra.lock files
// (as an earlier version left them) deleted, replaced by new files or by links, in both folders
// or in either alone while the second uses another folder beside it. Every save the first
// answered is still there after a kill and a fresh start.
TEST_F(InterruptedWorkTest, NoChangeToTheFilesOfItsFoldersLetsASecondBackEndIn) {
  startServer({});
  ASSERT_NE(port_, 0);
  const fs::path app = dir_ / "app";
  const fs::path appData = dir_ / "cache" / "app_data";
  std::ofstream(dir_ / "elsewhere") << "";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> apply;
  } tampers[] = {
      {"deleted", [](const fs::path& file) { fs::remove(file); }},
      {"replaced by a new file",
       [](const fs::path& file) {
         fs::remove(file);
         std::ofstream(file) << "";
       }},
      {"replaced by a link",
       [this](const fs::path& file) {
         fs::remove(file);
         fs::create_symlink(dir_ / "elsewhere", file);
       }},
  };
  const struct {
    const char* name;
    std::vector<fs::path> tampered;
    fs::path appDir;
    fs::path cacheDir;
    fs::path named;  // the folder the refusal names
  } seconds[] = {
      {"both folders", {app, appData}, app, dir_ / "cache", app},
      {"the app folder, the second on another cache folder", {app}, app, dir_ / "cache2", app},
      {"the cache folder, the second on another app folder",
       {appData},
       dir_ / "app2",
       dir_ / "cache",
       appData},
  };
  TwoSavingClients savers(port_);
  for (const auto& tamper : tampers) {
    for (const auto& second : seconds) {
      const std::string what = std::string(tamper.name) + ", " + second.name;
      for (const fs::path& folder : second.tampered) {
        std::ofstream(folder / "lumra.lock") << "";
        tamper.apply(folder / "lumra.lock");
      }
      testsupport::ChildProcess other(
          testsupport::lumraExecutable(),
          {"--port", "0", "--appDir", second.appDir.string(), "--cacheDir",
           second.cacheDir.string(), "--staticRoot", (dir_ / "static").string(), "--serverUrl",
           "http://127.0.0.1:1"});
      // Its output ends when it exits; a port line means it got in, and the test ends there
      // rather than wait for a server that will not exit by itself.
      const std::optional<std::string> listened = other.waitForLine("port: ", 30s);
      ASSERT_FALSE(listened) << what << ": it listened (" << *listened << ")";
      ASSERT_EQ(other.waitForExit(30s), 1) << what;
      EXPECT_EQ(other.out(), "") << what << ": it wrote to standard output";
      EXPECT_NE(
          other.err().find("another back end is running on the folder " + second.named.string() +
                           "; only one may use a folder at a time: end the other back end"),
          std::string::npos)
          << what << ": " << other.err();
      for (const fs::path& folder : second.tampered) fs::remove(folder / "lumra.lock");
    }
  }
  const int saved = savers.stop();

  server_.reset();  // a kill
  startServer({});
  const auto list = sendHttp(port_, "GET", "/client/storedconnection");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(support::parseJson(list.body).asArray()->size(), static_cast<std::size_t>(saved));
}

// The app and cache folders of a running back end renamed or deleted and made anew, and a second
// back end started on the new ones while the first saves: every save the first acknowledged is in
// the folder it holds, and it writes nothing into the second's folders; its saves and results are
// refused from then on, saying why.
TEST_F(InterruptedWorkTest, ABackEndWritesOnlyIntoTheFoldersItHolds) {
  const auto pg = testsupport::postgresServerFromEnv();
  if (!pg) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  const fs::path app = dir_ / "app";
  const fs::path cache = dir_ / "cache";
  const std::string refused = "is no longer the one this back end started on";
  for (const bool deleted : {false, true}) {
    const std::string what = deleted ? "deleted" : "renamed";
    server_.reset();
    for (const fs::path& folder : {app, cache, dir_ / "app.moved", dir_ / "cache.moved"}) {
      fs::remove_all(folder);
    }
    startServer({});
    ASSERT_NE(port_, 0);
    connect(*pg);
    TwoSavingClients savers(port_);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(app / "connection.json") && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    for (const fs::path& folder : {app, cache}) {
      const fs::path moved = folder.string() + ".moved";
      fs::rename(folder, moved);
      fs::create_directories(folder);
      // A save that began before the rename may still put a file into the folder meanwhile.
      std::error_code ec;
      while (deleted && fs::exists(moved) && std::chrono::steady_clock::now() < until) {
        fs::remove_all(moved, ec);
      }
    }
    testsupport::ChildProcess other(
        testsupport::lumraExecutable(),
        {"--port", "0", "--appDir", app.string(), "--cacheDir", cache.string(), "--staticRoot",
         (dir_ / "static").string(), "--serverUrl", "http://127.0.0.1:1"});
    const auto line = other.waitForLine("port: ");
    ASSERT_TRUE(line) << what << ": " << other.err();
    const auto otherPort = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
    const int saved = savers.stop();

    const auto list = sendHttp(port_, "GET", "/client/storedconnection");
    EXPECT_EQ(list.status, 409) << what;
    EXPECT_NE(list.body.find(app.string() + " " + refused), std::string::npos) << list.body;
    const support::Json run = support::parseJson(postRun("select 1 as one"));
    const std::string datasetId = *(*run.asObject()->find("statements")->asArray())[0]
                                       .asObject()
                                       ->find("datasetId")
                                       ->asString();
    std::string dataset;
    while (dataset.find("\"error\"") == std::string::npos &&
           std::chrono::steady_clock::now() < until + 30s) {
      dataset = sendHttp(port_, "GET", "/client/dataset/" + datasetId).body;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(dataset.find(refused), std::string::npos) << what << ": " << dataset;
    EXPECT_NE(dataset.find(". This statement was not sent to the database."), std::string::npos)
        << what << ": " << dataset;

    EXPECT_EQ(sendHttp(otherPort, "GET", "/client/storedconnection").body, "[]") << what;
    EXPECT_EQ(sendHttp(otherPort, "GET", "/client/dataset").body, "[]") << what;
    EXPECT_TRUE(fs::is_empty(cache / "app_data" / "result_cache")) << what;
    if (!deleted) {
      const std::string kept = support::readWholeFile(dir_ / "app.moved" / "connection.json");
      EXPECT_EQ(support::parseJson(kept).asArray()->size(), static_cast<std::size_t>(saved))
          << "every acknowledged save, in the folder it held";
    }
  }
}

// Killed once the rows are stored and marked whole, before stats.json is in place: the next start
// removes the result rather than serve it without statistics for good. So for a result streamed
// in many batches and for one of a single batch, whose files the run writes while it goes on.
TEST_F(InterruptedWorkTest, AKillBetweenTheRowsAndTheirStatisticsLeavesNoResultWithoutThem) {
  const auto pg = testsupport::postgresServerFromEnv();
  if (!pg) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  for (const std::string rows : {"3000", "5"}) {
    SCOPED_TRACE(rows + " rows");
    startServer(killedAt("rename:/stats.json"));
    ASSERT_NE(port_, 0);
    connect(*pg);
    postRun("select g, 'row ' || g as t from generate_series(1, " + rows + ") g");
    ASSERT_EQ(server_->waitForExit(60s), kKilled) << server_->err();

    const std::vector<std::string> left = cacheEntries();
    ASSERT_EQ(left.size(), 1u);
    const std::string id = left.front();
    const fs::path result = resultRoot() / id;
    ASSERT_EQ(cache::readStoredMark(result / "results.sqlite3"), cache::StoredRows::Whole);
    ASSERT_FALSE(fs::exists(result / "stats.json"));

    startServer({});
    ASSERT_NE(port_, 0);
    EXPECT_FALSE(fs::exists(result));
    EXPECT_EQ(sendHttp(port_, "GET", "/client/dataset").body, "[]");
    const std::string schema =
        testsupport::urlEncode(R"([{"name":"g","type":"number"},{"name":"t","type":"text"}])");
    for (const std::string& route : std::vector<std::string>{
             "/stats", "/data/head?schema=" + schema, "/export?schema=" + schema}) {
      EXPECT_EQ(sendHttp(port_, "GET", "/client/dataset/" + id + route).status, 404) << route;
    }
    EXPECT_TRUE(clientLogHolds("Removed cached result " + id +
                               ": the process ended before its statistics were stored"));
  }
}

// Killed before the statistics of a script's second result are in place, while the run writes
// short results' files beside the next statement: the first result, whose files were written, is
// served whole after a fresh start, and the second is removed.
TEST_F(InterruptedWorkTest, AKillWhileAScriptsFilesAreWrittenKeepsTheResultsBeforeIt) {
  const auto pg = testsupport::postgresServerFromEnv();
  if (!pg) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  startServer(killedAt("rename:/stats.json#2"));
  ASSERT_NE(port_, 0);
  connect(*pg);
  postRun("select g from generate_series(1, 3) g; select g from generate_series(1, 4) g");
  ASSERT_EQ(server_->waitForExit(60s), kKilled) << server_->err();
  ASSERT_EQ(cacheEntries().size(), 2u);

  startServer({});
  ASSERT_NE(port_, 0);
  const support::Json ids = support::parseJson(sendHttp(port_, "GET", "/client/dataset").body);
  ASSERT_EQ(ids.asArray()->size(), 1u) << support::writeJson(ids);
  const std::string id = *ids.asArray()->front().asString();
  const auto stats = sendHttp(port_, "GET", "/client/dataset/" + id + "/stats");
  EXPECT_EQ(stats.status, 200) << stats.body;
  const std::string schema = testsupport::urlEncode(R"([{"name":"g","type":"number"}])");
  const auto head = sendHttp(port_, "GET", "/client/dataset/" + id + "/data/head?schema=" + schema);
  EXPECT_EQ(head.status, 200) << head.body;
  EXPECT_NE(head.body.find('3'), std::string::npos) << head.body;
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{id});
}

// Killed inside the eviction of a result: the next start leaves no trace of it, and
// removes the folders an earlier version's interrupted eviction left (one emptied, one with a
// journal and chart data only). The listing names only results that can be read.
TEST_F(InterruptedWorkTest, AKillDuringEvictionLeavesNoHalfRemovedResult) {
  const auto bidOf = [](int i) {
    std::string text(16, 'a');
    text[14] = static_cast<char>('a' + i / 26);
    text[15] = static_cast<char>('a' + i % 26);
    return entity::Bid(text);
  };
  // One more than the cache keeps.
  constexpr int kResults = 21;
  {
    const cache::ResultCache cache(resultRoot(), 20, [](support::Json) {});
    for (int i = 0; i < kResults; ++i) {
      cache::ResultWriter writer =
          cache.writeResultRows(bidOf(i), {{"v", entity::ColumnKind::TextT}});
      ASSERT_FALSE(writer.append(std::vector<cache::CacheRow>(10, {entity::TextF{"row"}})));
      writer.finish();
      cache.writeStatsFile(bidOf(i), support::JsonObject{{"count", 10}});
    }
  }
  const auto pg = testsupport::postgresServerFromEnv();
  if (!pg) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  startServer(killedAt("unlink:results.sqlite3"));
  ASSERT_NE(port_, 0);
  connect(*pg);
  // The prune that follows every run evicts the oldest.
  postRun("select 1 as one");
  ASSERT_EQ(server_->waitForExit(60s), kKilled) << server_->err();
  // Each result is there whole or not at all, and one is not (results made within one tick of the
  // file system's clock share a time, so which one the prune took is not known beforehand).
  std::set<std::string> whole;
  for (int i = 0; i < kResults; ++i) {
    const fs::path result = resultRoot() / bidOf(i).text();
    if (!fs::exists(result)) continue;
    EXPECT_TRUE(fs::exists(result / "results.sqlite3") && fs::exists(result / "stats.json"))
        << bidOf(i).text() << " half removed";
    whole.insert(bidOf(i).text());
  }
  EXPECT_EQ(whole.size(), static_cast<std::size_t>(kResults - 1));

  const fs::path emptied = resultRoot() / bidOf(30).text();
  const fs::path journalOnly = resultRoot() / bidOf(31).text();
  fs::create_directories(emptied);
  fs::create_directories(journalOnly);
  std::ofstream(journalOnly / "results.sqlite3-wal") << "";
  std::ofstream(journalOnly / "pivot.json") << "{}";

  startServer({});
  ASSERT_NE(port_, 0);
  const auto list = sendHttp(port_, "GET", "/client/dataset");
  ASSERT_EQ(list.status, 200);
  std::set<std::string> listed;
  const support::Json ids = support::parseJson(list.body);
  for (const support::Json& id : *ids.asArray()) {
    listed.insert(*id.asString());
  }
  // The whole results and the run's own.
  EXPECT_EQ(listed.size(), whole.size() + 1);
  EXPECT_TRUE(std::includes(listed.begin(), listed.end(), whole.begin(), whole.end()));
  for (const entity::Bid& gone : {bidOf(30), bidOf(31)}) {
    EXPECT_FALSE(listed.contains(gone.text())) << gone.text();
  }
  const std::vector<std::string> entries = cacheEntries();
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), listed)
      << "nothing but the whole results is left";
  EXPECT_TRUE(clientLogHolds("left by a removal that was interrupted"));
}

}  // namespace
}  // namespace lumra::client
