// The memory of the lumra server over PostgreSQL's regression suite, as a user would run it: each
// file of the corpus (bench/make-pg-regress-sql.py --files) posted as one run, in the schedule's
// order, and the first page of every result read once its run is done. The server's peak resident
// memory over the whole corpus ("peak_MiB"), and what it holds once idle afterwards ("kept_MiB"):
// what the allocator keeps of the work, which the corpus's many statements, threads and results
// show, not the size of any one result (its largest is some hundreds of KB).
//
// With LUMRA_BENCH_BEFORE naming another build's lumra executable, that server runs the corpus
// too in each iteration, the two in alternating order, so that a change is measured beside the
// build before it ("before_peak_MiB", "before_kept_MiB", and "peak_over_before", the ratio of the
// medians); "corpus_s" and "before_corpus_s" are the seconds of a pass.
//
// Reads the corpus folder from LUMRA_BENCH_PG_REGRESS_CORPUS and the server from
// LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE, and exits with a message when either is absent;
// needs psql on the PATH. Each pass runs in a database of its own (lumra_bench_regress), made
// afresh before it and dropped after; the roles the suite makes stay on the server.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BesidePeer.hpp"
#include "PgServerEnv.hpp"
#include "PsqlPeer.hpp"
#include "ScratchFolder.hpp"
#include "ServerProcess.hpp"
#include "Support/Json/Json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumra;
using bench::member;
using Clock = std::chrono::steady_clock;

constexpr const char* kDatabase = "lumra_bench_regress";
constexpr double kMiB = 1024.0 * 1024.0;

std::vector<std::string> corpusTexts(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".sql") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> texts;
  for (const fs::path& file : files) {
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    texts.push_back(text.str());
  }
  return texts;
}

// psql -c sql on the test server's own database; whether it succeeded.
bool onServer(const sql::ConnectionInfo& info, const std::string& sql) {
  return bench::psqlSeconds(info, {"-v", "ON_ERROR_STOP=1", "-c", sql}).has_value();
}

struct Pass {
  double peakMiB = 0;
  double keptMiB = 0;
  double seconds = 0;
};

// Posts text as one run, waits until every statement is done, then reads the first page of each
// result it made.
void runAndReadPages(bench::ServerProcess& server, const std::string& text) {
  const support::Json started = support::parseJson(server.send(
      "POST", "run",
      support::writeJson(support::JsonObject{
          {"q", text}, {"queryId", "qqqqqqqqqqqqqqqq"}, {"userId", "uuuuuuuuuuuuuuuu"}})));
  const std::string runId = member(started, "id");
  support::Json run;
  for (;;) {
    run = support::parseJson(server.send("GET", "run/" + runId));
    const support::JsonArray& statements = *run.asObject()->find("statements")->asArray();
    if (std::all_of(statements.begin(), statements.end(), [](const support::Json& s) {
          return member(*s.asObject()->find("statementState"), "type") == "done";
        })) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const support::Json& statement : *run.asObject()->find("statements")->asArray()) {
    const std::string id = member(statement, "datasetId");
    if (id.empty()) continue;
    const support::Json dataset = support::parseJson(server.send("GET", "dataset/" + id));
    const support::Json* schema = dataset.asObject()->find("schema");
    if (member(dataset, "state") != "DSSuccess" || schema == nullptr || !schema->asArray() ||
        schema->asArray()->empty()) {
      continue;
    }
    server.send("GET", "dataset/" + id +
                           "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=100&offset="
                           "0&schema=" +
                           bench::percentEncoded(support::writeJson(*schema)));
  }
}

