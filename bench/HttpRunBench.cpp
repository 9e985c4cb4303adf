// Runs through the lumra server over HTTP as the front end posts them (POST run, then GET run/<id>
// until every statement is done), each beside the tool a user would otherwise use, in the same
// iteration so that both meet the same machine:
//   - scripts of 2,000 "select 1;" and of 2,000 INSERTs beside psql -f of the same file: a
//     statement's fixed cost (its query, its result's file, its statistics, its folder);
//   - scripts of 1,000 to 10,000 "select 1;" cancelled while the "select pg_sleep(2);" before
//     them runs: the seconds from the cancel until every statement is done (no peer; beside the
//     build before);
//   - the whole run of `select * from` a stored table of 1,000,000 rows of eight columns (made
//     once and kept on the test server) beside psql's \copy of it to a file;
//   - the whole run of a 1,000,000-row select of eight columns beside psql's \copy of it to a
//     file, the floor of a client that keeps every row; then the first page sorted by a number
//     column and by a text column (the requests that build those columns' indexes), each beside
//     the sqlite3 tool scanning the same results.sqlite3 for the same first 100 rows.
// With LUMRA_BENCH_BEFORE naming another build's lumra executable, that server runs the same in
// each iteration too, so that a change is measured beside the build before it.
//
// Reported: the median seconds of each (lumra_s, peer_s, before_s) and the ratios of the medians
// (lumra_over_peer, before_over_peer). The goals: at most 5 for the selects, 2 for the INSERTs,
// 0.8 for the whole runs (1.0 at a load of 30) and 1.5 for a first sorted page.
//
// Reads the server from LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE (scripts/test-postgres.sh
// writes them) and exits with a message when they are absent; needs psql and sqlite3 on the PATH.
// The server's log upload goes to a closed port, as with run.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PgBenchSelects.hpp"
#include "PgServerEnv.hpp"
#include "PsqlPeer.hpp"
#include "ScratchFolder.hpp"
#include "ServerProcess.hpp"
#include "Support/Json/Json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumra;
using bench::member;
using bench::ServerProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t kScriptStatements = 2000;
constexpr std::int64_t kSelects = 0;
constexpr std::int64_t kInserts = 1;
constexpr std::int64_t kWholeRunRows = 1'000'000;
constexpr std::string_view kScriptTable = "lumra_bench_http_script";

struct Shared {
  sql::ConnectionInfo info;
  fs::path root = lumra::bench::scratchFolder("http-run-bench");
  std::optional<std::string> before = lumra::bench::envValue("LUMRA_BENCH_BEFORE");
};
Shared* shared = nullptr;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A server of one build with the test server's connection opened.
struct Server {
  explicit Server(const std::string& executable, const fs::path& dir)
      : process(dir, {}, bench::ServerProgram{.executable = executable}) {
    const sql::ConnectionInfo& info = shared->info;
    support::JsonObject settings{{"nickname", "bench"},          {"type", "postgres"},
                                 {"host", *info.ciHost},         {"port", *info.ciPort},
                                 {"database", *info.ciDatabase}, {"user", *info.ciUser},
                                 {"password", *info.ciPassword}};
    process.send("POST", "connection",
                 support::writeJson(support::JsonObject{{"id", "benchbenchbenchb"},
                                                        {"info", std::move(settings)}}));
  }

  // Posts the script; the run's id.
  std::string post(const std::string& text) {
    const support::Json started = support::parseJson(process.send(
        "POST", "run",
        support::writeJson(support::JsonObject{
            {"q", text}, {"queryId", "benchquerybenchq"}, {"userId", "benchuserbenchus"}})));
    return member(started, "id");
  }

  // Posts the script and polls until every statement is done; the seconds from the post to the
  // answer that says so, and the run's answer then.
  std::pair<double, support::Json> run(const std::string& text) {
    const auto start = Clock::now();
    return untilDone(post(text), start);
  }

