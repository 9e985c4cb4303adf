// A script of 2,000 `select 1;` run through the lumra server over HTTP as the front end runs it
// (the server its own process, the connection opened, the run posted and polled until its last
// statement is done), with the server's log upload pointed at a closed port (as run.sh does) and
// at a loopback log service that answers every upload. Each statement logs events of its own, so
// what the uploader costs per event shows in the script's time and in the server's processor
// time. Beside it in each iteration: the same script through the lumra server of the build before
// (LUMRA_BENCH_BEFORE_LUMRA names its executable; without it only this build runs) and psql -f
// of the same file, the three in turn, the order alternating from one iteration to the next.
//
// Reads the server from LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE (scripts/test-postgres.sh
// writes them) and exits with a message when they are absent. Reported, as medians of the
// iterations: the seconds from posting the run to its end ("lumra_s", "before_s", "psql_s") and
// their ratios, the server's processor seconds over the same time ("lumra_cpu_s",
// "before_cpu_s"), the lines client.log holds once it stops growing ("lumra_log_lines",
// "before_log_lines"), and the uploads the service received ("lumra_uploads", "before_uploads").
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BesidePeer.hpp"
#include "PgServerEnv.hpp"
#include "PsqlPeer.hpp"
#include "ScratchFolder.hpp"
#include "ServerProcess.hpp"
#include "Support/Json/Json.hpp"
#include "Support/OwnedFd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kStatements = 2'000;

// A log service on 127.0.0.1 that answers every request with 200 and an empty body, on
// connections it keeps open, and counts the requests. Its thread is stopped and joined by the
// destructor.
class LogService {
 public:
  LogService() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ ||
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the log service cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::int64_t requests() const noexcept { return requests_; }

 private:
  struct Connection {
    support::OwnedFd socket;
    std::string received;
  };

