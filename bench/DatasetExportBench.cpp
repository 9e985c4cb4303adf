// The CSV export of one million cached rows over HTTP (the running server's export route,
// read to the end over loopback), beside the sqlite3 command-line tool writing the CSV of the
// same cache file in the same run; and the export text of number cells beside std::to_chars.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Cache/ResultCache.hpp"
#include "Client/Client.hpp"
#include "Client/Server/ServerMode.hpp"
#include "Entity/Types/Field.hpp"
#include "Http/HttpServer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumra;

constexpr std::int64_t kRows = 1'000'000;
const entity::Bid kId("benchexportaaaaa");

std::vector<entity::Column> columns() {
  using entity::ColumnKind;
  return {{"id", ColumnKind::NumberT},
          {"name", ColumnKind::TextT},
          {"at", ColumnKind::DateT},
          {"note", ColumnKind::TextT}};
}

cache::CacheRow makeRow(std::int64_t i) {
  const entity::UtcTime t = entity::UtcTime{} + std::chrono::microseconds(i * 1'000'003);
  return {entity::NumberF{static_cast<double>(i) * 0.25},
          entity::TextF{"name " + std::to_string(i * 7919 % 100'003)}, entity::DateF{t},
          i % 10 == 0 ? entity::Field{entity::NullF{}}
                      : entity::Field{entity::TextF{"a, \"quoted\" note"}}};
}

// The cache with the result written once per process.
struct Fixture {
  fs::path root = fs::temp_directory_path() / "lumra-export-bench";
  std::shared_ptr<const cache::ResultCache> cache;
  std::unique_ptr<client::Client> client;
  std::unique_ptr<http::HttpServer> server;

  Fixture() {
    fs::remove_all(root);
    cache = std::make_shared<const cache::ResultCache>(root, 20, [](support::Json) {});
    cache::ResultWriter writer = cache->writeResultRows(kId, columns());
    std::vector<cache::CacheRow> batch;
    for (std::int64_t i = 0; i < kRows;) {
      batch.clear();
      for (int k = 0; k < 1000 && i < kRows; ++k, ++i) batch.push_back(makeRow(i));
      if (writer.append(batch)) std::abort();
    }
    writer.finish();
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
  fs::path file() const { return cache->resultDirPath(kId) / "results.sqlite3"; }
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

void BM_ExportOverHttp(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string schema =
      "%5B%7B%22name%22%3A%22id%22%2C%22type%22%3A%22number%22%7D%2C%7B%22name%22%3A%22name%22%2C"
      "%22type%22%3A%22text%22%7D%2C%7B%22name%22%3A%22at%22%2C%22type%22%3A%22date%22%7D%2C%7B%22"
      "name%22%3A%22note%22%2C%22type%22%3A%22text%22%7D%5D";
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = fetch(f.server->port(), "/client/dataset/" + kId.text() + "/export?schema=" + schema);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ExportOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Sqlite3ToolCsv(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string command =
      "sqlite3 -csv -header '" + f.file().string() + "' 'SELECT * FROM cache;' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("the sqlite3 tool failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Sqlite3ToolCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