// The corpus through a fresh server of executable, on a fresh database; nullopt after marking the
// benchmark failed.
std::optional<Pass> runCorpus(benchmark::State& state, const sql::ConnectionInfo& info,
                              const std::vector<std::string>& texts, const std::string& executable,
                              const fs::path& dir) {
  const std::string dropDatabase = std::string("drop database if exists ") + kDatabase;
  if (!onServer(info, dropDatabase) ||
      !onServer(info, std::string("create database ") + kDatabase)) {
    state.SkipWithError("the corpus's database could not be made");
    return std::nullopt;
  }
  Pass pass;
  {
    bench::ServerProcess server(dir, {}, bench::ServerProgram{.executable = executable});
    server.send("POST", "connection",
                support::writeJson(support::JsonObject{
                    {"id", "cccccccccccccccc"},
                    {"info", support::JsonObject{{"nickname", "bench"},
                                                 {"type", "postgres"},
                                                 {"host", *info.ciHost},
                                                 {"port", *info.ciPort},
                                                 {"database", kDatabase},
                                                 {"user", *info.ciUser},
                                                 {"password", *info.ciPassword}}}}));
    const Clock::time_point start = Clock::now();
    for (const std::string& text : texts) runAndReadPages(server, text);
    pass.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    pass.peakMiB = bench::procStatusBytes(server.pid(), "VmHWM") / kMiB;
    // Idle once it has not changed by more than a MiB for two seconds (ten at most).
    pass.keptMiB = bench::procStatusBytes(server.pid(), "VmRSS") / kMiB;
    for (int still = 0, i = 0; still < 20 && i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const double now = bench::procStatusBytes(server.pid(), "VmRSS") / kMiB;
      still = std::abs(now - pass.keptMiB) < 1 ? still + 1 : 0;
      pass.keptMiB = now;
    }
  }
  // The server has closed its sessions: nothing holds the database.
  onServer(info, dropDatabase);
  return pass;
}

void BM_RegressionCorpusMemory(benchmark::State& state, const fs::path& corpus) {
  const std::optional<sql::ConnectionInfo> info = bench::postgresServerFromEnv();
  if (!info) {
    state.SkipWithError("no PostgreSQL test server");
    return;
  }
  const std::vector<std::string> texts = corpusTexts(corpus);
  state.SetLabel(std::to_string(texts.size()) + " files");
  std::vector<std::string> builds{LUMRA_EXECUTABLE};
  if (const std::optional<std::string> before = bench::envValue("LUMRA_BENCH_BEFORE")) {
    builds.push_back(*before);
  }
  std::vector<std::vector<Pass>> passes(builds.size());
  const fs::path root = bench::scratchFolder("regress-memory-bench");
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < builds.size(); ++i) {
      const std::size_t build = (first + i) % builds.size();
      const std::optional<Pass> pass =
          runCorpus(state, *info, texts, builds[build], root / ("server-" + std::to_string(build)));
      if (!pass) return;
      passes[build].push_back(*pass);
    }
    first = (first + 1) % builds.size();
  }
  const auto medianOf = [&](std::size_t build, double Pass::*figure) {
    std::vector<double> values;
    for (const Pass& pass : passes[build]) values.push_back(pass.*figure);
    return bench::median(values);
  };
  const auto maxOf = [&](std::size_t build) {
    double most = 0;
    for (const Pass& pass : passes[build]) most = std::max(most, pass.peakMiB);
    return most;
  };
  const char* names[2] = {"", "before_"};
  for (std::size_t build = 0; build < builds.size(); ++build) {
    const std::string name = names[build];
    state.counters[name + "peak_MiB"] = medianOf(build, &Pass::peakMiB);
    state.counters[name + "max_peak_MiB"] = maxOf(build);
    state.counters[name + "kept_MiB"] = medianOf(build, &Pass::keptMiB);
    state.counters[name + "corpus_s"] = medianOf(build, &Pass::seconds);
  }
  if (builds.size() > 1) {
    state.counters["peak_over_before"] = medianOf(0, &Pass::peakMiB) / medianOf(1, &Pass::peakMiB);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<std::string> corpus = bench::envValue("LUMRA_BENCH_PG_REGRESS_CORPUS");
  if (!corpus) {
    std::fprintf(stderr,
                 "bench_regress_memory needs LUMRA_BENCH_PG_REGRESS_CORPUS, a folder that "
                 "bench/make-pg-regress-sql.py --files made, and the PostgreSQL test server\n");
    return 0;
  }
  benchmark::RegisterBenchmark("BM_RegressionCorpusMemory", BM_RegressionCorpusMemory,
                               fs::path(*corpus))
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