  // Polls run id until every statement is done; the seconds from since to the answer that says
  // so, and that answer.
  std::pair<double, support::Json> untilDone(const std::string& id, Clock::time_point since) {
    for (;;) {
      support::Json answer = support::parseJson(process.send("GET", "run/" + id));
      const support::JsonArray& statements = *answer.asObject()->find("statements")->asArray();
      const bool done = std::all_of(statements.begin(), statements.end(), [](const auto& s) {
        return member(*s.asObject()->find("statementState"), "type") == "done";
      });
      if (done) return {seconds(Clock::now() - since), std::move(answer)};
      std::this_thread::sleep_for(5ms);
    }
  }

  ServerProcess process;
};

// The executables to measure: this build's, and the build before when named.
std::vector<std::string> executables() {
  std::vector<std::string> builds{LUMRA_EXECUTABLE};
  if (shared->before) builds.push_back(*shared->before);
  return builds;
}

// A server of each build, each in a folder of its own.
std::vector<std::unique_ptr<Server>> startServers(const std::vector<std::string>& builds) {
  std::vector<std::unique_ptr<Server>> servers;
  for (std::size_t i = 0; i < builds.size(); ++i) {
    servers.push_back(
        std::make_unique<Server>(builds[i], shared->root / ("server-" + std::to_string(i))));
  }
  return servers;
}

void report(benchmark::State& state, const std::vector<std::vector<double>>& builds,
            const std::vector<double>& peer) {
  const double peerS = median(peer);
  state.counters["peer_s"] = peerS;
  state.counters["lumra_s"] = median(builds[0]);
  state.counters["lumra_over_peer"] = median(builds[0]) / peerS;
  if (builds.size() > 1) {
    state.counters["before_s"] = median(builds[1]);
    state.counters["before_over_peer"] = median(builds[1]) / peerS;
  }
}

std::string scriptText(std::int64_t kind) {
  const std::string statement = kind == kSelects
                                    ? std::string("select 1;\n")
                                    : "insert into " + std::string(kScriptTable) + " values (1);\n";
  std::string text;
  for (std::int64_t i = 0; i < kScriptStatements; ++i) text += statement;
  return text;
}

// range(0): kSelects or kInserts.
void BM_ScriptOverHttp(benchmark::State& state) {
  const std::string text = scriptText(state.range(0));
  const fs::path file = shared->root / ("script-" + std::to_string(state.range(0)) + ".sql");
  fs::create_directories(shared->root);
  std::ofstream(file) << text;
  const std::vector<std::string> builds = executables();
  std::vector<std::unique_ptr<Server>> servers = startServers(builds);
  std::vector<std::vector<double>> times(builds.size());
  std::vector<double> peer;
  for (auto _ : state) {
    const std::optional<double> psql =
        bench::psqlSeconds(shared->info, {"-v", "ON_ERROR_STOP=1", "-f", file.string()});
    if (!psql) {
      state.SkipWithError("psql failed");
      return;
    }
    peer.push_back(*psql);
    for (std::size_t i = 0; i < servers.size(); ++i)
      times[i].push_back(servers[i]->run(text).first);
    state.SetIterationTime(times[0].back());
  }
  report(state, times, peer);
}

// A script that is cancelled while its first statement runs: "select pg_sleep(2);" then
// range(0) times "select 1;", cancelled 0.5 s after the post. The seconds from the cancel until
// every statement is done (each build's; no other program has the like), which grow with the
// statements the cancel ends and must stay within seconds whatever their number.
void BM_CancelledScriptOverHttp(benchmark::State& state) {
  std::string text = "select pg_sleep(2);\n";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "select 1;\n";
  const std::vector<std::string> builds = executables();
  std::vector<std::unique_ptr<Server>> servers = startServers(builds);
  std::vector<std::vector<double>> times(builds.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      const std::string id = servers[i]->post(text);
      std::this_thread::sleep_for(500ms);
      const auto cancelled = Clock::now();
      servers[i]->process.send("POST", "run/" + id + "/cancel");
      times[i].push_back(servers[i]->untilDone(id, cancelled).first);
      servers[i]->process.send("DELETE", "run/" + id);
    }
    state.SetIterationTime(times[0].back());
  }
  state.counters["lumra_s"] = median(times[0]);
  if (builds.size() > 1) {
    state.counters["before_s"] = median(times[1]);
    state.counters["lumra_over_before"] = median(times[0]) / median(times[1]);
  }
}

