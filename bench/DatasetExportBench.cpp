// One million cached rows over HTTP, read to the end over loopback: the CSV export and a JSON
// page of every row (in arrival order, and sorted by a text column both ways), beside the
// sqlite3 command-line tool writing the CSV of the same cache file in the same run. Each
// benchmark over HTTP reports how far the request raised the process's peak resident memory
// ("peakGrowthMiB"), the server's buffers and the rows it holds included. And the export text
// of number cells beside std::to_chars writing the same doubles.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BesidePeer.hpp"
#include "Cache/ResultCache.hpp"
#include "Client/Client.hpp"
#include "Client/Server/ServerMode.hpp"
#include "Entity/Types/Field.hpp"
#include "Http/HttpServer.hpp"
#include "ScratchFolder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumra;

constexpr std::int64_t kRows = 1'000'000;

// The result of 4 columns most benchmarks read, and one of 8 for the width a user's export
// often has.
constexpr int kNarrow = 4;
constexpr int kWide = 8;

entity::Bid idOf(int width) {
  return entity::Bid(width == kWide ? "benchexportbbbbb" : "benchexportaaaaa");
}

std::vector<entity::Column> columns(int width) {
  using entity::ColumnKind;
  std::vector<entity::Column> all{{"id", ColumnKind::NumberT},     {"name", ColumnKind::TextT},
                                  {"at", ColumnKind::DateT},       {"note", ColumnKind::TextT},
                                  {"amount", ColumnKind::NumberT}, {"label", ColumnKind::TextT},
                                  {"day", ColumnKind::DateT},      {"tag", ColumnKind::TextT}};
  all.resize(static_cast<std::size_t>(width));
  return all;
}

