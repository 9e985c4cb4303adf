// Fetching one million rows of eight mixed columns from MariaDB: through the ODBC binding, its text
// sent with SQLExecDirect (/0) and prepared then executed as the MySQL driver sends it (/1, which
// the driver reads over the binary protocol), and, for comparison in the same run, with the
// mariadb command-line client in batch mode reading the same query; and both, one after the other
// in each iteration so that both meet the same machine, in BM_BindingFetchBesideClient, whose
// "binding_over_client" (the ratio of the medians) is the figure with a goal (at most 1.3).
// Needs the MariaDB test server
// and the test driver registration:
//   bash scripts/test-mariadb.sh start DIR/my && bash scripts/test-odbc.sh start DIR/odbc
//   source DIR/my/env && source DIR/odbc/env && build/.../bench/bench_odbc
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Odbc/OdbcConnection.hpp"

namespace {

constexpr int kRows = 1000000;
constexpr const char* kTable = "bench_odbc_rows";
const std::string kQuery =
    std::string("SELECT id, big, name, price, ratio, day, stamp, flag FROM ") + kTable;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string connectionString() {
  return "Driver=" + env("LUMRA_TEST_ODBC_MARIADB_DRIVER") +
         ";Server=" + env("LUMRA_TEST_MYSQL_HOST") + ";Port=" + env("LUMRA_TEST_MYSQL_PORT") +
         ";User=" + env("LUMRA_TEST_MYSQL_USER") + ";Password=" + env("LUMRA_TEST_MYSQL_PASSWORD") +
         ";Database=" + env("LUMRA_TEST_MYSQL_DATABASE") + ";Option=7602176;Charset=utf8mb4";
}

bool available() {
  return !env("LUMRA_TEST_ODBC_MARIADB_DRIVER").empty() && !env("LUMRA_TEST_MYSQL_HOST").empty();
}

// Creates the table once per server; later runs find it filled.
void ensureTable(lumra::odbc::OdbcConnection& conn) {
  auto count = conn.query(std::string("SELECT COUNT(*) FROM information_schema.tables WHERE "
                                      "table_schema = DATABASE() AND table_name = '") +
                              kTable + "'",
                          nullptr);
  const auto batch = count->next();
  const auto& cell = (*batch)[0][0];
  const bool exists =
      std::get<lumra::odbc::OdbcCell<lumra::odbc::OdbcType::BIGINT>>(*cell).value > 0;
  count.reset();
  if (exists) return;
  conn.execute(std::string("CREATE TABLE ") + kTable +
                   " (id INT PRIMARY KEY, big BIGINT, name VARCHAR(32), price DECIMAL(12,2),"
                   " ratio DOUBLE, day DATE, stamp DATETIME, flag TINYINT)",
               nullptr);
  conn.execute(std::string("INSERT INTO ") + kTable +
                   " SELECT seq, seq * 1000003, CONCAT('name-', seq), seq / 7, seq / 3.0,"
                   " DATE_ADD('2000-01-01', INTERVAL seq % 9000 DAY),"
                   " DATE_ADD('2000-01-01 00:00:00', INTERVAL seq SECOND), seq % 100"
                   " FROM seq_1_to_" +
                   std::to_string(kRows),
               nullptr);
}

// Every row of the query through the binding; the rows read.
std::size_t fetchAll(lumra::odbc::OdbcConnection& conn) {
  auto query = conn.query(kQuery, nullptr);
  std::size_t rows = 0;
  while (auto batch = query->next(1000)) {
    rows += batch->size();
    // As the drivers hand their batches back once converted.
    query->recycle(std::move(*batch));
  }
  return rows;
}

std::string clientCommand() {
  // The password travels in the environment, never on the command line.
  setenv("MYSQL_PWD", env("LUMRA_TEST_MYSQL_PASSWORD").c_str(), 1);
  return "mariadb --no-defaults --batch --quick -h " + env("LUMRA_TEST_MYSQL_HOST") + " -P " +
         env("LUMRA_TEST_MYSQL_PORT") + " -u " + env("LUMRA_TEST_MYSQL_USER") + " " +
         env("LUMRA_TEST_MYSQL_DATABASE") + " -e '" + kQuery + "'";
}

// The client's output read to its end; false when it failed.
bool readThroughClient(const std::string& command) {
  char buffer[1 << 16];
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::size_t bytes = 0;
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) bytes += n;
  benchmark::DoNotOptimize(bytes);
  return pclose(pipe) == 0;
}

// The connection to the filled table, sending as range(0) says (0: SQLExecDirect, 1: prepared);
// null, the benchmark skipped, without a server.
std::unique_ptr<lumra::odbc::OdbcConnection> benchConnection(benchmark::State& state) {
  if (!available()) {
    state.SkipWithError("no MariaDB test server or ODBC driver registration");
    return nullptr;
  }
  auto conn = lumra::odbc::OdbcConnection::connect(connectionString(), nullptr);
  ensureTable(*conn);
  conn->executeAs(state.range(0) == 0 ? lumra::odbc::Execution::Direct
                                      : lumra::odbc::Execution::Prepared);
  return conn;
}

void BM_BindingFetch(benchmark::State& state) {
  auto conn = benchConnection(state);
  if (!conn) return;
  for (auto _ : state) {
    const std::size_t rows = fetchAll(*conn);
    if (rows != kRows) state.SkipWithError("unexpected row count");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_MariadbClientBatch(benchmark::State& state) {
  if (!available()) {
    state.SkipWithError("no MariaDB test server");
    return;
  }
  const std::string command = clientCommand();
  for (auto _ : state) {
    if (!readThroughClient(command)) state.SkipWithError("mariadb client failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// range(0) as for BM_BindingFetch.
void BM_BindingFetchBesideClient(benchmark::State& state) {
  auto conn = benchConnection(state);
  if (!conn) return;
  const std::string command = clientCommand();
  std::vector<double> binding;
  std::vector<double> client;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (fetchAll(*conn) != kRows) state.SkipWithError("unexpected row count");
    const auto fetched = Clock::now();
    if (!readThroughClient(command)) state.SkipWithError("mariadb client failed");
    const auto read = Clock::now();
    binding.push_back(std::chrono::duration<double>(fetched - start).count());
    client.push_back(std::chrono::duration<double>(read - fetched).count());
    state.SetIterationTime(binding.back());
  }
  state.counters["binding_s"] = median(binding);
  state.counters["client_s"] = median(client);
  state.counters["binding_over_client"] = median(binding) / median(client);
}

BENCHMARK(BM_BindingFetch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MariadbClientBatch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BindingFetchBesideClient)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
