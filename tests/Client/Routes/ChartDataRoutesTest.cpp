// The "chartdata" routes of the running lumra executable: over real results of the PostgreSQL
// test server, and the request failures that need no result.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>

#include "Client/Routes/RunRouteFixture.hpp"
#include "Client/Routes/ServerFixture.hpp"

namespace lumra::client {
namespace {

using runtest::Clock;
using runtest::member;
using runtest::text;
using support::Json;
using support::JsonArray;
using support::JsonObject;
using support::parseJson;
using support::writeJson;
using testsupport::sendHttp;
using namespace std::chrono_literals;

const char* const kRunning =
    R"({"state":{"type":"running","progress":null},"chart":null,"schema":null,"table":null})";

// A chart record as the front end sends it, over dataset, with the given configuration.
Json chartRecord(const std::string& dataset, const std::string& config) {
  return parseJson(R"({"id":"chartchartcharta","datasetId":")" + dataset + R"(","config":)" +
                   config +
                   R"(,"title":"t","createdAt":"2016-03-01T10:20:30Z",)"
                   R"("updatedAt":"2016-03-01T10:20:30Z"})");
}
std::string chartRequest(const std::string& dataset, const std::string& config,
                         const std::string& schema) {
  return writeJson(
      JsonObject{{"chart", chartRecord(dataset, config)}, {"schema", parseJson(schema)}});
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// An exclusive lock on a SQLite file, held until destroyed: readers of the file wait meanwhile.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    // Beside a finished result's write-ahead log readers go on; a rollback journal's exclusive
    // lock keeps them out.
    EXPECT_EQ(sqlite3_exec(db_, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~ExclusiveLock() { release(); }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

class ChartDataRouteTest : public runtest::RunRouteTest {
 protected:
  // Runs sql and waits for its one result and its statistics; the result's dataset id.
  std::string cachedResult(const std::string& sql) {
    const Json run = waitDone(text(member(postRun(sql), "id")));
    const Json& statement = statements(run).at(0);
    EXPECT_GT(cachedRows(statement), 0);
    const auto until = Clock::now() + 30s;
    while (!statsCount(statement) && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(statsCount(statement)) << "no stats.json";
    return text(member(statement, "datasetId"));
  }
  testsupport::TestHttpResponse postChart(const std::string& body) {
    return sendHttp(port_, "POST", "/client/chartdata", {}, body);
  }
  testsupport::TestHttpResponse getChart(const std::string& dataset) {
    return sendHttp(port_, "GET", "/client/chartdata/" + dataset);
  }
  // Polls until the dataset's job no longer runs; its stored answer.
  Json waitChart(const std::string& dataset) {
    const auto until = Clock::now() + 60s;
    for (;;) {
      const auto answer = getChart(dataset);
      EXPECT_EQ(answer.status, 200) << answer.body;
      EXPECT_EQ(answer.header("Content-Type"), "application/json");
      if (answer.body != kRunning || Clock::now() > until) return parseJson(answer.body);
      std::this_thread::sleep_for(10ms);
    }
  }
  std::filesystem::path cacheDir(const std::string& dataset) const {
    return dir_ / "cache" / "app_data" / "result_cache" / dataset;
  }
};

const char* const kNumberDateSchema =
    R"([{"name":"n","type":"number"},{"name":"d","type":"date"},{"name":"v","type":"number"}])";
const char* const kNumberByDate =
    R"({"metrics":[{"name":"v","index":2,"agg":"sum"}],"chartType":"Bar",)"
    R"("dim1":{"name":"n","index":0},"dim2":{"name":"d","index":1}})";

TEST_F(ChartDataRouteTest, AJobRunsAloneThenStoresItsTable) {
  connect();
  const std::string dataset = cachedResult(
      "select case when g % 10 = 0 then null else g % 97 end as n, timestamptz '2016-01-01 "
      "00:00:00+00' + g * interval '1 hour' as d, g as v from generate_series(1, 5000) g");
  const std::string request = chartRequest(dataset, kNumberByDate, kNumberDateSchema);
  {
    // While the rows file is locked the job cannot read it, so it is seen running.
    ExclusiveLock lock(cacheDir(dataset) / "results.sqlite3");
    const auto started = postChart(request);
    EXPECT_EQ(started.status, 200);
    EXPECT_EQ(started.header("Content-Type"), "application/json");
    EXPECT_EQ(started.body, kRunning);
    EXPECT_EQ(getChart(dataset).body, kRunning);
    const auto second = postChart(request);
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(parseJson(second.body),
              parseJson(R"({"status":409,"message":"Concurrent charts over a dataset are not )"
                        R"(allowed"})"));
  }
  const Json answer = waitChart(dataset);
  ASSERT_EQ(member(answer, "state"), parseJson(R"({"type":"complete"})")) << writeJson(answer);
  EXPECT_EQ(member(answer, "chart"), member(member(answer, "table"), "chart"));
  EXPECT_EQ(member(member(answer, "chart"), "datasetId"), Json(dataset));
  EXPECT_EQ(member(answer, "schema"), parseJson(kNumberDateSchema));
  const JsonArray& data = *member(member(answer, "table"), "data").asArray();
  long long rows = 0;
  bool nullKey = false;
  for (const Json& bucket : data) {
    rows += *member(bucket, "count").asNumber()->toInt64();
    nullKey =
        nullKey || member(member(bucket, "bucket"), "dim1") == parseJson(R"({"type":"null"})");
    EXPECT_EQ(text(member(member(member(bucket, "bucket"), "dim2"), "type")), "date");
    ASSERT_EQ(member(bucket, "metrics").asArray()->size(), 1u);
    EXPECT_EQ(member(member(bucket, "metrics").asArray()->at(0), "index"), Json(2));
  }
  EXPECT_EQ(rows, 5000);
  EXPECT_TRUE(nullKey) << "the null cells of n share a bucket";
  EXPECT_LE(data.size(), 2000u);
  EXPECT_EQ(parseJson(readFile(cacheDir(dataset) / "pivot.json")), answer);

  // Finished, the dataset takes a new job; one without columns reads no row.
  EXPECT_EQ(postChart(chartRequest(dataset, kNumberByDate, "[]")).status, 200);
  const Json empty = waitChart(dataset);
  EXPECT_EQ(member(empty, "state"), parseJson(R"({"type":"complete"})")) << writeJson(empty);
  EXPECT_EQ(member(member(empty, "table"), "data"), parseJson("[]"));
  EXPECT_EQ(member(empty, "schema"), parseJson("[]"));
}

TEST_F(ChartDataRouteTest, FailedJobsAreStoredAndFreeTheDataset) {
  connect();
  const std::string dataset = cachedResult(
      "select 'k' || g as t, g as v, 'k' || (g % 5) as few from generate_series(1, 3000) g");
  const std::string schema =
      R"([{"name":"t","type":"text"},{"name":"v","type":"number"},{"name":"few","type":"text"}])";
  const auto byColumn = [](int index) {
    return R"({"metrics":[],"chartType":"Bar","dim1":{"name":"c","index":)" +
           std::to_string(index) + "}}";
  };

  // Too many distinct texts for the statistics to have counted them.
  ASSERT_EQ(postChart(chartRequest(dataset, byColumn(0), schema)).status, 200);
  Json answer = waitChart(dataset);
  EXPECT_EQ(member(answer, "state"),
            parseJson(R"({"type":"failed","status":"noHistogram","index":0})"))
      << writeJson(answer);
  EXPECT_EQ(member(member(answer, "table"), "data"), parseJson("[]"));
  EXPECT_EQ(member(answer, "schema"), parseJson(schema));

  // Columns that contradict the stored rows are refused before any job, as on the row routes.
  const std::string wrongKinds =
      R"([{"name":"t","type":"number"},{"name":"v","type":"text"},{"name":"few","type":"text"}])";
  const auto misfit = postChart(chartRequest(dataset, byColumn(2), wrongKinds));
  EXPECT_EQ(misfit.status, 400);
  EXPECT_EQ(member(parseJson(misfit.body), "message"),
            Json("The schema does not fit the result: column 1 (\"t\") is number in the schema, "
                 "text in the result; send the columns of the result's record"));

  // A rows file that is no database: the job's first read throws, and the job logs why and
  // stores the failed state.
  const std::filesystem::path rowsFile = cacheDir(dataset) / "results.sqlite3";
  const std::filesystem::path kept = cacheDir(dataset) / "kept.sqlite3";
  std::filesystem::rename(rowsFile, kept);
  std::ofstream(rowsFile) << std::string(4096, 'x');
  ASSERT_EQ(postChart(chartRequest(dataset, byColumn(1), schema)).status, 200);
  EXPECT_EQ(member(waitChart(dataset), "state"),
            parseJson(R"({"type":"failed","status":"cacheError","index":null})"));
  const auto until = Clock::now() + 10s;
  const std::string logLine = R"("message":"Unexpected exception in chart job","payload":")";
  while (readFile(dir_ / "cache" / "app_data" / "client.log").find(logLine) == std::string::npos &&
         Clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(readFile(dir_ / "cache" / "app_data" / "client.log").find(logLine), std::string::npos);

  // Each failure freed the dataset.
  std::filesystem::remove(rowsFile);
  std::filesystem::rename(kept, rowsFile);
  ASSERT_EQ(postChart(chartRequest(dataset, byColumn(1), schema)).status, 200);
  answer = waitChart(dataset);
  EXPECT_EQ(member(answer, "state"), parseJson(R"({"type":"complete"})")) << writeJson(answer);
  long long rows = 0;
  for (const Json& bucket : *member(member(answer, "table"), "data").asArray()) {
    rows += *member(bucket, "count").asNumber()->toInt64();
  }
  EXPECT_EQ(rows, 3000);
}

// The rows in an answer's buckets, and the sum of its first metric over them; -1 rows for an
// answer without a table.
std::pair<long long, double> answerTotals(const Json& answer) {
  const JsonArray* data = member(member(answer, "table"), "data").asArray();
  if (data == nullptr) return {-1, 0};
  long long rows = 0;
  double sum = 0;
  for (const Json& bucket : *data) {
    rows += *member(bucket, "count").asNumber()->toInt64();
    const JsonArray& metrics = *member(bucket, "metrics").asArray();
    if (!metrics.empty()) sum += member(metrics.at(0), "sum").asNumber()->toDouble();
  }
  return {rows, sum};
}

// Every row lands in a bucket that the answer keeps, also where the number is infinite or NaN
// (whose bounds pivot.json writes as null): the counts and the metric of every answer add up to
// the rows, for a number dimension that is exact or bucketed, first or second. Every bucket's
// bounds contain its rows: the finite ones lie within the column's finite values (the numeric
// column's 1e400 and -1e400, which no double holds, read as the largest doubles of their signs).
TEST_F(ChartDataRouteTest, RowsWithInfiniteOrNaNNumbersAllCount) {
  connect();
  const std::string dataset = cachedResult(
      "select case g when 1 then 'Infinity'::float8 when 2 then '-Infinity' when 3 then 'NaN' "
      "else 2 end as v, case g when 1 then 1e400 when 2 then -1e400 when 3 then 'NaN'::numeric "
      "else 2 end as w, case g when 1 then 'Infinity'::float8 when 2 then '-Infinity' when 3 then "
      "'NaN' else g end as b, 'k' as t, 1.5 as m from generate_series(1, 1500) g");
  const std::string schema =
      R"([{"name":"v","type":"number"},{"name":"w","type":"number"},{"name":"b","type":"number"},)"
      R"({"name":"t","type":"text"},{"name":"m","type":"number"}])";
  const auto dimension = [](int index) {
    return R"({"name":"d","index":)" + std::to_string(index) + "}";
  };
  const auto config = [&](int first, std::optional<int> second) {
    return R"({"metrics":[{"name":"m","index":4,"agg":"sum"}],"chartType":"Bar","dim1":)" +
           dimension(first) + (second ? R"(,"dim2":)" + dimension(*second) : std::string()) + "}";
  };
  const double largest = std::numeric_limits<double>::max();
  const struct {
    std::string what;
    std::string config;
    double bound;  // the largest finite value of the column
  } cases[] = {
      {"float8, exact, first", config(0, std::nullopt), 1510},
      {"numeric beyond the double range, exact, first", config(1, std::nullopt), largest},
      {"float8, bucketed, first", config(2, std::nullopt), 1510},
      {"float8, exact, second", config(3, 0), 1510},
      {"numeric, exact, second", config(3, 1), largest},
      {"float8, bucketed, second", config(3, 2), 1510},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(postChart(chartRequest(dataset, c.config, schema)).status, 200) << c.what;
    const Json answer = waitChart(dataset);
    ASSERT_EQ(member(answer, "state"), parseJson(R"({"type":"complete"})")) << c.what;
    EXPECT_EQ(answerTotals(answer), (std::pair<long long, double>{1500, 2250})) << c.what;
    for (const Json& bucket : *member(member(answer, "table"), "data").asArray()) {
      for (const char* side : {"dim1", "dim2"}) {
        const Json& key = member(member(bucket, "bucket"), side);
        if (key.isNull() || text(member(key, "type")) != "number") continue;
        for (const char* bound : {"min", "max"}) {
          const Json& value = member(key, bound);
          if (value.isNull()) continue;
          EXPECT_LE(std::fabs(value.asNumber()->toDouble()), c.bound)
              << c.what << ": " << writeJson(bucket);
        }
      }
    }
  }
}

// Each bar beside the server's GROUP BY over the same rows: its count, nulls, sum, average and
// variance (exact, over the doubles the cells hold), and its minimum and maximum leaving NaN
// apart wherever it falls among the bar's rows (the server sorts NaN above every number; the
// statistics leave it out). Figures that are not a finite number are null. A dimension's NaN
// and infinities are one bar, with null bounds.
TEST_F(ChartDataRouteTest, BarsAgreeWithTheServersGroupByWhereverTheirNaNFalls) {
  connect();
  const std::string rows =
      "SELECT k, v FROM (SELECT k, o, v FROM (VALUES "
      "(1::float8, 1, 5::float8), (1, 2, 'NaN'), (1, 3, '1'), (2, 1, 'Infinity'), (2, 2, 'NaN'), "
      "(2, 3, '1'), "
      "(3, 1, 'NaN'), (3, 2, '5'), (3, 3, '1'), (4, 1, 'NaN'), (4, 2, 'NaN'), (5, 1, '1'), "
      "(5, 2, '2'), (5, 3, 'NaN'), (6, 1, '-Infinity'), (6, 2, 'NaN'), (6, 3, '3'), (6, 4, NULL), "
      "(7, 1, '-1.7976931348623157e308'), (7, 2, '0.5'), (7, 3, '1.7976931348623157e308'), "
      "('NaN', 1, '2'), ('Infinity', 1, '3'), ('-Infinity', 1, NULL)) s(k, o, v) "
      "UNION ALL SELECT 100 + g % 200, g, CASE WHEN g % 37 = 0 THEN 'NaN' "
      "WHEN g % 1009 = 0 THEN 'Infinity' WHEN g % 11 = 0 THEN NULL "
      "ELSE ((g * 7919) % 1000 - 500) * 0.25 END::float8 FROM generate_series(1, 20000) g) t "
      "ORDER BY k, o";
  const std::string dataset = cachedResult(rows);
  const std::string schema = R"([{"name":"k","type":"number"},{"name":"v","type":"number"}])";
  ASSERT_EQ(postChart(chartRequest(dataset,
                                   R"({"metrics":[{"name":"v","index":1,"agg":"sum"}],)"
                                   R"("chartType":"Bar","dim1":{"name":"k","index":0}})",
                                   schema))
                .status,
            200);
  const Json answer = waitChart(dataset);
  ASSERT_EQ(member(answer, "state"), parseJson(R"({"type":"complete"})")) << writeJson(answer);

  // Keyed by the bar's lower bound as the server prints it, the dimension's odd values as "NaN".
  const auto groups = rowsOf(
      "SELECT CASE WHEN k IN ('NaN', 'Infinity', '-Infinity') THEN 'NaN' ELSE k END AS bar, "
      "count(*), count(*) - count(v), min(v) FILTER (WHERE v <> 'NaN'), max(v) FILTER (WHERE v <> "
      "'NaN'), sum(x), avg(x), var_pop(x) FROM (SELECT k, v, v::text::numeric AS x FROM (" +
      rows + ") r) e GROUP BY bar");
  std::map<std::string, std::vector<std::optional<std::string>>> expected;
  for (const auto& group : groups) expected[*group.at(0)] = group;
  // A figure as the answer writes it: null where the server's is not a finite number, the
  // largest double of its sign where it passes that double (the README's form).
  const auto figure = [](const std::optional<std::string>& printed) -> std::optional<double> {
    if (!printed || printed->ends_with("NaN") || printed->ends_with("Infinity")) return {};
    const double x = std::strtod(printed->c_str(), nullptr);
    if (std::isfinite(x)) return x;
    return (x < 0 ? -1 : 1) * std::numeric_limits<double>::max();
  };
  const auto ours = [](const Json& value) -> std::optional<double> {
    return value.isNull() ? std::nullopt : std::optional<double>(value.asNumber()->toDouble());
  };
  const JsonArray& data = *member(member(answer, "table"), "data").asArray();
  EXPECT_EQ(data.size(), expected.size());
  for (const Json& bucket : data) {
    const Json& key = member(member(bucket, "bucket"), "dim1");
    const std::string bar = member(key, "min").isNull()
                                ? "NaN"
                                : writeJson(Json(member(key, "min").asNumber()->toDouble()));
    const auto group = expected.find(bar);
    ASSERT_NE(group, expected.end()) << writeJson(bucket);
    const auto& theirs = group->second;
    const Json& metric = member(bucket, "metrics").asArray()->at(0);
    const std::string named = bar + ": " + writeJson(bucket);
    EXPECT_EQ(member(bucket, "count"), Json(std::stoll(*theirs[1]))) << named;
    EXPECT_EQ(member(metric, "nullCount"), Json(std::stoll(*theirs[2]))) << named;
    EXPECT_EQ(ours(member(metric, "min")), figure(theirs[3])) << named;
    EXPECT_EQ(ours(member(metric, "max")), figure(theirs[4])) << named;
    EXPECT_EQ(ours(member(metric, "sum")), figure(theirs[5])) << named;
    const std::optional<double> average = figure(theirs[6]);
    ASSERT_EQ(ours(member(metric, "average")).has_value(), average.has_value()) << named;
    if (average) {
      EXPECT_NEAR(*ours(member(metric, "average")), *average, std::fabs(*average) * 1e-15) << named;
    }
    const std::optional<double> variance = figure(theirs[7]);
    ASSERT_EQ(ours(member(metric, "variance")).has_value(), variance.has_value()) << named;
    if (variance) {
      EXPECT_NEAR(*ours(member(metric, "variance")), *variance, *variance * 1e-9) << named;
    }
  }
}

// An infinite date is a bucket of its own, bounded by itself, in a date dimension of either side;
// every row counts, and the metric's minimum and maximum of a date column include the infinite
// dates as they sort.
TEST_F(ChartDataRouteTest, RowsWithInfiniteDatesAllCount) {
  connect();
  const std::string dataset = cachedResult(
      "select case g when 1 then 'infinity'::timestamptz when 2 then '-infinity' when 3 then null "
      "else timestamptz '2016-01-01 00:00:00+00' + g * interval '1 day' end as d, 'k' as t, 1.5 "
      "as m from generate_series(1, 1500) g");
  const std::string schema =
      R"([{"name":"d","type":"date"},{"name":"t","type":"text"},{"name":"m","type":"number"}])";
  const std::string byDate = R"({"metrics":[{"name":"m","index":2,"agg":"sum"}],"chartType":"Bar",)"
                             R"("dim1":{"name":"d","index":0}})";
  const std::string byText = R"({"metrics":[{"name":"d","index":0,"agg":"min"}],"chartType":"Bar",)"
                             R"("dim1":{"name":"t","index":1},"dim2":{"name":"d","index":0}})";
  for (const std::string& config : {byDate, byText}) {
    ASSERT_EQ(postChart(chartRequest(dataset, config, schema)).status, 200) << config;
    const Json answer = waitChart(dataset);
    ASSERT_EQ(member(answer, "state"), parseJson(R"({"type":"complete"})")) << writeJson(answer);
    long long rows = 0;
    std::vector<std::string> infinite;
    for (const Json& bucket : *member(member(answer, "table"), "data").asArray()) {
      rows += *member(bucket, "count").asNumber()->toInt64();
      for (const char* side : {"dim1", "dim2"}) {
        const Json& key = member(member(bucket, "bucket"), side);
        if (text(member(key, "type")) != "date") continue;
        const std::string lower = text(member(key, "min"));
        EXPECT_TRUE(lower.ends_with("infinity") == (text(member(key, "max")) == lower))
            << writeJson(bucket);
        if (lower.ends_with("infinity")) {
          infinite.push_back(lower);
          EXPECT_EQ(*member(bucket, "count").asNumber()->toInt64(), 1) << writeJson(bucket);
          const auto* metrics = member(bucket, "metrics").asArray();
          ASSERT_TRUE(metrics && metrics->size() == 1) << writeJson(bucket);
          if (config == byText) {
            EXPECT_EQ(text(member(metrics->at(0), "min")), lower) << writeJson(bucket);
            EXPECT_EQ(text(member(metrics->at(0), "max")), lower) << writeJson(bucket);
          }
        }
      }
    }
    EXPECT_EQ(rows, 1500) << config;
    std::sort(infinite.begin(), infinite.end());
    EXPECT_EQ(infinite, (std::vector<std::string>{"-infinity", "infinity"})) << config;
  }
}

// An answer that cannot be written as pivot.json (a full disk) is kept in memory and served as
// the stored one would be, until a later job's answer is written or the result goes.
TEST_F(ChartDataRouteTest, AnAnswerThatCannotBeStoredIsStillServed) {
  connect();
  const std::string dataset =
      cachedResult("select g % 7 as n, 1.5 as m from generate_series(1, 100) g");
  const std::string request =
      chartRequest(dataset,
                   R"({"metrics":[{"name":"m","index":1,"agg":"sum"}],"chartType":"Bar",)"
                   R"("dim1":{"name":"n","index":0}})",
                   R"([{"name":"n","type":"number"},{"name":"m","type":"number"}])");
  const std::filesystem::path pivot = cacheDir(dataset) / "pivot.json";
  // A folder where the file goes: the rename that would replace it fails.
  std::filesystem::create_directories(pivot);
  ASSERT_EQ(postChart(request).status, 200);
  const Json kept = waitChart(dataset);
  EXPECT_EQ(member(kept, "state"), parseJson(R"({"type":"complete"})")) << writeJson(kept);
  EXPECT_EQ(answerTotals(kept), (std::pair<long long, double>{100, 150}));
  EXPECT_EQ(parseJson(getChart(dataset).body), kept);
  const std::string logLine =
      R"("message":"Unexpected exception in chart job","payload":"result cache: replace )" +
      pivot.string();
  const auto logged = [&] {
    const auto until = Clock::now() + 10s;
    while (readFile(dir_ / "cache" / "app_data" / "client.log").find(logLine) ==
               std::string::npos &&
           Clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    return readFile(dir_ / "cache" / "app_data" / "client.log").find(logLine) != std::string::npos;
  };
  EXPECT_TRUE(logged());

  // Once the file can be written, it is served, and the kept answer is gone with the next job.
  std::filesystem::remove(pivot);
  ASSERT_EQ(postChart(request).status, 200);
  EXPECT_EQ(waitChart(dataset), kept);
  EXPECT_EQ(parseJson(readFile(pivot)), kept);
  std::filesystem::remove(pivot);
  EXPECT_EQ(getChart(dataset).status, 404);

  // Kept again, the answer goes with its result.
  std::filesystem::create_directories(pivot);
  ASSERT_EQ(postChart(request).status, 200);
  EXPECT_EQ(waitChart(dataset), kept);
  std::filesystem::remove_all(cacheDir(dataset));
  EXPECT_EQ(getChart(dataset).status, 404);
}

class ChartDataRequestTest : public ServerFixture {
 protected:
  std::filesystem::path resultDir(const std::string& dataset) const {
    return dir_ / "cache" / "app_data" / "result_cache" / dataset;
  }
  // Waits (up to 10 s) for the client log to hold text.
  bool logged(const std::string& text) const {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (readFile(dir_ / "cache" / "app_data" / "client.log").find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(ChartDataRequestTest, RequestsRefusedBeforeAnyJob) {
  startServer();
  const std::string dataset = "datasetdatasetda";
  const std::string schema = R"([{"name":"a","type":"number"},{"name":"b","type":"text"}])";
  const std::string byFirst = R"({"metrics":[],"chartType":"Bar","dim1":{"name":"a","index":0}})";
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const std::vector<Case> cases{
      {"{", 400, "error decoding JSON body: Error in $: "},
      {"[]", 400,
       "Unable to parse request body: Error in $: expected ChartDataParams, encountered Array"},
      {R"({"schema":[]})", 400,
       R"(Unable to parse request body: Error in $: key "chart" not present)"},
      {R"({"chart":null,"schema":[]})", 400,
       "Unable to parse request body: Error in $.chart: failed to parse field chart: expected "
       "Chart, encountered Null"},
      {chartRequest("../../../../etc/x", byFirst, schema), 400,
       "Unable to parse request body: Error in $.chart.datasetId: failed to parse field chart: "
       "failed to parse field datasetId: Invalid Bid: ../../../../etc/x"},
      {chartRequest(dataset, byFirst, R"([{"name":"a","type":"blob"}])"), 400,
       "Unable to parse request body: Error in $.schema[0]: failed to parse field schema: "
       "unknown Column type: blob"},
      // Checked before the result is looked for, which does not exist here.
      {chartRequest(dataset, R"({"metrics":[],"chartType":"Bar"})", schema), 400,
       "Invalid chart config found"},
      // An index the schema does not have: which one, and why.
      {chartRequest(dataset, R"({"metrics":[],"chartType":"Bar","dim1":{"name":"a","index":2}})",
                    schema),
       400,
       "Unable to parse request body: the index 2 of chart.config.dim1 names no column: the "
       "schema has 2 columns, indexed from 0"},
      {chartRequest(dataset,
                    R"({"metrics":[],"chartType":"Bar","dim1":{"name":"a","index":0},)"
                    R"("dim2":{"name":"b","index":-1}})",
                    schema),
       400,
       "Unable to parse request body: the index -1 of chart.config.dim2 names no column: the "
       "schema has 2 columns, indexed from 0"},
      {chartRequest(dataset,
                    R"({"metrics":[{"name":"m","index":0,"agg":"sum"},)"
                    R"({"name":"m","index":9,"agg":"sum"}],"chartType":"Bar",)"
                    R"("dim1":{"name":"a","index":0}})",
                    schema),
       400,
       "Unable to parse request body: the index 9 of chart.config.metrics[1] names no column: "
       "the schema has 2 columns, indexed from 0"},
      {chartRequest(dataset, byFirst, schema), 404, "not found"},
  };
  for (const Case& c : cases) {
    const Json answer = callJson("POST", "/client/chartdata", c.status, c.body);
    EXPECT_EQ(member(answer, "status"), Json(c.status)) << c.body;
    EXPECT_EQ(text(member(answer, "message")).substr(0, c.message.size()), c.message) << c.body;
  }
  EXPECT_FALSE(std::filesystem::exists(resultDir(dataset)));

  // A result that is there without its rows, or without its statistics, is the back end's
  // trouble, and the log says which; one that is not there (the last case above) is the
  // client's, and left no record before them.
  std::filesystem::create_directories(resultDir(dataset));
  std::ofstream(resultDir(dataset) / "stats.json") << "{}";
  callJson("POST", "/client/chartdata", 404, chartRequest(dataset, byFirst, schema));
  const std::string rowsRecord =
      R"("message":"rows could not be read","payload":{"DatasetBid":")" + dataset + R"("})";
  EXPECT_TRUE(logged(rowsRecord));
  const std::string log = readFile(dir_ / "cache" / "app_data" / "client.log");
  EXPECT_EQ(log.find(rowsRecord), log.rfind(rowsRecord)) << log;
  std::filesystem::remove(resultDir(dataset) / "stats.json");
  std::ofstream(resultDir(dataset) / "results.sqlite3").close();
  callJson("POST", "/client/chartdata", 404, chartRequest(dataset, byFirst, schema));
  EXPECT_TRUE(logged("stats could not be read"));

  // Not the route's: other methods, other paths, identifiers that are no Bid.
  EXPECT_EQ(call("PUT", "/client/chartdata").status, 404);
  EXPECT_EQ(call("POST", "/client/chartdata/" + dataset).status, 404);
  EXPECT_EQ(call("GET", "/client/chartdata").status, 404);
  EXPECT_EQ(call("GET", "/client/chartdata/NOTABID").status, 404);
  EXPECT_EQ(call("GET", "/client/chartdata/" + dataset + "/x").status, 404);
}

TEST_F(ChartDataRequestTest, StoredAnswersAreServedAndBadOnesAnswer500) {
  startServer();
  const std::string dataset = "datasetdatasetda";
  EXPECT_EQ(member(callJson("GET", "/client/chartdata/" + dataset, 404), "message"),
            Json("not found"));
  std::filesystem::create_directories(resultDir(dataset));
  const std::string stored =
      R"({"state":{"type":"failed","status":"noHistogram","index":1},"chart":null,)"
      R"("schema":null,"table":null})";
  std::ofstream(resultDir(dataset) / "pivot.json") << stored;
  EXPECT_EQ(callJson("GET", "/client/chartdata/" + dataset, 200), parseJson(stored));

  // A state that names no state is the server's failure, answered like any other.
  std::ofstream(resultDir(dataset) / "pivot.json")
      << R"({"state":{"type":"Running"},"chart":null,"schema":null,"table":null})";
  const Json failed = callJson("GET", "/client/chartdata/" + dataset, 500);
  EXPECT_EQ(member(failed, "status"), Json(500));
  // The server keeps serving.
  EXPECT_EQ(callJson("GET", "/client/chartdata/" + dataset, 500), failed);
}

}  // namespace
}  // namespace lumra::client