  void serve(const std::stop_token& stop) {
    std::map<int, Connection> connections;
    std::vector<pollfd> polled;
    char buffer[65536];
    while (!stop.stop_requested()) {
      polled.assign({pollfd{listener_.get(), POLLIN, 0}});
      for (const auto& [fd, connection] : connections) polled.push_back(pollfd{fd, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
      if ((polled[0].revents & POLLIN) != 0) {
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections.emplace(fd, Connection{support::OwnedFd(fd), {}});
      }
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        auto connection = connections.find(polled[i].fd);
        const ssize_t n = ::recv(polled[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          connections.erase(connection);
          continue;
        }
        connection->second.received.append(buffer, static_cast<std::size_t>(n));
        answerWhole(connection->second);
      }
    }
  }

  // Answers each whole request received so far and drops it.
  void answerWhole(Connection& connection) {
    static const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    std::string& text = connection.received;
    for (;;) {
      const std::size_t headEnd = text.find("\r\n\r\n");
      if (headEnd == std::string::npos) return;
      std::string head = text.substr(0, headEnd);
      std::transform(head.begin(), head.end(), head.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::size_t length = 0;
      const std::size_t field = head.find("\r\ncontent-length:");
      if (field != std::string::npos) length = std::strtoul(head.c_str() + field + 17, nullptr, 10);
      if (text.size() < headEnd + 4 + length) return;
      text.erase(0, headEnd + 4 + length);
      ++requests_;
      for (std::size_t sent = 0; sent < kAnswer.size();) {
        const ssize_t n = ::send(connection.socket.get(), kAnswer.data() + sent,
                                 kAnswer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
  }

  support::OwnedFd listener_;
  int port_ = 0;
  std::atomic<std::int64_t> requests_{0};
  std::jthread thread_;  // last: stopped before what it uses goes
};

std::string scriptOf(int statements) {
  std::string text;
  for (int i = 0; i < statements; ++i) text += "select 1;\n";
  return text;
}

struct Shared {
  sql::ConnectionInfo info;
  std::optional<std::string> before;  // the executable of the build before
  fs::path root = bench::scratchFolder("log-upload-bench");
  fs::path script = root / "select-ones.sql";
  std::string scriptText = scriptOf(kStatements);
};
Shared* shared = nullptr;

// The processor seconds (user and system) the process has used so far.
double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The fields after the command's name, which is in parentheses and may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The lines of client.log once it has stopped growing (the writer and the uploader caught up).
std::int64_t settledLines(const fs::path& file) {
  const auto lines = [&] {
    std::ifstream in(file);
    return static_cast<std::int64_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  };
  std::int64_t count = lines();
  for (int still = 0, i = 0; still < 5 && i < 300; ++i) {
    std::this_thread::sleep_for(100ms);
    const std::int64_t now = lines();
    still = now == count ? still + 1 : 0;
    count = now;
  }
  return count;
}

struct ScriptRun {
  double seconds = 0;
  double cpuSeconds = 0;
  std::int64_t logLines = 0;
  std::int64_t uploads = 0;
};

// The script through a server of the given program, its uploads to the service when there is
// one (else to a closed port); nullopt after marking the benchmark failed.
std::optional<ScriptRun> runScript(benchmark::State& state, const std::string& executable,
                                   LogService* service) {
  bench::ServerProgram program{executable};
  if (service != nullptr) program.serviceUrl = service->url();
  const std::int64_t uploadsBefore = service != nullptr ? service->requests() : 0;
  bench::ServerProcess server(shared->root / "server", {}, program);
  const sql::ConnectionInfo& info = shared->info;
  const support::JsonObject settings{{"nickname", "bench"},          {"type", "postgres"},
                                     {"host", *info.ciHost},         {"port", *info.ciPort},
                                     {"database", *info.ciDatabase}, {"user", *info.ciUser},
                                     {"password", *info.ciPassword}};
  server.send(
      "POST", "connection",
      support::writeJson(support::JsonObject{{"id", "benchbenchbenchb"}, {"info", settings}}));
  const std::string body = support::writeJson(support::JsonObject{
      {"q", shared->scriptText}, {"queryId", "benchquerybenchq"}, {"userId", "benchuserbenchus"}});
  settledLines(server.clientLog());
  ScriptRun run;
  const double cpuBefore = processCpuSeconds(server.pid());
  const Clock::time_point start = Clock::now();
  const std::string id = bench::member(support::parseJson(server.send("POST", "run", body)), "id");
  for (;;) {
    const support::Json answer = support::parseJson(server.send("GET", "run/" + id));
    const support::JsonArray& statements = *answer.asObject()->find("statements")->asArray();
    const support::Json& last = statements.back();
    if (bench::member(*last.asObject()->find("statementState"), "type") == "done") {
      if (statements.size() != kStatements || bench::member(last, "datasetId").empty()) {
        state.SkipWithError(("the run failed: " + support::writeJson(last)).c_str());
        return std::nullopt;
      }
      break;
    }
    std::this_thread::sleep_for(25ms);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpuSeconds = processCpuSeconds(server.pid()) - cpuBefore;
  run.logLines = settledLines(server.clientLog());
  if (service != nullptr) run.uploads = service->requests() - uploadsBefore;
  return run;
}

// range(0): 0 uploads to a closed port, 1 to a service that answers.
// The figures of one build's runs, one value an iteration each.
struct BuildFigures {
  std::vector<double> seconds, cpuSeconds, logLines, uploads;

  void add(const ScriptRun& run) {
    seconds.push_back(run.seconds);
    cpuSeconds.push_back(run.cpuSeconds);
    logLines.push_back(static_cast<double>(run.logLines));
    uploads.push_back(static_cast<double>(run.uploads));
  }
  // The counters "<name>_cpu_s", "<name>_log_lines" and "<name>_uploads".
  void report(benchmark::State& state, const std::string& name) const {
    state.counters[name + "_cpu_s"] = bench::median(cpuSeconds);
    state.counters[name + "_log_lines"] = bench::median(logLines);
    state.counters[name + "_uploads"] = bench::median(uploads);
  }
};

// range(0): 0 uploads to a closed port, 1 to a service that answers.
void BM_ScriptBesideBuildBefore(benchmark::State& state) {
  std::optional<LogService> service;
  if (state.range(0) == 1) service.emplace();
  state.SetLabel(service ? "answering service" : "closed port");
  BuildFigures ours;
  BuildFigures before;
  std::vector<double> psql;
  const auto run = [&](const std::string& executable, BuildFigures& figures) {
    const std::optional<ScriptRun> ran =
        runScript(state, executable, service ? &*service : nullptr);
    if (ran) figures.add(*ran);
    return ran.has_value();
  };
  const auto runOurs = [&] { return run(LUMRA_EXECUTABLE, ours); };
  const auto runBefore = [&] { return !shared->before || run(*shared->before, before); };
  bool oursFirst = true;
  for (auto _ : state) {
    if (!(oursFirst ? runOurs() && runBefore() : runBefore() && runOurs())) return;
    oursFirst = !oursFirst;
    const std::optional<double> p =
        bench::psqlSeconds(shared->info, {"-f", shared->script.string()});
    if (!p) {
      state.SkipWithError("psql failed");
      return;
    }
    psql.push_back(*p);
  }
  bench::reportBesidePeer(state, ours.seconds, psql, "psql");
  ours.report(state, "lumra");
  if (!before.seconds.empty()) {
    state.counters["before_s"] = bench::median(before.seconds);
    state.counters["lumra_over_before"] =
        bench::median(ours.seconds) / bench::median(before.seconds);
    before.report(state, "before");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<sql::ConnectionInfo> info = bench::postgresServerOrSay("bench_log_upload");
  if (!info) return 1;
  Shared state{*info, bench::envValue("LUMRA_BENCH_BEFORE_LUMRA")};
  shared = &state;
  std::ofstream(state.script) << state.scriptText;
  benchmark::RegisterBenchmark("BM_ScriptBesideBuildBefore", BM_ScriptBesideBuildBefore)
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
