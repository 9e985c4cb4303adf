// One row with one large cell (a 200 MB text, a 100 MB bytea) through the lumra executable, as a
// user runs it: the run (driver, cache store and statistics), then a page of the row and its CSV
// export. Reported per step: how far the step raised the server's peak resident memory over what
// it held before ("runPeakMiB", "pagePeakMiB", "exportPeakMiB": the goal is psql -A's peak), that
// growth over the size of the cell as the database sends it ("runPeakOverCell"), what it holds
// after the step beyond what it held before ("runKeptMiB": the run's first rows, which its state
// keeps, and libpq's buffer, which the connection keeps; "pageKeptMiB" and "exportKeptMiB": the
// goal is nothing), and the size of the stats.json written ("statsJsonBytes": a few KiB whatever
// the cell). Beside it, psql's own peak for the same select
// ("psqlPeakMiB", its default aligned output and its unaligned -A output), measured in the same
// run.
//
// Reads the server from LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE (scripts/test-postgres.sh
// writes them) and exits with a message when they are absent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PgServerEnv.hpp"
#include "ScratchFolder.hpp"
#include "ServerProcess.hpp"
#include "Support/Json/Json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumra;
using bench::member;
using bench::procStatusBytes;

struct Cell {
  const char* name;
  const char* select;
  double megabytes;  // of the value as the server sends it: a bytea's hex text is twice its bytes
};
const Cell kCells[] = {
    {"text200MB", "select 1 as id, repeat('x', 200*1024*1024) as big", 200},
    {"bytea100MB", "select 1 as id, convert_to(repeat('x', 100*1024*1024), 'UTF8') as big", 200},
};

constexpr double kMiB = 1024.0 * 1024.0;

// Resets the process's peak (VmHWM) to what is resident now; that amount.
double resetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  return procStatusBytes(pid, "VmRSS");
}

// What the process holds now beyond before, in MiB, once it has settled (not changed by more than
// a MiB for half a second, five seconds at most).
double keptMiB(pid_t pid, double before) {
  double now = procStatusBytes(pid, "VmRSS");
  for (int still = 0, i = 0; still < 5 && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double next = procStatusBytes(pid, "VmRSS");
    still = std::abs(next - now) < kMiB ? still + 1 : 0;
    now = next;
  }
  return (now - before) / kMiB;
}

// How far the peak rose since resetPeak gave before, in MiB.
double peakGrowthMiB(pid_t pid, double before) {
  return std::max(0.0, procStatusBytes(pid, "VmHWM") - before) / kMiB;
}

void BM_BigCellThroughTheServer(benchmark::State& state) {
  const Cell& cell = kCells[state.range(0)];
  state.SetLabel(cell.name);
  const std::optional<sql::ConnectionInfo> info = bench::postgresServerFromEnv();
  if (!info) {
    state.SkipWithError("no PostgreSQL test server");
    return;
  }
  const support::JsonObject connection{{"nickname", "bench"},           {"type", "postgres"},
                                       {"host", *info->ciHost},         {"port", *info->ciPort},
                                       {"database", *info->ciDatabase}, {"user", *info->ciUser},
                                       {"password", *info->ciPassword}};
  double runPeak = 0;
  double pagePeak = 0;
  double exportPeak = 0;
  double statsBytes = 0;
  double runKept = 0;
  double pageKept = 0;
  double exportKept = 0;
  for (auto _ : state) {
    const fs::path dir = bench::scratchFolder("big-cell-bench") / "server";
    bench::ServerProcess server(dir);
    server.send(
        "POST", "connection",
        support::writeJson(support::JsonObject{{"id", "cccccccccccccccc"}, {"info", connection}}));
    double before = resetPeak(server.pid());
    const support::Json started = support::parseJson(server.send(
        "POST", "run",
        support::writeJson(support::JsonObject{
            {"q", cell.select}, {"queryId", "qqqqqqqqqqqqqqqq"}, {"userId", "uuuuuuuuuuuuuuuu"}})));
    std::string id;
    while (id.empty()) {
      const support::Json run =
          support::parseJson(server.send("GET", "run/" + member(started, "id")));
      const support::Json& statement = run.asObject()->find("statements")->asArray()->front();
      if (member(*statement.asObject()->find("statementState"), "type") == "done") {
        id = member(statement, "datasetId");
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    runPeak = peakGrowthMiB(server.pid(), before);
    runKept = keptMiB(server.pid(), before);
    statsBytes = static_cast<double>(
        fs::file_size(dir / "cache" / "app_data" / "result_cache" / id / "stats.json"));
    const support::Json dataset = support::parseJson(server.send("GET", "dataset/" + id));
    const std::string schema =
        bench::percentEncoded(support::writeJson(*dataset.asObject()->find("schema")));
    before = resetPeak(server.pid());
    server.send("GET", "dataset/" + id +
                           "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=10&offset=0"
                           "&totalNumRows=1&schema=" +
                           schema);
    pagePeak = peakGrowthMiB(server.pid(), before);
    pageKept = keptMiB(server.pid(), before);
    before = resetPeak(server.pid());
    server.send("GET", "dataset/" + id + "/export?schema=" + schema);
    exportPeak = peakGrowthMiB(server.pid(), before);
    exportKept = keptMiB(server.pid(), before);
  }
  state.counters["runPeakMiB"] = runPeak;
  state.counters["runPeakOverCell"] = runPeak / cell.megabytes;
  state.counters["pagePeakMiB"] = pagePeak;
  state.counters["exportPeakMiB"] = exportPeak;
  state.counters["statsJsonBytes"] = statsBytes;
  state.counters["runKeptMiB"] = runKept;
  state.counters["pageKeptMiB"] = pageKept;
  state.counters["exportKeptMiB"] = exportKept;
}
BENCHMARK(BM_BigCellThroughTheServer)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// psql's peak for the same select, its output thrown away; the second argument 1 adds -A
// (unaligned output).
void BM_PsqlBigCell(benchmark::State& state) {
  const Cell& cell = kCells[state.range(0)];
  const bool unaligned = state.range(1) == 1;
  state.SetLabel(std::string(cell.name) + (unaligned ? " -A" : ""));
  const std::optional<sql::ConnectionInfo> info = bench::postgresServerFromEnv();
  if (!info) {
    state.SkipWithError("no PostgreSQL test server");
    return;
  }
  ::setenv("PGPASSWORD", info->ciPassword->c_str(), 1);
  std::vector<std::string> command{
      "psql", "-X",          "-h", *info->ciHost,     "-p", *info->ciPort,
      "-U",   *info->ciUser, "-d", *info->ciDatabase, "-c", cell.select};
  if (unaligned) command.push_back("-A");
  double peak = 0;
  for (auto _ : state) {
    const std::optional<double> measured = bench::peakOfProgram(command);
    if (!measured) {
      state.SkipWithError("psql failed");
      return;
    }
    peak = *measured / kMiB;
  }
  state.counters["psqlPeakMiB"] = peak;
}
BENCHMARK(BM_PsqlBigCell)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