// psql's \copy of the query's rows to file, its seconds added to copies; false, with the
// benchmark skipped, when psql failed.
bool timeCopy(benchmark::State& state, const std::string& query, const fs::path& file,
              std::vector<double>& copies) {
  const std::optional<double> copy = bench::psqlSeconds(
      shared->info, {"-c", "\\copy (" + query + ") to '" + file.string() + "' csv"});
  if (!copy) {
    state.SkipWithError("psql failed");
    return false;
  }
  copies.push_back(*copy);
  return true;
}

// A stored table of eight columns and kWholeRunRows rows: int8, int4, float8, random(), an md5
// text, 'customer n', a repeated text and a timestamp. Made once on the test server and kept
// there (making it takes longer than a run of it).
constexpr std::string_view kStoredTable = "lumra_bench_t8";

bool makeStoredTable(const sql::ConnectionInfo& info) {
  const std::string table(kStoredTable);
  return bench::psqlSeconds(
             info, {"-c", "create table if not exists " + table +
                              " as select g::int8 as id, (g % 100000)::int4 as n, g * 0.5::float8 "
                              "as x, random() as r, md5(g::text) as h, 'customer ' || g as "
                              "customer, repeat('abc', 10) as note, timestamp '2020-01-01' + g * "
                              "interval '1 second' as at from generate_series(1, " +
                              std::to_string(kWholeRunRows) + ") g"})
      .has_value();
}

// The whole run of `select * from` the stored table through each build, beside psql's \copy of
// the same select to a file, in the same iteration.
void BM_WholeRunOfStoredTable(benchmark::State& state) {
  const std::string query = "select * from " + std::string(kStoredTable);
  const std::vector<std::string> builds = executables();
  std::vector<std::unique_ptr<Server>> servers = startServers(builds);
  std::vector<std::vector<double>> runs(builds.size());
  std::vector<double> copies;
  const fs::path copyFile = shared->root / "copy-t8.csv";
  for (auto _ : state) {
    if (!timeCopy(state, query, copyFile, copies)) return;
    for (std::size_t i = 0; i < servers.size(); ++i) {
      auto [took, answer] = servers[i]->run(query);
      runs[i].push_back(took);
      servers[i]->process.send("DELETE", "run/" + member(answer, "id"));
    }
    state.SetIterationTime(runs[0].back());
  }
  report(state, runs, copies);
  fs::remove(copyFile);
}

// The select's results.sqlite3 in the server's cache.
fs::path resultFile(const fs::path& serverDir, const std::string& datasetId) {
  return serverDir / "cache" / "app_data" / "result_cache" / datasetId / "results.sqlite3";
}

// The columns whose first sorted page is taken: a number column and a text column of the select.
constexpr int kNumberColumn = 3;  // amount
constexpr int kTextColumn = 2;    // name

