// One pasted INSERT of 32 MiB and one of 100 MiB ("insert into t values (1),(1),...;" and a line
// break, as a file holds it), each run through the lumra server over HTTP as the front end runs
// it: the server started as its own process (this build's app/lumra, its folders under $TMPDIR),
// the connection opened, the run posted and polled every 200 ms until done. Beside each, psql -f
// of the same file on the same server, in the same run.
//
// Reported for the server: how far the run raised its peak resident memory from the request to
// the end ("peakGrowthMiB", and over the statement's size, "peakOverStatement"; the goal is at
// most 4), what it keeps once the run is over ("keptGrowthMiB"), and how much client.log grew
// ("logGrowthMiB"; events hold excerpts, so this does not grow with the statement). For psql: its
// peak ("peakMiB") and that peak above the peak of psql running a statement of a few bytes
// ("peakGrowthMiB", "peakOverStatement").
//
// Reads the server from LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE (scripts/test-postgres.sh
// writes them) and exits with a message when they are absent. The server's log upload goes to a
// closed port, as with run.sh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Entity/Types/Bid.hpp"
#include "Http/HttpClient.hpp"
#include "PgServerEnv.hpp"
#include "ScratchFolder.hpp"
#include "ServerProcess.hpp"
#include "Support/Json/Json.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lumra;
using bench::member;
using bench::peakOfProgram;
using bench::procStatusBytes;
using bench::ServerProcess;
using namespace std::chrono_literals;

constexpr double kMiB = 1024.0 * 1024.0;

struct Shared {
  sql::ConnectionInfo info;
  fs::path root = lumra::bench::scratchFolder("big-statement-bench") / "files";
  std::string table = "lumra_bench_big_" + entity::newRandomBid().text();
};
Shared* shared = nullptr;

// The INSERT of rows (1) that is the given size in bytes, with its line break.
fs::path statementFile(std::int64_t mib) {
  const fs::path file = shared->root / ("insert-" + std::to_string(mib) + "MiB.sql");
  if (fs::exists(file)) return file;
  fs::create_directories(shared->root);
  const std::string head = "insert into " + shared->table + " values (1)";
  const std::size_t size = static_cast<std::size_t>(mib) * 1024 * 1024;
  std::string text = head;
  text.reserve(size + 8);
  while (text.size() + 4 + 2 <= size) text += ",(1)";
  text += ";\n";
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> psqlArgs(std::vector<std::string> extra) {
  const sql::ConnectionInfo& info = shared->info;
  std::vector<std::string> args{"psql",          "-X", "-q",         "-v", "ON_ERROR_STOP=1", "-h",
                                *info.ciHost,    "-p", *info.ciPort, "-U", *info.ciUser,      "-d",
                                *info.ciDatabase};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// client.log's size once it has stopped growing (the writer has caught up).
double settledSize(const fs::path& file) {
  std::uintmax_t size = fs::file_size(file);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(100ms);
    const std::uintmax_t now = fs::file_size(file);
    if (now == size && i >= 5) break;
    size = now;
  }
  return static_cast<double>(size);
}

void BM_ServerStatement(benchmark::State& state) {
  const fs::path file = statementFile(state.range(0));
  const std::string text = readFile(file);
  const sql::ConnectionInfo& info = shared->info;
  for (auto _ : state) {
    ServerProcess server(shared->root / "server");
    support::JsonObject settings{{"nickname", "bench"},          {"type", "postgres"},
                                 {"host", *info.ciHost},         {"port", *info.ciPort},
                                 {"database", *info.ciDatabase}, {"user", *info.ciUser},
                                 {"password", *info.ciPassword}};
    server.send("POST", "connection",
                support::writeJson(support::JsonObject{{"id", "benchbenchbenchb"},
                                                       {"info", std::move(settings)}}));
    std::string body = support::writeJson(support::JsonObject{
        {"q", text}, {"queryId", "benchquerybenchq"}, {"userId", "benchuserbenchus"}});
    const double logBefore = settledSize(server.clientLog());
    // Writing 5 resets the peak (VmHWM) to the memory resident now.
    std::ofstream("/proc/" + std::to_string(server.pid()) + "/clear_refs") << "5";
    const double before = procStatusBytes(server.pid(), "VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const support::Json started = support::parseJson(server.send("POST", "run", std::move(body)));
    const std::string id = member(started, "id");
    std::string dataset;
    for (;;) {
      // The answer carries the whole statement, as the front end receives it.
      const support::Json run = support::parseJson(server.send("GET", "run/" + id));
      const support::Json& statement = run.asObject()->find("statements")->asArray()->front();
      if (member(*statement.asObject()->find("statementState"), "type") == "done") {
        dataset = member(statement, "datasetId");
        break;
      }
      std::this_thread::sleep_for(200ms);
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const double peak = procStatusBytes(server.pid(), "VmHWM");
    const support::Json outcome = support::parseJson(server.send("GET", "dataset/" + dataset));
    if (member(outcome, "state") != "success") {
      state.SkipWithError(("the statement failed: " + member(outcome, "message")).c_str());
      return;
    }
    const double log = settledSize(server.clientLog());
    const double kept = procStatusBytes(server.pid(), "VmRSS");
    state.counters["statementMiB"] = static_cast<double>(text.size()) / kMiB;
    state.counters["peakGrowthMiB"] = (peak - before) / kMiB;
    state.counters["peakOverStatement"] = (peak - before) / static_cast<double>(text.size());
    state.counters["keptGrowthMiB"] = (kept - before) / kMiB;
    state.counters["logGrowthMiB"] = (log - logBefore) / kMiB;
  }
}

void BM_PsqlFile(benchmark::State& state) {
  const fs::path file = statementFile(state.range(0));
  const double size = static_cast<double>(fs::file_size(file));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<double> peak = peakOfProgram(psqlArgs({"-f", file.string()}));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Long enough to be sampled at its peak.
    const std::optional<double> base = peakOfProgram(psqlArgs({"-c", "select pg_sleep(0.5)"}));
    if (!peak || !base) {
      state.SkipWithError("psql failed");
      return;
    }
    state.counters["statementMiB"] = size / kMiB;
    state.counters["peakMiB"] = *peak / kMiB;
    state.counters["peakGrowthMiB"] = (*peak - *base) / kMiB;
    state.counters["peakOverStatement"] = (*peak - *base) / size;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<sql::ConnectionInfo> info =
      lumra::bench::postgresServerOrSay("bench_big_statement");
  if (!info) return 1;
  Shared state{*info};
  shared = &state;
  // The password travels in the environment, never on the command line.
  setenv("PGPASSWORD", info->ciPassword->c_str(), 1);
  if (!peakOfProgram(psqlArgs({"-c", "create table " + state.table + " (v int)"}))) {
    std::cerr << "cannot create the table with psql\n";
    return 1;
  }
  for (const std::int64_t mib : {32, 100}) {
    benchmark::RegisterBenchmark("BM_ServerStatement", BM_ServerStatement)
        ->Arg(mib)
        ->Unit(benchmark::kSecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_PsqlFile", BM_PsqlFile)
        ->Arg(mib)
        ->Unit(benchmark::kSecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  peakOfProgram(psqlArgs({"-c", "drop table " + state.table}));
  return 0;
}