cache::CacheRow makeRow(std::int64_t i, int width) {
  const entity::UtcTime t = entity::UtcTime{} + std::chrono::microseconds(i * 1'000'003);
  cache::CacheRow row;
  row.reserve(static_cast<std::size_t>(width));
  row.emplace_back(entity::NumberF{static_cast<double>(i) * 0.25});
  row.emplace_back(entity::TextF{"name " + std::to_string(i * 7919 % 100'003)});
  row.emplace_back(entity::DateF{t});
  if (i % 10 == 0) {
    row.emplace_back(entity::NullF{});
  } else {
    row.emplace_back(entity::TextF{"a, \"quoted\" note"});
  }
  if (width == kWide) {
    row.emplace_back(entity::NumberF{static_cast<double>(i % 100'000) * 1.01});
    row.emplace_back(entity::TextF{"label " + std::to_string(i % 977)});
    row.emplace_back(entity::DateF{entity::UtcTime{} + std::chrono::hours(24 * (i % 20'000))});
    if (i % 7 == 0) {
      row.emplace_back(entity::NullF{});
    } else {
      row.emplace_back(entity::TextF{"t"});
    }
  }
  return row;
}

// The schema of a result of the width, as a request's query string carries it.
std::string schemaParameter(int width) {
  std::string json = "[";
  for (const entity::Column& column : columns(width)) {
    if (json.size() > 1) json += ",";
    const char* type = column.type == entity::ColumnKind::NumberT ? "number"
                       : column.type == entity::ColumnKind::DateT ? "date"
                                                                  : "text";
    json += "{\"name\":\"" + column.name + "\",\"type\":\"" + type + "\"}";
  }
  json += "]";
  std::string encoded;
  for (const unsigned char c : json) {
    if (std::isalnum(c) != 0) {
      encoded.push_back(static_cast<char>(c));
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      encoded += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return encoded;
}

// The cache with a result of each width written once per process.
struct Fixture {
  fs::path root = lumra::bench::scratchFolder("export-bench") / "cache";
  std::shared_ptr<const cache::ResultCache> cache;
  std::unique_ptr<client::Client> client;
  std::unique_ptr<http::HttpServer> server;

  Fixture() {
    fs::remove_all(root);
    cache = std::make_shared<const cache::ResultCache>(root, 20, [](support::Json) {});
    for (const int width : {kNarrow, kWide}) {
      cache::ResultWriter writer = cache->writeResultRows(idOf(width), columns(width));
      std::vector<cache::CacheRow> batch;
      for (std::int64_t i = 0; i < kRows;) {
        batch.clear();
        for (int k = 0; k < 1000 && i < kRows; ++k, ++i) batch.push_back(makeRow(i, width));
        if (writer.append(batch)) std::abort();
      }
      writer.finish();
    }
    client = std::make_unique<client::Client>(client::ClientParts{
        .logger = [](logging::RawLogEvent) {}, .serverUrl = "", .resultCache = cache});
    server = std::make_unique<http::HttpServer>(
        http::HttpServerSettings{0},
        client::serveStaticOrApi(root / "static", *client, client::buildApiRoutes().clientRoutes()),
        [](const std::optional<std::string>&, const std::string&) {});
    server->start({});
  }
  ~Fixture() {
    server.reset();
    client.reset();
    fs::remove_all(root);
  }
  fs::path file(int width) const { return cache->resultDirPath(idOf(width)) / "results.sqlite3"; }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// Every byte of the answer to one GET, read until the server closes.
std::size_t fetch(std::uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  const std::string request = "GET " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
    std::abort();
  }
  static char buffer[1 << 16];
  std::size_t total = 0;
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

// A "Name:   123 kB" line of /proc/self/status, in bytes; 0 when absent.
std::size_t procStatusBytes(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
  }
  return 0;
}

// Fetches the target once per iteration; the peak is that of the largest iteration.
void fetchOverHttp(benchmark::State& state, const std::string& target) {
  Fixture& f = fixture();
  std::size_t bytes = 0;
  std::size_t growth = 0;
  for (auto _ : state) {
    // Writing 5 resets the peak (VmHWM) to the memory resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = procStatusBytes("VmRSS");
    bytes = fetch(f.server->port(), target);
    const std::size_t peak = procStatusBytes("VmHWM");
    growth = std::max(growth, peak > before ? peak - before : 0);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peakGrowthMiB"] = static_cast<double>(growth) / (1024 * 1024);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The export of the result of the width over HTTP.
std::string exportTarget(int width) {
  return "/client/dataset/" + idOf(width).text() + "/export?schema=" + schemaParameter(width);
}

// sqlite3's own CSV of the same result's file, its output dropped.
std::string sqlite3CsvCommand(const Fixture& f, int width) {
  return "sqlite3 -csv -header '" + f.file(width).string() + "' 'SELECT * FROM cache;' > /dev/null";
}

// range(0): the result's width.
void BM_ExportOverHttp(benchmark::State& state) {
  fetchOverHttp(state, exportTarget(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ExportOverHttp)
    ->Arg(kNarrow)
    ->Arg(kWide)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

std::string pageTarget(const std::string& sort) {
  return "/client/dataset/" + idOf(kNarrow).text() + "/data?" + sort +
         "&nullOrder=last&limit=1000000&offset=0&totalNumRows=1000000&schema=" +
         schemaParameter(kNarrow);
}

void BM_PageOfEveryRowOverHttp(benchmark::State& state) {
  fetchOverHttp(state, pageTarget("sortColumn=rowId&sortOrder=asc"));
}
BENCHMARK(BM_PageOfEveryRowOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PageOfEveryRowSortedAscendingOverHttp(benchmark::State& state) {
  fetchOverHttp(state, pageTarget("sortColumn=2&sortOrder=asc"));
}
BENCHMARK(BM_PageOfEveryRowSortedAscendingOverHttp)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_PageOfEveryRowSortedDescendingOverHttp(benchmark::State& state) {
  fetchOverHttp(state, pageTarget("sortColumn=2&sortOrder=desc"));
}
BENCHMARK(BM_PageOfEveryRowSortedDescendingOverHttp)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// range(0): the result's width.
void BM_Sqlite3ToolCsv(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string command = sqlite3CsvCommand(f, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("the sqlite3 tool failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Sqlite3ToolCsv)
    ->Arg(kNarrow)
    ->Arg(kWide)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The export over HTTP and `sqlite3 -csv` of the same file, one after the other in each
// iteration, so that both meet the same machine; range(0): the result's width.
void BM_ExportBesideSqlite3Csv(benchmark::State& state) {
  Fixture& f = fixture();
  const int width = static_cast<int>(state.range(0));
  const std::string target = exportTarget(width);
  const std::string command = sqlite3CsvCommand(f, width);
  using Clock = std::chrono::steady_clock;
  const auto secondsSince = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> ours;
  std::vector<double> theirs;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    fetch(f.server->port(), target);
    ours.push_back(secondsSince(start));
    const Clock::time_point peerStart = Clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the sqlite3 tool failed");
      return;
    }
    theirs.push_back(secondsSince(peerStart));
    state.SetIterationTime(ours.back());
  }
  lumra::bench::reportBesidePeer(state, ours, theirs, "sqlite3");
}
BENCHMARK(BM_ExportBesideSqlite3Csv)
    ->Arg(kNarrow)
    ->Arg(kWide)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

// The export text of number cells, beside std::to_chars writing the shortest digits of the same
// doubles: the floor for any text built from those digits.
std::vector<double> exportNumbers() {
  std::vector<double> numbers;
  for (int i = 0; i < 4096; ++i) {
    const double magnitude = std::pow(10.0, i % 40 - 12);
    numbers.push_back((i % 7 == 0 ? -1 : 1) * magnitude * (1 + i * 0.001));
    numbers.push_back(i * 0.25);
  }
  return numbers;
}

void BM_NumberCellText(benchmark::State& state) {
  const std::vector<double> numbers = exportNumbers();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const double number : numbers)
      bytes += entity::cellToBytes(entity::NumberF{number}).size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(numbers.size()));
}
BENCHMARK(BM_NumberCellText);

void BM_ShortestToChars(benchmark::State& state) {
  const std::vector<double> numbers = exportNumbers();
  std::size_t bytes = 0;
  char buffer[32];
  for (auto _ : state) {
    for (const double number : numbers) {
      bytes += static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, number).ptr -
                                        buffer);
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(numbers.size()));
}
BENCHMARK(BM_ShortestToChars);

}  // namespace

BENCHMARK_MAIN();