// Each iteration: the whole run through each build and psql's \copy, then on each build's result
// the first page sorted by each column, beside sqlite3's scan of that file.
void BM_WholeRunAndFirstSortedPage(benchmark::State& state) {
  const std::string query = bench::eightColumnSelect(kWholeRunRows);
  const std::vector<std::string> builds = executables();
  std::vector<fs::path> dirs;
  std::vector<std::unique_ptr<Server>> servers;
  for (std::size_t i = 0; i < builds.size(); ++i) {
    dirs.push_back(shared->root / ("server-" + std::to_string(i)));
    servers.push_back(std::make_unique<Server>(builds[i], dirs.back()));
  }
  std::vector<std::vector<double>> runs(builds.size());
  std::vector<double> copies;
  std::vector<std::vector<double>> pages[2] = {std::vector<std::vector<double>>(builds.size()),
                                               std::vector<std::vector<double>>(builds.size())};
  std::vector<double> scans[2];
  const fs::path copyFile = shared->root / "copy.csv";
  for (auto _ : state) {
    if (!timeCopy(state, query, copyFile, copies)) return;
    for (std::size_t i = 0; i < servers.size(); ++i) {
      auto [took, answer] = servers[i]->run(query);
      runs[i].push_back(took);
      const support::Json& statement = answer.asObject()->find("statements")->asArray()->front();
      const std::string id = member(statement, "datasetId");
      const support::Json dataset =
          support::parseJson(servers[i]->process.send("GET", "dataset/" + id));
      if (member(dataset, "state") != "success") {
        state.SkipWithError(("the run failed: " + member(dataset, "message")).c_str());
        return;
      }
      const std::string schema =
          bench::percentEncoded(support::writeJson(*dataset.asObject()->find("schema")));
      for (int which = 0; which < 2; ++which) {
        const int column = which == 0 ? kNumberColumn : kTextColumn;
        const auto start = Clock::now();
        servers[i]->process.send(
            "GET", "dataset/" + id + "/data?sortColumn=" + std::to_string(column) +
                       "&sortOrder=desc&nullOrder=last&limit=100&offset=0&totalNumRows=" +
                       std::to_string(kWholeRunRows) + "&schema=" + schema);
        pages[which][i].push_back(seconds(Clock::now() - start));
        if (i != 0) continue;
        // A text column sorts as the page sorts it, with NOCASE.
        const std::string command = "sqlite3 '" + resultFile(dirs[i], id).string() +
                                    "' 'select * from cache order by c" + std::to_string(column) +
                                    (column == kTextColumn ? " collate nocase" : "") +
                                    " desc limit 100' > /dev/null";
        const auto scanStart = Clock::now();
        if (std::system(command.c_str()) != 0) {
          state.SkipWithError("the sqlite3 tool failed");
          return;
        }
        scans[which].push_back(seconds(Clock::now() - scanStart));
      }
      servers[i]->process.send("DELETE", "run/" + member(answer, "id"));
    }
    state.SetIterationTime(runs[0].back());
  }
  report(state, runs, copies);
  for (int which = 0; which < 2; ++which) {
    const std::string name = which == 0 ? "number_page" : "text_page";
    const double scan = median(scans[which]);
    state.counters[name + "_s"] = median(pages[which][0]);
    state.counters[name + "_scan_s"] = scan;
    state.counters[name + "_over_scan"] = median(pages[which][0]) / scan;
    if (builds.size() > 1) {
      state.counters[name + "_before_over_scan"] = median(pages[which][1]) / scan;
    }
  }
  fs::remove(copyFile);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<sql::ConnectionInfo> info =
      lumra::bench::postgresServerOrSay("bench_http_run");
  if (!info) return 1;
  Shared state{*info};
  shared = &state;
  if (!bench::psqlSeconds(
          *info, {"-c", "create table if not exists " + std::string(kScriptTable) + " (v int)"})) {
    std::cerr << "cannot create the table with psql\n";
    return 1;
  }
  for (const std::int64_t kind : {kSelects, kInserts}) {
    benchmark::RegisterBenchmark("BM_ScriptOverHttp", BM_ScriptOverHttp)
        ->Arg(kind)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
  }
  for (const std::int64_t statements : {1000, 3000, 10'000}) {
    benchmark::RegisterBenchmark("BM_CancelledScriptOverHttp", BM_CancelledScriptOverHttp)
        ->Arg(statements)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
  }
  if (!makeStoredTable(*info)) {
    std::cerr << "cannot make " << kStoredTable << " with psql\n";
    return 1;
  }
  benchmark::RegisterBenchmark("BM_WholeRunOfStoredTable", BM_WholeRunOfStoredTable)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("BM_WholeRunAndFirstSortedPage", BM_WholeRunAndFirstSortedPage)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::psqlSeconds(*info, {"-c", "drop table " + std::string(kScriptTable)});
  std::error_code ignored;
  fs::remove_all(state.root, ignored);
  return 0;
}
