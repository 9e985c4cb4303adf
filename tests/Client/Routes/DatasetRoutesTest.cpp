// The dataset routes over HTTP against the running executable, on a result that a run of a real
// PostgreSQL query put into the cache; the remote service is a loopback stand-in and the
// clipboard a program that records what it is given.
#include <libpq-fe.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "Cache/BinaryRow.hpp"
#include "Client/Routes/RunRouteFixture.hpp"
#include "Entity/Types/Column.hpp"
#include "TestSupport/PeakMemory.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::client::runtest {
namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One CSV field as read back, and whether it stood between quotes.
struct CsvField {
  std::string value;
  bool quoted = false;
};
using CsvRecord = std::vector<CsvField>;

// Reads CSV text with CR LF (ours) or LF (the server's) line ends.
std::vector<CsvRecord> parseCsv(const std::string& text) {
  std::vector<CsvRecord> records;
  CsvRecord record;
  CsvField field;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"' && field.value.empty() && !field.quoted) {
      field.quoted = true;
      ++pos;
      while (pos < text.size()) {
        if (text[pos] == '"') {
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            field.value.push_back('"');
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        field.value.push_back(text[pos++]);
      }
      continue;
    }
    if (c == ',') {
      record.push_back(std::move(field));
      field = {};
    } else if (c == '\r' || c == '\n') {
      if (c == '\r') ++pos;
      record.push_back(std::move(field));
      field = {};
      records.push_back(std::move(record));
      record = {};
    } else {
      field.value.push_back(c);
    }
    ++pos;
  }
  return records;
}

// A number cell's text and the server's text of the same value name one double.
bool sameNumber(const std::string& ours, const std::string& theirs) {
  return std::stod(ours) == std::stod(theirs);
}

// Calls of the dataset routes on the running executable.
class DatasetCallTest : public RunRouteTest {
 protected:
  testsupport::TestHttpResponse call(const std::string& method, const std::string& target,
                                     const std::string& body = "") {
    return sendHttp(port_, method, target, {}, body);
  }
  Json callJson(const std::string& method, const std::string& target, int status,
                const std::string& body = "") {
    const auto answer = call(method, target, body);
    EXPECT_EQ(answer.status, status) << method << " " << target << ": " << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << target;
    try {
      return support::parseJson(answer.body);
    } catch (const std::exception&) {
      ADD_FAILURE() << target << ": not JSON: " << answer.body;
      return Json();
    }
  }
};

class DatasetRouteTest : public DatasetCallTest {
 protected:
  void SetUp() override {
    DatasetCallTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    data_ = role_ + "_d";
    exec("CREATE TABLE " + data_ + " (id int NOT NULL, n float8, t text, d timestamptz)");
    exec("INSERT INTO " + data_ +
         " SELECT g,"
         " CASE WHEN g % 7 = 0 THEN NULL ELSE (g * 37 % 1000) / 4.0 - 100 END,"
         " CASE WHEN g % 11 = 0 THEN NULL WHEN g = 1 THEN 'say \"hi\"' WHEN g = 2 THEN 'a,b'"
         " WHEN g = 3 THEN E'tab\\there' WHEN g = 4 THEN E'line\\nbreak'"
         " WHEN g = 5 THEN 'caf\xC3\xA9 \xE4\xB8\xAD' WHEN g = 6 THEN '' WHEN g = 8 THEN ' lead'"
         " ELSE 'v' || lpad((g * 13 % 2000)::text, 4, '0') END,"
         " CASE WHEN g % 13 = 0 THEN NULL ELSE timestamptz '2016-01-02 03:04:05.6789+00'"
         " + g * interval '1 hour 1.001 second' END"
         " FROM generate_series(1, " +
         std::to_string(kRows) + ") g");
    exec("GRANT SELECT ON " + data_ + " TO " + role_);
    connect();
    if (HasFatalFailure()) return;
    const Json run = waitDone(text(member(postRun(query()), "id")));
    const auto& list = statements(run);
    ASSERT_EQ(list.size(), 1u);
    id_ = text(member(list[0], "datasetId"));
    const Json dataset = callJson("GET", "/client/dataset/" + id_, 200);
    ASSERT_EQ(text(member(dataset, "state")), "success") << support::writeJson(dataset);
    schema_ = support::writeJson(member(dataset, "schema"));
  }
  void TearDown() override {
    if (admin_ && !data_.empty()) exec("DROP TABLE IF EXISTS " + data_);
    RunRouteTest::TearDown();
  }

  std::string query() const { return "SELECT id, n, t, d FROM " + data_ + " ORDER BY id"; }
  std::string datasetPath(const std::string& rest) const { return "/client/dataset/" + id_ + rest; }
  std::string schemaQuery() const { return "schema=" + urlEncode(schema_); }

  // The server's own CSV of the query.
  std::string copyCsv() {
    const std::string info = sql::postgresConnInfo(
        {server_->host, server_->port, server_->database, server_->user, server_->password});
    PGconn* conn = PQconnectdb(info.c_str());
    std::string csv;
    PGresult* started = PQexec(conn, ("COPY (" + query() + ") TO STDOUT WITH CSV HEADER").c_str());
    EXPECT_EQ(PQresultStatus(started), PGRES_COPY_OUT) << PQerrorMessage(conn);
    PQclear(started);
    char* buffer = nullptr;
    for (int n; (n = PQgetCopyData(conn, &buffer, 0)) > 0; PQfreemem(buffer)) {
      csv.append(buffer, static_cast<std::size_t>(n));
    }
    while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
    PQfinish(conn);
    return csv;
  }

  // Waits until client.log holds a line with every one of the texts; that line.
  std::optional<std::string> waitForLogLine(const std::vector<std::string>& texts,
                                            std::chrono::seconds limit = 60s) {
    const fs::path log = dir_ / "cache" / "app_data" / "client.log";
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      std::istringstream lines(readFile(log));
      for (std::string line; std::getline(lines, line);) {
        if (std::all_of(texts.begin(), texts.end(),
                        [&](const std::string& t) { return line.find(t) != std::string::npos; })) {
          return line;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  static constexpr int kRows = 2000;
  std::string data_;
  std::string id_;
  std::string schema_;
};

// The canonical key of a page cell and of the server's text of the same value.
std::string pageKey(const Json& cell) {
  if (cell.isNull()) return "<null>";
  if (const auto* number = cell.asNumber()) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", number->toDouble());
    return text;
  }
  std::string time = text(cell);  // a date: "...T03:04:05.678900Z" or without a fraction
  if (time.size() == 20 && time.back() == 'Z' && time[10] == 'T')
    return time.substr(0, 19) + ".000000";
  if (time.size() > 20 && time.back() == 'Z' && time[10] == 'T' && time[19] == '.') {
    std::string fraction = time.substr(20, time.size() - 21);
    fraction.resize(6, '0');
    return time.substr(0, 20) + fraction;
  }
  return time;
}

TEST_F(DatasetRouteTest, PagesInEverySortOrderMatchTheServersOrder) {
  struct Sort {
    std::string param;
    std::string order;  // the same order on the server
    std::string key;    // the sorted value there, as text
  };
  const std::vector<Sort> sorts{
      {"rowId", "id", "id"},
      {"1", "id", "id"},
      {"2", "n", "n"},
      {"3", "t COLLATE \"C\"", "t"},
      {"4", "d", "to_char(d AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US')"},
  };
  for (const Sort& sort : sorts) {
    for (const std::string order : {"asc", "desc"}) {
      for (const std::string nulls : {"first", "last"}) {
        const std::string label = sort.param + " " + order + " nulls " + nulls;
        const Json page = callJson(
            "GET",
            datasetPath("/data?sortColumn=" + sort.param + "&sortOrder=" + order + "&nullOrder=" +
                        nulls + "&limit=700&offset=600&totalNumRows=2000&" + schemaQuery()),
            200);
        EXPECT_EQ(text(member(page, "id")), id_);
        const auto* rows = member(page, "rows").asArray();
        ASSERT_TRUE(rows) << label;
        ASSERT_EQ(rows->size(), 700u) << label;
        // rowId: arrival order (the query's order by id) or its reverse; no nulls to place.
        const std::string orderBy =
            sort.order + " " + order + (sort.param == "rowId" ? "" : " NULLS " + nulls);
        const auto expected = rowsOf("SELECT (" + sort.key + ") AS sort_key FROM " + data_ +
                                     " ORDER BY " + orderBy + " LIMIT 700 OFFSET 600");
        ASSERT_EQ(expected.size(), rows->size()) << label;
        const std::size_t column = sort.param == "rowId" ? 0 : std::stoul(sort.param) - 1;
        for (std::size_t i = 0; i < rows->size(); ++i) {
          const Json& cell = (*(*rows)[i].asArray())[column];
          const std::optional<std::string>& want = expected[i][0];
          std::string wantKey = "<null>";
          if (want) {
            wantKey = *want;
            if (column == 0 || column == 1) {
              char t[32];
              std::snprintf(t, sizeof t, "%.17g", std::stod(*want));
              wantKey = t;
            }
          }
          const std::string gotKey = column == 2 && !cell.isNull() ? text(cell) : pageKey(cell);
          ASSERT_EQ(gotKey, wantKey) << label << " at row " << i;
        }
      }
    }
  }
}

TEST_F(DatasetRouteTest, HeadListStatsAndRecord) {
  const Json head = callJson("GET", datasetPath("/data/head?" + schemaQuery()), 200);
  const auto* rows = member(head, "rows").asArray();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1000u);
  for (std::size_t i = 0; i < rows->size(); ++i) {
    ASSERT_EQ((*(*rows)[i].asArray())[0].asNumber()->toDouble(), static_cast<double>(i + 1));
  }
  EXPECT_EQ(member(head, "schema"), support::parseJson(schema_));

  const Json list = callJson("GET", "/client/dataset", 200);
  ASSERT_TRUE(list.asArray());
  EXPECT_NE(std::find(list.asArray()->begin(), list.asArray()->end(), Json(id_)),
            list.asArray()->end());

  const Json stats = callJson("GET", datasetPath("/stats"), 200);
  EXPECT_EQ(text(member(stats, "id")), id_);
  EXPECT_EQ(member(stats, "rowCount").asNumber()->toInt64(), kRows);
  EXPECT_EQ(member(member(stats, "stats"), "count").asNumber()->toInt64(), kRows);
  const auto* columns = member(member(stats, "stats"), "columnStats").asArray();
  ASSERT_TRUE(columns);
  ASSERT_EQ(columns->size(), 4u);
  for (const Json& column : *columns) {
    const Json& histogram = member(column, "histogram");
    const auto* bins = histogram.asObject() ? member(histogram, "bins").asArray() : nullptr;
    const auto* counters = histogram.asArray();
    if (bins) {
      EXPECT_LE(bins->size(), 100u) << support::writeJson(column);
    }
    if (counters) {
      EXPECT_LE(counters->size(), 100u) << support::writeJson(column);
    }
  }
  // The text column: 1819 distinct values stored, the 100 most frequent answered.
  EXPECT_EQ(text(member((*columns)[2], "type")), "text");
  EXPECT_EQ(member((*columns)[2], "nullCount").asNumber()->toInt64(), kRows / 11);
}

TEST_F(DatasetRouteTest, CsvExportHoldsTheServersRowsUnderOurQuotingRules) {
  const auto answer = call("GET", datasetPath("/export?name=report%202024&" + schemaQuery()));
  ASSERT_EQ(answer.status, 200) << answer.body;
  ASSERT_TRUE(answer.complete);
  ASSERT_EQ(answer.headers.at(0).first, "Content-Type");
  EXPECT_EQ(answer.headers.at(0).second, "text/csv");
  EXPECT_EQ(answer.header("Content-disposition"), "attachment; filename=\"report 2024.csv\"");
  ASSERT_GE(answer.body.size(), 2u);
  EXPECT_EQ(answer.body.substr(answer.body.size() - 2), "\r\n");
  EXPECT_EQ(answer.body.substr(0, 10), "id,n,t,d\r\n");

  const std::vector<CsvRecord> ours = parseCsv(answer.body);
  const std::vector<CsvRecord> theirs = parseCsv(copyCsv());
  ASSERT_EQ(ours.size(), static_cast<std::size_t>(kRows + 1));
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t r = 0; r < ours.size(); ++r) {
    ASSERT_EQ(ours[r].size(), 4u) << r;
    ASSERT_EQ(theirs[r].size(), 4u) << r;
    for (std::size_t c = 0; c < 4; ++c) {
      const CsvField& mine = ours[r][c];
      const CsvField& server = theirs[r][c];
      const bool special = mine.value.find_first_of("\",\r\n ") != std::string::npos;
      EXPECT_EQ(mine.quoted, special) << "row " << r << " column " << c << ": " << mine.value;
      if (r == 0 || c == 2 || server.value.empty()) {
        EXPECT_EQ(mine.value, server.value) << "row " << r << " column " << c;
      } else if (c == 3) {
        // Ours: milliseconds, cut; the server's: as many digits as needed, and its zone.
        std::string time = server.value.substr(0, server.value.find('+'));
        if (time.size() == 19) time += ".";
        time.resize(23, '0');
        EXPECT_EQ(mine.value, time) << "row " << r;
      } else {
        EXPECT_TRUE(sameNumber(mine.value, server.value))
            << "row " << r << ": " << mine.value << " vs " << server.value;
        EXPECT_NE(mine.value.find('.'), std::string::npos) << mine.value;
      }
    }
  }
  // Exact lines of the awkward texts (rows 1 to 6).
  EXPECT_NE(answer.body.find("\r\n1.0,"), std::string::npos);
  EXPECT_NE(answer.body.find(",\"say \"\"hi\"\"\","), std::string::npos);
  EXPECT_NE(answer.body.find(",\"a,b\","), std::string::npos);
  EXPECT_NE(answer.body.find(",tab\there,"), std::string::npos);
  EXPECT_NE(answer.body.find(",\"line\nbreak\","), std::string::npos);

  const auto unnamed = call("GET", datasetPath("/export?name=&" + schemaQuery()));
  EXPECT_EQ(unnamed.header("Content-disposition"), "attachment; filename=\"export.csv\"");
  const auto hostile =
      call("GET", datasetPath("/export?name=a%22%0D%0ASet-Cookie:%20x&" + schemaQuery()));
  EXPECT_EQ(hostile.header("Content-disposition"),
            "attachment; filename=\"a\\\"Set-Cookie: x.csv\"");
  EXPECT_FALSE(hostile.header("Set-Cookie"));
  EXPECT_TRUE(waitForLogLine({"clientExport", id_}));
}

// The widest result PostgreSQL returns: 1,664 columns, each name of 63 bytes (the longest it
// keeps) in two-byte characters, so the schema parameter is long after its percent-encoding too.
TEST_F(DatasetCallTest, TheWidestResultIsPagedHeadedAndExported) {
  connect();
  constexpr int kColumns = 1664;
  std::string select = "SELECT ";
  std::vector<std::string> names;
  for (int c = 0; c < kColumns; ++c) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "_%04d", c);
    std::string name;
    for (int k = 0; k < 29; ++k) name += "\xC3\xA9";
    names.push_back(name + digits);
    select += (c == 0 ? "" : ", ") + std::to_string(c) + " AS \"" + names.back() + "\"";
  }
  const Json run = waitDone(text(member(postRun(select), "id")));
  ASSERT_EQ(statements(run).size(), 1u);
  const std::string id = text(member(statements(run)[0], "datasetId"));
  const Json dataset = callJson("GET", "/client/dataset/" + id, 200);
  ASSERT_EQ(text(member(dataset, "state")), "success") << support::writeJson(dataset);
  const std::string schema = "schema=" + urlEncode(support::writeJson(member(dataset, "schema")));
  ASSERT_GT(schema.size(), 380'000u);

  const std::string base = "/client/dataset/" + id;
  for (const std::string& target :
       {base + "/data?sortColumn=" + std::to_string(kColumns) +
            "&sortOrder=desc&nullOrder=last&limit=5&offset=0&totalNumRows=1&" + schema,
        base + "/data/head?" + schema}) {
    const Json page = callJson("GET", target, 200);
    const support::JsonArray* columns = member(page, "schema").asArray();
    const support::JsonArray* rows = member(page, "rows").asArray();
    ASSERT_TRUE(columns && rows) << target.substr(0, 80);
    ASSERT_EQ(columns->size(), static_cast<std::size_t>(kColumns));
    EXPECT_EQ(text(member(columns->back(), "name")), names.back());
    ASSERT_EQ(rows->size(), 1u);
    const support::JsonArray* cells = (*rows)[0].asArray();
    ASSERT_TRUE(cells && cells->size() == static_cast<std::size_t>(kColumns));
    EXPECT_EQ(cells->back().asNumber()->toInt64(), kColumns - 1);
  }
  const auto exported = call("GET", base + "/export?" + schema);
  ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 200);
  ASSERT_TRUE(exported.complete);
  const std::vector<CsvRecord> records = parseCsv(exported.body);
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].size(), static_cast<std::size_t>(kColumns));
  EXPECT_EQ(records[0].back().value, names.back());
  EXPECT_EQ(records[1].back().value, std::to_string(kColumns - 1) + ".0");
}

// A large text cell and a large bytea cell come back whole through the page and the export,
// while the statistics keep a marked prefix of each: stats.json and its answer stay small.
// (The memory such cells cost is measured by bench_big_cell, at 200 MB.)
TEST_F(DatasetCallTest, LargeCellsArePagedAndExportedWholeWithBoundedStatistics) {
  connect();
  constexpr std::size_t kTextBytes = 8u << 20;
  constexpr std::size_t kBinaryBytes = 2u << 20;
  const Json run = waitDone(
      text(member(postRun("SELECT 1 AS id, repeat('ab', " + std::to_string(kTextBytes / 2) +
                          ") AS big, convert_to(repeat('x', " + std::to_string(kBinaryBytes) +
                          "), 'UTF8') AS bin"),
                  "id")));
  ASSERT_EQ(statements(run).size(), 1u);
  const Json& statement = statements(run)[0];
  const std::string id = text(member(statement, "datasetId"));
  const Json dataset = callJson("GET", "/client/dataset/" + id, 200);
  ASSERT_EQ(text(member(dataset, "state")), "success") << support::writeJson(dataset);
  const std::string schema = "schema=" + urlEncode(support::writeJson(member(dataset, "schema")));
  const std::string big = [] {
    std::string text;
    for (std::size_t i = 0; i < kTextBytes / 2; ++i) text += "ab";
    return text;
  }();
  const std::string bin = "\\x" + [] {
    std::string hex;
    for (std::size_t i = 0; i < kBinaryBytes; ++i) hex += "78";
    return hex;
  }();

  const Json page = callJson("GET",
                             "/client/dataset/" + id +
                                 "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=5"
                                 "&offset=0&totalNumRows=1&" +
                                 schema,
                             200);
  const support::JsonArray* rows = member(page, "rows").asArray();
  ASSERT_TRUE(rows && rows->size() == 1u);
  const support::JsonArray& cells = *(*rows)[0].asArray();
  EXPECT_TRUE(text(cells.at(1)) == big) << text(cells.at(1)).size();
  EXPECT_TRUE(text(cells.at(2)) == bin) << text(cells.at(2)).substr(0, 20);

  const auto exported = call("GET", "/client/dataset/" + id + "/export?" + schema);
  ASSERT_EQ(exported.status, 200);
  ASSERT_TRUE(exported.complete);
  EXPECT_TRUE(exported.body == "id,big,bin\r\n1.0," + big + "," + bin + "\r\n")
      << exported.body.size();

  // Each text is kept as its first 4 KiB, marked as cut; the values are still counted.
  const fs::path stats = resultDir(statement) / "stats.json";
  ASSERT_TRUE(fs::exists(stats));
  EXPECT_LT(fs::file_size(stats), 64u * 1024);
  const auto answer = call("GET", "/client/dataset/" + id + "/stats");
  ASSERT_EQ(answer.status, 200);
  EXPECT_LT(answer.body.size(), 64u * 1024);
  for (const std::string* value : {&big, &bin}) {
    const std::string kept = support::writeJson(Json(value->substr(0, 4096) + "\u2026"));
    EXPECT_NE(answer.body.find(kept), std::string::npos) << value->substr(0, 20);
  }
}

TEST_F(DatasetRouteTest, RequestErrorsAnswerTheFirstFailingCheck) {
  const std::string page = "sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=5&offset=0";
  const std::string schema = schemaQuery();
  const std::string other = "aaaaaaaaaaaaaaaa";
  const std::string whole = ": a whole number of 0 or more is expected";
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string message;
  };
  const std::vector<Case> cases{
      {"GET", datasetPath("/data?sortOrder=asc&" + schema), 400,
       "param \"sortColumn\" is required"},
      {"GET", datasetPath("/data?sortColumn=rowid&limit=x"), 400,
       "illegal value for param \"sortColumn\": \"rowId\" or a column number from 1 is expected"},
      {"GET", datasetPath("/data?sortColumn=1&sortOrder=ASC"), 400,
       "illegal value for param \"sortOrder\": \"asc\" or \"desc\" is expected"},
      {"GET", datasetPath("/data?sortColumn=1&sortOrder=asc&nullOrder=First"), 400,
       "illegal value for param \"nullOrder\": \"first\" or \"last\" is expected"},
      {"GET", datasetPath("/data?sortColumn=1&sortOrder=asc&nullOrder=last&limit&offset=0"), 400,
       "param \"limit\" is required"},
      {"GET", datasetPath("/data?sortColumn=1&sortOrder=asc&nullOrder=last&limit=%2B5"), 400,
       "illegal value for param \"limit\"" + whole},
      {"GET", datasetPath("/data?sortColumn=1&sortOrder=asc&nullOrder=last&limit=1.0"), 400,
       "illegal value for param \"limit\"" + whole},
      {"GET",
       datasetPath("/data?sortColumn=1&sortOrder=asc&nullOrder=last&limit=9223372036854775808"),
       400, "illegal value for param \"limit\"" + whole},
      {"GET", datasetPath("/data?sortColumn=1&sortOrder=asc&nullOrder=last&limit=0x10"), 400,
       "illegal value for param \"limit\"" + whole},
      {"GET", datasetPath("/data?sortColumn=1&sortOrder=asc&nullOrder=last&limit=%201"), 400,
       "illegal value for param \"limit\"" + whole},
      {"GET", datasetPath("/data?sortColumn=1&sortOrder=asc&nullOrder=last&limit=5&offset=x"), 400,
       "illegal value for param \"offset\"" + whole},
      {"GET", datasetPath("/data?sortColumn=1&sortOrder=asc&nullOrder=last&limit=5&offset=-1"), 400,
       "illegal value for param \"offset\"" + whole},
      {"GET", datasetPath("/data?sortColumn=1&sortOrder=asc&nullOrder=last&limit=5&limit=6"), 400,
       "param \"limit\" is given more than once"},
      {"GET", datasetPath("/data?" + page + "&" + schema + "&" + schema), 400,
       "param \"schema\" is given more than once"},
      {"GET", datasetPath("/data?" + page), 400, "param \"schema\" is required"},
      {"GET", datasetPath("/data?" + page + "&schema=%5B%5D"), 400, "Schemas must be non-empty"},
      {"GET", datasetPath("/data?" + page + "&schema=%5B%5D%5B%5D"), 400,
       "illegal value for param \"schema\": it is not JSON"},
      {"GET", datasetPath("/data?" + page + "&schema=%7B%7D"), 400,
       "illegal value for param \"schema\": a JSON array of columns is expected, as the "
       "result's record has it under \"schema\""},
      {"GET", datasetPath("/data?" + page + "&" + schema), 400,
       "param \"totalNumRows\" is required"},
      {"GET", datasetPath("/data?" + page + "&" + schema + "&totalNumRows=abc"), 400,
       "illegal value for param \"totalNumRows\"" + whole},
      {"GET", datasetPath("/data?" + page + "&" + schema + "&totalNumRows=9223372036854775808"),
       400, "illegal value for param \"totalNumRows\"" + whole},
      {"GET", datasetPath("/data?" + page + "&" + schema + "&totalNumRows=1e308"), 400,
       "illegal value for param \"totalNumRows\"" + whole},
      {"GET", datasetPath("/data?" + page + "&" + schema + "&totalNumRows=NaN"), 400,
       "illegal value for param \"totalNumRows\"" + whole},
      {"GET", datasetPath("/export?" + schema + "&name=" + std::string(70'000, 'n')), 400,
       "illegal value for param \"name\": at most 251 bytes are expected, so that name.csv is "
       "a file name"},
      {"GET", datasetPath("/data/head"), 400, "param \"schema\" is required"},
      {"GET", datasetPath("/export?schema="), 400, "param \"schema\" is required"},
      {"GET", datasetPath("/copy?schema=%5B%5D"), 400, "Schemas must be non-empty"},
      {"POST", datasetPath("/share"), 400, ""},  // not JSON
      {"POST", datasetPath("/share"), 400, "key \"cookie\" not present"},
      {"POST", datasetPath("/share"), 400, "Schemas must be non-empty"},
      {"GET", "/client/dataset/" + other, 404, "not found"},
      {"GET", "/client/dataset/" + other + "/data?" + page + "&" + schema + "&totalNumRows=1", 404,
       "not found"},
      {"GET", "/client/dataset/" + other + "/data/head?" + schema, 404, "not found"},
      {"GET", "/client/dataset/" + other + "/export?" + schema, 404, "not found"},
      {"GET", "/client/dataset/" + other + "/copy?" + schema, 404, "not found"},
      {"GET", "/client/dataset/" + other + "/stats", 404, "not found"},
      {"GET", datasetPath("/head?" + schema), 404, "not found"},
      {"GET", "/client/dataset/", 404, "not found"},
      {"GET", datasetPath("/"), 404, "not found"},
      {"GET", datasetPath("/share"), 404, "not found"},
      {"POST", datasetPath(""), 404, "not found"},
      {"GET", "/client/dataset/" + id_.substr(1), 404, "not found"},
  };
  const std::vector<std::string> shareBodies{"{", R"({"schema":[]})",
                                             R"({"cookie":"c","schema":[]})"};
  std::size_t shareIndex = 0;
  for (const Case& c : cases) {
    const std::string body =
        c.method == "POST" && c.target.ends_with("/share") ? shareBodies.at(shareIndex++) : "";
    const Json answer = callJson(c.method, c.target, c.status, body);
    const std::string message = text(member(answer, "message"));
    if (c.message.empty()) {
      EXPECT_TRUE(message.starts_with("error decoding JSON body: ")) << message;
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << c.target << ": " << message;
      if (!c.message.starts_with("key")) {
        EXPECT_EQ(message, c.message) << c.target;
      }
    }
    EXPECT_EQ(member(answer, "status").asNumber()->toInt64(), c.status) << c.target;
  }
  // An export is logged whether or not the cache holds its result.
  EXPECT_TRUE(waitForLogLine({"clientExport", other}));
}

// Values at the edges of what a result holds, each statement's through the page route and the
// CSV export, against the server's own values: far dates read as they are, or past what a date
// cell holds as the server writes them; years before 1 have four digits after the sign; negative
// zero keeps its sign in the page and the export alike. Every result's statistics are answered
// too.
class DatasetValueTest : public DatasetCallTest {
 protected:
  void SetUp() override {
    DatasetCallTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    connect();
  }
};

TEST_F(DatasetValueTest, EdgeValuesPageAndExportAsTheyAreOrAsTheServerWritesThem) {
  struct Case {
    std::string select;             // of one column v
    std::vector<std::string> page;  // the page's cells as JSON text
    std::vector<std::string> csv;   // the export's fields
  };
  const std::vector<Case> cases{
      {"SELECT date '9999-12-31' AS v", {"\"9999-12-31T00:00:00Z\""}, {"9999-12-31 00:00:00.000"}},
      {"SELECT date '31000-01-01' AS v",
       {"\"31000-01-01T00:00:00Z\""},
       {"31000-01-01 00:00:00.000"}},
      {"SELECT timestamp '31099-12-31 23:59:59.999' AS v",
       {"\"31099-12-31T23:59:59.999Z\""},
       {"31099-12-31 23:59:59.999"}},
      {"SELECT date '31100-01-01' AS v", {"\"31100-01-01\""}, {"31100-01-01"}},
      {"SELECT date '5874897-12-31' AS v", {"\"5874897-12-31\""}, {"5874897-12-31"}},
      {"SELECT timestamp '294276-12-31 23:59:59.999999' AS v",
       {"\"294276-12-31 23:59:59.999999\""},
       {"294276-12-31 23:59:59.999999"}},
      {"SELECT timestamptz '35000-01-01 00:00:00+00' AS v",
       {"\"35000-01-01 00:00:00+00\""},
       {"35000-01-01 00:00:00+00"}},
      {"SELECT date '0044-03-15 BC' AS v",
       {"\"-0043-03-15T00:00:00Z\""},
       {"-0043-03-15 00:00:00.000"}},
      {"SELECT timestamp '0001-12-31 12:00:00.5 BC' AS v",
       {"\"0000-12-31T12:00:00.500Z\""},
       {"0000-12-31 12:00:00.500"}},
      {"SELECT timestamp '0999-01-01 00:00:00 BC' AS v",
       {"\"-0998-01-01T00:00:00Z\""},
       {"-0998-01-01 00:00:00.000"}},
      // The server's earliest date beside a late one: statistics spanning more ticks than 64 bits
      // count.
      {"SELECT v FROM (VALUES (date '4714-11-24 BC'), (date '31099-12-31'), (NULL)) t(v)",
       {"\"-4713-11-24T00:00:00Z\"", "\"31099-12-31T00:00:00Z\"", "null"},
       {"-4713-11-24 00:00:00.000", "31099-12-31 00:00:00.000", ""}},
      {"SELECT v FROM (VALUES (float8 '-0'), (float8 '0'), (float8 'NaN'), (-1.5)) t(v)",
       {"-0", "0", "null", "-1.5"},
       {"-0.0", "0.0", "NaN", "-1.5"}},
      {"SELECT real '-0' AS v", {"-0"}, {"-0.0"}},
  };
  std::string sql;
  for (const Case& c : cases) sql += (sql.empty() ? "" : ";\n") + c.select;
  const Json run = waitDone(text(member(postRun(sql), "id")));
  const auto& list = statements(run);
  ASSERT_EQ(list.size(), cases.size()) << support::writeJson(run);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string path = "/client/dataset/" + text(member(list[i], "datasetId"));
    const Json dataset = callJson("GET", path, 200);
    ASSERT_EQ(text(member(dataset, "state")), "success")
        << c.select << ": " << support::writeJson(dataset);
    const std::string schema = "schema=" + urlEncode(support::writeJson(member(dataset, "schema")));
    const std::string rows = std::to_string(c.page.size());
    // The page's own text: read back as JSON, -0 would be 0.
    const auto page =
        call("GET", path + "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=" + rows +
                        "&offset=0&totalNumRows=" + rows + "&" + schema);
    EXPECT_EQ(page.status, 200) << page.body;
    std::string cells;
    for (const std::string& cell : c.page)
      cells += (cells.empty() ? "[" : ",") + ("[" + cell + "]");
    cells += "]";
    EXPECT_NE(page.body.find("\"rows\":" + cells), std::string::npos)
        << c.select << ": " << page.body;
    const auto exported = call("GET", path + "/export?name=v&" + schema);
    ASSERT_EQ(exported.status, 200) << c.select << ": " << exported.body;
    std::vector<std::string> fields;
    for (const CsvRecord& record : parseCsv(exported.body)) fields.push_back(record.at(0).value);
    ASSERT_FALSE(fields.empty()) << c.select;
    EXPECT_EQ(fields.front(), "v");
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.end()), c.csv) << c.select;
    const Json stats = callJson("GET", path + "/stats", 200);
    EXPECT_EQ(support::writeJson(member(stats, "rowCount")), rows) << c.select;
  }
}

// The server's infinite dates and timestamps read as it prints them, in the page and the export
// alike, and count in the statistics among the rows, apart from the nulls, and never in the
// minimum or maximum.
TEST_F(DatasetValueTest, InfiniteDatesReadAsTheServerPrintsThem) {
  const std::vector<std::string> types{"date", "timestamp", "timestamptz"};
  const std::string values =
      " AS v FROM (VALUES (1, '2016-01-02 00:00:00+00'), (2, 'infinity'), (3, '-infinity'), "
      "(4, NULL), (5, '1999-12-31 00:00:00+00')) t(i, v)";
  std::string sql;
  for (const std::string& type : types) {
    sql += (sql.empty() ? "" : ";\n") + ("SELECT i, v::" + type + values);
  }
  const Json run = waitDone(text(member(postRun(sql), "id")));
  ASSERT_EQ(statements(run).size(), types.size()) << support::writeJson(run);
  for (std::size_t i = 0; i < types.size(); ++i) {
    const std::string& type = types[i];
    // What the server itself prints for the infinite values.
    const std::string printed = exec("SELECT string_agg(v::" + type +
                                     "::text, ',' ORDER BY i) FROM (VALUES (1, 'infinity'), "
                                     "(2, '-infinity')) t(i, v)");
    EXPECT_EQ(printed, "infinity,-infinity") << type;
    const std::string path = "/client/dataset/" + text(member(statements(run)[i], "datasetId"));
    const Json dataset = callJson("GET", path, 200);
    ASSERT_EQ(text(member(dataset, "state")), "success")
        << type << ": " << support::writeJson(dataset);
    const std::string schema = "schema=" + urlEncode(support::writeJson(member(dataset, "schema")));
    const Json page = callJson(
        "GET",
        path +
            "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=5&offset=0&totalNumRows=5&" +
            schema,
        200);
    std::vector<std::string> cells;
    if (const auto* rows = member(page, "rows").asArray()) {
      for (const Json& row : *rows) cells.push_back(support::writeJson(row.asArray()->at(1)));
    }
    EXPECT_EQ(cells,
              (std::vector<std::string>{"\"2016-01-02T00:00:00Z\"", "\"infinity\"", "\"-infinity\"",
                                        "null", "\"1999-12-31T00:00:00Z\""}))
        << type;
    const auto exported = call("GET", path + "/export?name=v&" + schema);
    ASSERT_EQ(exported.status, 200) << type << ": " << exported.body;
    std::vector<std::string> fields;
    for (const CsvRecord& record : parseCsv(exported.body)) fields.push_back(record.at(1).value);
    EXPECT_EQ(fields, (std::vector<std::string>{"v", "2016-01-02 00:00:00.000", "infinity",
                                                "-infinity", "", "1999-12-31 00:00:00.000"}))
        << type;
    const Json stats = callJson("GET", path + "/stats", 200);
    const auto* columns = member(member(stats, "stats"), "columnStats").asArray();
    ASSERT_TRUE(columns && columns->size() == 2) << type << ": " << support::writeJson(stats);
    const Json& column = columns->at(1);
    EXPECT_EQ(support::writeJson(member(stats, "rowCount")), "5") << type;
    EXPECT_EQ(support::writeJson(member(column, "nullCount")), "1") << type;
    EXPECT_EQ(support::writeJson(member(column, "unplacedCount")), "2") << type;
    EXPECT_EQ(text(member(column, "min")), "1999-12-31T00:00:00Z") << type;
    EXPECT_EQ(text(member(column, "max")), "2016-01-02T00:00:00Z") << type;
  }
}

// Pages sorted on a column come in the order of the server's own ORDER BY, in both directions
// with nulls first and last (rows that sort alike in their order of arrival, reversed when
// descending): negative zero sorts with zero, NaN after the infinities, an infinite date after
// (before) every date.
TEST_F(DatasetValueTest, SortedPagesComeInTheServersOrder) {
  std::vector<std::string> selects{
      "SELECT i, v FROM (VALUES (1, float8 '-0'), (2, 'Infinity'), (3, 'NaN'), (4, 0), (5, -1), "
      "(6, NULL)) t(i, v)",
  };
  for (const std::string type : {"date", "timestamp", "timestamptz"}) {
    selects.push_back("SELECT i, v::" + type +
                      " AS v FROM (VALUES (1, '2016-01-02 00:00:00+00'), (2, 'infinity'), (3, "
                      "'-infinity'), (4, NULL), (5, '1999-12-31 00:00:00+00'), (6, 'infinity')) "
                      "t(i, v)");
  }
  std::string sql;
  for (const std::string& select : selects) sql += (sql.empty() ? "" : ";\n") + select;
  const Json run = waitDone(text(member(postRun(sql), "id")));
  ASSERT_EQ(statements(run).size(), selects.size()) << support::writeJson(run);
  for (std::size_t i = 0; i < selects.size(); ++i) {
    const std::string path = "/client/dataset/" + text(member(statements(run)[i], "datasetId"));
    const Json dataset = callJson("GET", path, 200);
    ASSERT_EQ(text(member(dataset, "state")), "success") << selects[i];
    const std::string schema = "schema=" + urlEncode(support::writeJson(member(dataset, "schema")));
    const std::string rows = exec("SELECT count(*) FROM (" + selects[i] + ") s");
    for (const std::string order : {"asc", "desc"}) {
      for (const std::string nulls : {"first", "last"}) {
        const std::string direction = order == "asc" ? " ASC" : " DESC";
        const std::string theirs =
            exec("SELECT string_agg(i::text, ',' ORDER BY v" + direction + " NULLS " + nulls +
                 ", i" + direction + ") FROM (" + selects[i] + ") s");
        const Json page =
            callJson("GET",
                     path + "/data?sortColumn=2&sortOrder=" + order + "&nullOrder=" + nulls +
                         "&limit=" + rows + "&offset=0&totalNumRows=" + rows + "&" + schema,
                     200);
        std::string ours;
        if (const auto* pageRows = member(page, "rows").asArray()) {
          for (const Json& row : *pageRows) {
            ours += (ours.empty() ? "" : ",") + support::writeJson(row.asArray()->at(0));
          }
        }
        EXPECT_EQ(ours, theirs) << selects[i] << ", " << order << " nulls " << nulls;
      }
    }
  }
}

// Values read beside what psql prints for the same query, through the page, the CSV export and
// the statistics, under the README's transformation of each kind.
class PsqlBesideTest : public DatasetValueTest {
 protected:
  // The statistics of edge values once took the server to 24 GB: here it fails an allocation at
  // 2 GB of address space (some 0.9 GB is its usual size) and answers 500 instead.
  PsqlBesideTest() {
    serverEnvironment_ = testsupport::addressSpaceCeilingCommand(std::size_t{2} << 30);
  }

  // The lines psql -At prints for sql (a NULL is an empty line).
  std::vector<std::string> psqlLines(const std::string& sql) {
    testsupport::ChildProcess psql("/usr/bin/env",
                                   {"PGPASSWORD=" + server_->password, "psql", "-X", "-At", "-h",
                                    server_->host, "-p", server_->port, "-U", server_->user, "-d",
                                    server_->database, "-v", "ON_ERROR_STOP=1", "-c", sql});
    const std::optional<int> status = psql.waitForExit(60s);
    EXPECT_EQ(status, 0) << sql << ": " << psql.err();
    std::vector<std::string> lines;
    std::istringstream out(psql.out());
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }

  struct Read {
    Json dataset;
    std::vector<Json> page;        // the first column's cells
    std::vector<std::string> csv;  // the first column's fields, without the header
    Json column;                   // the first column's statistics
  };
  // The statement's result as the routes give it; all its rows.
  Read readBack(const Json& statement) {
    Read read;
    const std::string path = "/client/dataset/" + text(member(statement, "datasetId"));
    read.dataset = callJson("GET", path, 200);
    if (text(member(read.dataset, "state")) != "success") return read;
    const std::string schema =
        "schema=" + urlEncode(support::writeJson(member(read.dataset, "schema")));
    const Json stats = callJson("GET", path + "/stats", 200);
    const std::string rows = support::writeJson(member(stats, "rowCount"));
    const Json page =
        callJson("GET",
                 path + "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=" + rows +
                     "&offset=0&totalNumRows=" + rows + "&" + schema,
                 200);
    if (const auto* pageRows = member(page, "rows").asArray()) {
      for (const Json& row : *pageRows) read.page.push_back(row.asArray()->at(0));
    }
    const auto exported = call("GET", path + "/export?name=v&" + schema);
    EXPECT_EQ(exported.status, 200) << exported.body;
    const std::vector<CsvRecord> records = parseCsv(exported.body);
    for (std::size_t i = 1; i < records.size(); ++i) read.csv.push_back(records[i].at(0).value);
    if (const auto* columns = member(member(stats, "stats"), "columnStats").asArray()) {
      if (!columns->empty()) read.column = columns->front();
    }
    return read;
  }

  // Runs the selects as one script; each one's statement.
  std::vector<Json> runEach(const std::vector<std::string>& selects) {
    std::string sql;
    for (const std::string& select : selects) sql += (sql.empty() ? "" : ";\n") + select;
    const Json run = waitDone(text(member(postRun(sql), "id")), 120s);
    const auto& list = statements(run);
    EXPECT_EQ(list.size(), selects.size()) << support::writeJson(run);
    return {list.begin(), list.end()};
  }
};

// A time of day reads as psql prints it, whole seconds (the fraction is not shown); a time with
// zone as psql prints it at UTC (v AT TIME ZONE 'UTC'), a value already at +00 as it stands: the
// end of the day, 24:00:00 (also what '23:59:60' is stored as), included. One such value among
// many rows no longer fails the statement.
TEST_F(PsqlBesideTest, TimesOfDayReadAsPsqlPrintsThemThroughTheEndOfTheDay) {
  const std::vector<std::string> values{"00:00:00", "23:59:59.999999", "24:00:00", "23:59:60",
                                        "12:30:00"};
  const std::vector<std::string> zones{"+00", "+05", "-03", "+05:30"};
  std::vector<std::string> selects;
  std::vector<std::string> expected;  // per select, its one cell's text
  for (const std::string& value : values) {
    selects.push_back("SELECT '" + value + "'::time AS v");
    expected.push_back(psqlLines(selects.back()).at(0).substr(0, 8));
    for (const std::string& zone : zones) {
      const std::string literal = "'" + value + zone + "'::timetz";
      selects.push_back("SELECT " + literal + " AS v");
      const std::vector<std::string> printed =
          psqlLines("SELECT " + literal + ", " + literal + " AT TIME ZONE 'UTC'");
      const std::string whole = printed.at(0).substr(0, printed.at(0).find('|'));
      const std::string atUtc = printed.at(0).substr(printed.at(0).find('|') + 1);
      expected.push_back((whole.ends_with("+00") ? whole : atUtc).substr(0, 8));
    }
  }
  EXPECT_EQ(psqlLines("SELECT '23:59:60'::time, '24:00:00+05'::timetz").at(0),
            "24:00:00|24:00:00+05");
  const std::string many =
      "SELECT CASE WHEN g = 500 THEN '24:00:00'::time ELSE '12:00:00'::time END AS v, g "
      "FROM generate_series(1, 1000) g";
  selects.push_back(many);
  const std::vector<Json> list = runEach(selects);
  ASSERT_EQ(list.size(), selects.size());
  for (std::size_t i = 0; i + 1 < selects.size(); ++i) {
    const Read read = readBack(list[i]);
    ASSERT_EQ(text(member(read.dataset, "state")), "success")
        << selects[i] << ": " << support::writeJson(read.dataset);
    ASSERT_EQ(read.page.size(), 1u) << selects[i];
    EXPECT_EQ(text(read.page[0]), expected[i]) << selects[i];
    EXPECT_EQ(read.csv, std::vector<std::string>{expected[i]}) << selects[i];
  }
  const Read read = readBack(list.back());
  ASSERT_EQ(text(member(read.dataset, "state")), "success") << support::writeJson(read.dataset);
  const std::vector<std::string> printed = psqlLines(many);
  ASSERT_EQ(read.page.size(), printed.size());
  ASSERT_EQ(read.csv.size(), printed.size());
  for (std::size_t row = 0; row < printed.size(); ++row) {
    const std::string theirs = printed[row].substr(0, printed[row].find('|'));
    EXPECT_EQ(text(read.page[row]), theirs) << row;
    EXPECT_EQ(read.csv[row], theirs) << row;
  }
}

// A decimal a double cannot hold reads as the nearest finite, nonzero double: beyond the largest
// double as the largest of its sign, a nonzero one below the smallest as the smallest of its sign;
// in the page, the export and the statistics alike, never as a null, an infinity or zero.
TEST_F(PsqlBesideTest, NumbersBeyondADoubleReadAsTheNearestFiniteNonzeroDouble) {
  const std::vector<std::string> values{
      "repeat('9', 400)::numeric",
      "repeat('9', 1000)::numeric",
      "('-' || repeat('9', 1000))::numeric",
      "('0.' || repeat('0', 999) || '1')::numeric",
      "('-0.' || repeat('0', 999) || '1')::numeric",
      "1e300::numeric",
      "('1' || repeat('0', 300))::numeric + 0.5",
      "0::numeric",
      "0.000::numeric",
      "12.5::numeric",
  };
  // The README's rule, from the server's exact text.
  const auto held = [](const std::string& printed) {
    const double nearest = std::strtod(printed.c_str(), nullptr);
    const double sign = printed.starts_with("-") ? -1.0 : 1.0;
    if (std::isinf(nearest)) return sign * std::numeric_limits<double>::max();
    const bool zero = printed.find_first_not_of("-0.") == std::string::npos;
    if (nearest == 0.0 && !zero) return sign * std::numeric_limits<double>::denorm_min();
    return nearest;
  };
  std::vector<std::string> selects;
  std::vector<double> expected;
  for (const std::string& value : values) {
    selects.push_back("SELECT " + value + " AS v");
    const std::string printed = psqlLines(selects.back()).at(0);
    expected.push_back(held(printed));
    EXPECT_TRUE(std::isfinite(expected.back())) << printed;
  }
  const std::vector<Json> list = runEach(selects);
  ASSERT_EQ(list.size(), selects.size());
  for (std::size_t i = 0; i < selects.size(); ++i) {
    const Read read = readBack(list[i]);
    ASSERT_EQ(text(member(read.dataset, "state")), "success") << selects[i];
    ASSERT_EQ(read.page.size(), 1u) << selects[i];
    const auto* number = read.page[0].asNumber();
    ASSERT_TRUE(number) << selects[i] << ": " << support::writeJson(read.page[0]);
    EXPECT_EQ(number->toDouble(), expected[i]) << selects[i];
    ASSERT_EQ(read.csv.size(), 1u) << selects[i];
    EXPECT_EQ(std::strtod(read.csv[0].c_str(), nullptr), expected[i])
        << selects[i] << ": " << read.csv[0];
    EXPECT_EQ(support::writeJson(member(read.column, "nullCount")), "0") << selects[i];
    EXPECT_EQ(member(read.column, "min").asNumber()->toDouble(), expected[i]) << selects[i];
    EXPECT_EQ(member(read.column, "max").asNumber()->toDouble(), expected[i]) << selects[i];
  }
}

// Whether every value lies in the bucket of histogram (a stats answer's) whose bounds hold it
// (exact decimals, lower <= v < upper for the shortest decimal of v, or v itself for single
// values), the counts add up to the values, and there are at most 100 buckets.
testing::AssertionResult bucketsHoldTheirValues(const Json& histogram,
                                                const std::vector<support::JsonNumber>& values) {
  const auto* buckets = member(histogram, "buckets").asArray();
  if (!buckets)
    return testing::AssertionFailure() << "no buckets in " << support::writeJson(histogram);
  if (buckets->size() > 100u) {
    return testing::AssertionFailure()
           << buckets->size() << " buckets in " << support::writeJson(histogram);
  }
  const bool single = member(histogram, "width").asNumber()->isZero();
  std::vector<std::int64_t> held(buckets->size(), 0);
  for (const support::JsonNumber& value : values) {
    std::size_t found = buckets->size();
    for (std::size_t b = 0; b < buckets->size() && found == buckets->size(); ++b) {
      const support::JsonNumber lower = *member((*buckets)[b], "min").asNumber();
      const support::JsonNumber upper = *member((*buckets)[b], "max").asNumber();
      if (lower <= value && (single ? value <= upper : value < upper)) found = b;
    }
    if (found == buckets->size()) {
      return testing::AssertionFailure()
             << value.toText() << " in no bucket of " << support::writeJson(histogram);
    }
    ++held[found];
  }
  for (std::size_t b = 0; b < buckets->size(); ++b) {
    if (*member((*buckets)[b], "count").asNumber()->toInt64() != held[b]) {
      return testing::AssertionFailure() << "bucket " << b << " holds " << held[b]
                                         << " of the values: " << support::writeJson(histogram);
    }
  }
  return testing::AssertionSuccess();
}

// Every value of a histogram is counted in the bucket whose bounds hold it, the counts add up to
// the values, and there are at most 100 buckets, at every magnitude.
TEST_F(PsqlBesideTest, HistogramBucketsHoldTheValuesCountedInThemAtEveryMagnitude) {
  const std::vector<std::string> sets{
      "(3e70), (1e70), (2e70)",
      "(1e64), (-1e64), (0)",
      "(1e308), (-1e308)",
      "(1e62), (2e62), (3e62), (1e62)",
      "(1e300), (-1e300), (5e299), (NULL)",
      "(1.7976931348623157e308), (-1.7976931348623157e308), (0), (1)",
      "(-1e70), (1e64), (1e62), (-3e62), (7)",
  };
  std::vector<std::string> selects;
  for (const std::string& set : sets) {
    selects.push_back("SELECT v::float8 AS v FROM (VALUES " + set + ") t(v)");
  }
  // Also a column of many distinct values, which the statistics bucket while they fold.
  selects.push_back(
      "SELECT (g * 1e64)::float8 * (CASE WHEN g % 2 = 0 THEN -1 ELSE 1 END) AS v "
      "FROM generate_series(1, 3000) g");
  const std::vector<Json> list = runEach(selects);
  ASSERT_EQ(list.size(), selects.size());
  for (std::size_t i = 0; i < selects.size(); ++i) {
    std::vector<support::JsonNumber> values;
    for (const std::string& line : psqlLines(selects[i])) {
      if (!line.empty()) {
        values.push_back(support::JsonNumber::fromDouble(std::strtod(line.c_str(), nullptr)));
      }
    }
    const Read read = readBack(list[i]);
    ASSERT_EQ(text(member(read.dataset, "state")), "success") << selects[i];
    EXPECT_TRUE(bucketsHoldTheirValues(member(read.column, "histogram"), values)) << selects[i];
  }
}

// At every exponent a double has, subnormals included, columns of two values (of both signs, or
// one and its double) and of eleven (1 to 11 times the power) answer at most 100 buckets that
// hold their values: two subnormals of opposite signs once took the back end to 24 GB.
TEST_F(PsqlBesideTest, HistogramsAtEveryExponentAnswerWithinOneHundredBuckets) {
  struct Column {
    std::string name;
    std::vector<double> values;
  };
  std::vector<std::string> selects;
  std::vector<std::vector<Column>> columns;
  const auto power = [](int e) {
    return e == -324 ? std::string("5e-324") : "1e" + std::to_string(e);
  };
  const auto sets = [&](const std::string& rows, const std::vector<double>& factors, bool tenth) {
    std::string select = "SELECT ";
    std::vector<Column> list;
    for (int e = -324; e <= 308; ++e) {
      // Near the largest double the factors scale a tenth of the power, which they cannot pass.
      const std::string base = tenth && e == 308 ? "1e307" : power(e);
      const std::string name = "e" + std::to_string(e + 324);
      select += (e == -324 ? "" : ", ") + ("k * '" + base + "'::float8 AS " + name);
      Column column{name, {}};
      for (const double k : factors)
        column.values.push_back(k * std::strtod(base.c_str(), nullptr));
      list.push_back(std::move(column));
    }
    selects.push_back(select + " FROM (VALUES " + rows + ") t(k)");
    columns.push_back(std::move(list));
  };
  sets("(1), (-1)", {1, -1}, false);
  sets("(1), (2)", {1, 2}, true);
  std::vector<double> eleven;
  std::string elevenRows;
  for (int k = 1; k <= 11; ++k) {
    eleven.push_back(k);
    elevenRows += (k == 1 ? "(" : ", (") + std::to_string(k) + ")";
  }
  sets(elevenRows, eleven, true);
  const std::vector<Json> list = runEach(selects);
  ASSERT_EQ(list.size(), selects.size());
  for (std::size_t i = 0; i < selects.size(); ++i) {
    const std::string path = "/client/dataset/" + text(member(list[i], "datasetId"));
    const Json stats = callJson("GET", path + "/stats", 200);
    const auto* answered = member(member(stats, "stats"), "columnStats").asArray();
    ASSERT_TRUE(answered && answered->size() == columns[i].size()) << support::writeJson(stats);
    for (std::size_t c = 0; c < columns[i].size(); ++c) {
      std::vector<support::JsonNumber> values;
      for (const double v : columns[i][c].values)
        values.push_back(support::JsonNumber::fromDouble(v));
      EXPECT_TRUE(bucketsHoldTheirValues(member((*answered)[c], "histogram"), values))
          << columns[i][c].name << " of " << selects[i].substr(0, 60);
    }
  }
}

// The sums, averages and variances of the statistics beside the server's own sum, avg and
// var_pop, exact over the doubles the cells hold (their shortest decimals; a numeric past a double
// reads as the largest double of its sign, the README's form, as does a figure past it; NaN and
// the infinities count as nulls): huge values that cancel, integers near 2^53, values near 1e200
// and close together near 1e9.
TEST_F(PsqlBesideTest, SumsAveragesAndVariancesAgreeWithTheServersAggregates) {
  struct Case {
    std::string values;                             // a select of one column v
    std::string held = "v::float8::text::numeric";  // v as the cells hold it, exactly
    std::string counted = "true";                   // the rows the statistics count
  };
  const std::vector<Case> cases{
      {"SELECT v FROM (VALUES (-1e400::numeric), (5), (1e400)) t(v)", "v"},
      {"SELECT (CASE WHEN g % 500 = 0 THEN (CASE WHEN g % 1000 = 0 THEN 1 ELSE -1 END) * 1e400 "
       "ELSE (g % 1997) * 0.25 - 200 END)::numeric AS v FROM generate_series(1, 300000) g",
       "v"},
      {"SELECT v FROM (VALUES (9007199254740991::bigint), (9007199254740992), "
       "(9007199254740993)) t(v)"},
      {"SELECT v FROM (VALUES (1e200::float8), (1e200)) t(v)"},
      {"SELECT v FROM (VALUES (1000000000.25::float8), (1000000000.5), (1000000000.75)) t(v)"},
      {"SELECT v FROM (VALUES (1e300::float8), (-1e300), (3), (0.25), (1e-300)) t(v)"},
      {"SELECT v FROM (VALUES (1::float8), (NULL), ('NaN'), ('Infinity'), ('-Infinity'), (3)) "
       "t(v)",
       "v::float8::text::numeric", "v NOT IN ('NaN', 'Infinity', '-Infinity')"},
  };
  // The README's form of a figure the server prints.
  const auto held = [](const std::string& printed) {
    const double nearest = std::strtod(printed.c_str(), nullptr);
    if (!std::isinf(nearest)) return nearest;
    return (printed.starts_with("-") ? -1.0 : 1.0) * std::numeric_limits<double>::max();
  };
  std::vector<std::string> selects;
  for (const Case& c : cases) selects.push_back(c.values);
  const std::vector<Json> list = runEach(selects);
  ASSERT_EQ(list.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::vector<std::string> theirs =
        psqlLines("SELECT sum(" + c.held + ") || '|' || avg(" + c.held + ") || '|' || var_pop(" +
                  c.held + ") FROM (" + c.values + ") s WHERE " + c.counted);
    ASSERT_EQ(theirs.size(), 1u) << c.values;
    std::vector<double> figures;
    std::istringstream fields(theirs[0]);
    for (std::string field; std::getline(fields, field, '|');) figures.push_back(held(field));
    ASSERT_EQ(figures.size(), 3u) << theirs[0];
    const Read read = readBack(list[i]);
    ASSERT_EQ(text(member(read.dataset, "state")), "success") << c.values;
    const auto ours = [&](const char* figure) {
      const auto* number = member(read.column, figure).asNumber();
      EXPECT_TRUE(number) << c.values << ": " << figure << " of "
                          << support::writeJson(read.column);
      return number ? number->toDouble() : std::numeric_limits<double>::quiet_NaN();
    };
    EXPECT_EQ(ours("sum"), figures[0]) << c.values << ": " << theirs[0];
    EXPECT_NEAR(ours("average"), figures[1], std::fabs(figures[1]) * 1e-15) << c.values;
    EXPECT_NEAR(ours("variance"), figures[2], std::fabs(figures[2]) * 1e-12) << c.values;
  }
}

// Negative zero in float4 and float8 columns keeps its sign as psql prints it: -0 in the page, -0.0
// in the export (a number's text there has a point), and sorts with the zeros.
TEST_F(PsqlBesideTest, NegativeZeroReadsAsPsqlPrintsIt) {
  const std::vector<std::string> selects{
      "SELECT v::float8 AS v, i FROM (VALUES (1, '-0'), (2, '0'), (3, '-1'), (4, '-0')) t(i, v)",
      "SELECT v::float4 AS v, i FROM (VALUES (1, '-0'), (2, '0'), (3, '-1'), (4, '-0')) t(i, v)"};
  const std::vector<Json> list = runEach(selects);
  ASSERT_EQ(list.size(), selects.size());
  for (std::size_t i = 0; i < selects.size(); ++i) {
    const std::vector<std::string> printed = psqlLines("SELECT v FROM (" + selects[i] + ") s");
    const std::string path = "/client/dataset/" + text(member(list[i], "datasetId"));
    const Json dataset = callJson("GET", path, 200);
    const std::string schema = "schema=" + urlEncode(support::writeJson(member(dataset, "schema")));
    const auto page = [&](const std::string& sort) {
      return call("GET", path + "/data?sortColumn=" + sort +
                             "&sortOrder=asc&nullOrder=last&limit=4&offset=0&totalNumRows=4&" +
                             schema)
          .body;
    };
    // The page's own text: read back as JSON, -0 would be 0.
    std::string cells;
    for (std::size_t r = 0; r < printed.size(); ++r) {
      cells += (cells.empty() ? "[" : ",") + ("[" + printed[r] + "," + std::to_string(r + 1) + "]");
    }
    EXPECT_NE(page("rowId").find("\"rows\":" + cells + "]"), std::string::npos)
        << selects[i] << ": " << page("rowId");
    std::vector<std::string> csv;
    for (const CsvRecord& record : parseCsv(call("GET", path + "/export?" + schema).body)) {
      csv.push_back(record.at(0).value);
    }
    EXPECT_EQ(csv, (std::vector<std::string>{"v", printed[0] + ".0", printed[1] + ".0",
                                             printed[2] + ".0", printed[3] + ".0"}))
        << selects[i];
    std::string ours;
    const Json sorted = support::parseJson(page("1"));
    for (const Json& row : *member(sorted, "rows").asArray()) {
      ours += (ours.empty() ? "" : ",") + support::writeJson(row.asArray()->at(1));
    }
    EXPECT_EQ(ours,
              psqlLines("SELECT string_agg(i::text, ',' ORDER BY v, i) FROM (" + selects[i] + ") s")
                  .at(0))
        << selects[i];
  }
}

// Whether one page instant ("-4713-11-24T00:00:00Z", "2020-01-01T10:00:00Z") is before another:
// by signed year, then by the rest of the text, which has fixed widths.
bool psqlDateBefore(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& t) {
    const std::size_t dash = t.find('-', 1);
    return std::pair{std::stoll(t.substr(0, dash)), t.substr(dash)};
  };
  return split(a) < split(b);
}

// A date or timestamp as psql prints it in ISO, read as the README says: one a date cell holds as
// its UTC instant (the page's "…T…Z", the export's milliseconds), the infinite ones and those
// beyond 31099-12-31 as printed. Requires: at most six digits of a second, an offset of +00.
struct PsqlDate {
  std::string page;
  std::string csv;
  bool held = false;  // by a date cell (an instant)
};
PsqlDate psqlDate(const std::string& printed) {
  if (printed == "infinity" || printed == "-infinity") return {printed, printed, true};
  std::string rest = printed;
  const bool bc = rest.ends_with(" BC");
  if (bc) rest.resize(rest.size() - 3);
  if (rest.ends_with("+00")) rest.resize(rest.size() - 3);
  const std::size_t dash = rest.find('-');
  long long year = std::stoll(rest.substr(0, dash));
  if (bc) year = 1 - year;
  if (year > 31099) return {printed, printed, false};
  std::string time = rest.size() > dash + 6 ? rest.substr(dash + 7) : "00:00:00";
  std::string fraction;
  if (const std::size_t point = time.find('.'); point != std::string::npos) {
    fraction = time.substr(point + 1);
    time.resize(point);
  }
  char yearText[32];
  std::snprintf(yearText, sizeof yearText, "%s%04lld", year < 0 ? "-" : "",
                year < 0 ? -year : year);
  const std::string day = yearText + rest.substr(dash, 6);
  std::string grouped = fraction;
  while (grouped.size() % 3 != 0) grouped += '0';
  return {day + "T" + time + (grouped.empty() ? "" : "." + grouped) + "Z",
          day + " " + time + "." + (fraction + "000").substr(0, 3), true};
}

// Dates and timestamps at the server's limits and beyond what a date cell holds (year 31099) read
// as psql prints them, sort as the server orders them, and are counted apart by the statistics and
// left off a time axis, with the count said; a single such value hides nothing of its result.
TEST_F(PsqlBesideTest, DatesAtTheServersLimitsReadSortAndChartAsTheServerHasThem) {
  const std::string rows =
      " AS v FROM (VALUES (1, '2020-01-01 10:00:00'), (2, '31099-12-31 23:59:59.999999'), "
      "(3, '31100-01-01 00:00:00'), (4, LIMIT), (5, '4714-11-24 00:00:00 BC'), (6, 'infinity'), "
      "(7, '-infinity'), (8, NULL), (9, '40000-06-15 12:30:00.5')) t(i, v)";
  const auto withLimit = [&](const std::string& limit) {
    std::string sql = rows;
    sql.replace(sql.find("LIMIT"), 5, limit);
    return sql;
  };
  const std::vector<std::string> selects{
      "SELECT i, v::date" + withLimit("'5874897-12-31'"),
      "SELECT i, v::timestamp" + withLimit("'294276-12-31 23:59:59.999999'"),
      "SELECT i, v::timestamptz" + withLimit("'294276-12-31 23:59:59.999999+00'"),
  };
  const std::vector<Json> list = runEach(selects);
  ASSERT_EQ(list.size(), selects.size());
  for (std::size_t s = 0; s < selects.size(); ++s) {
    const std::string& select = selects[s];
    const std::string path = "/client/dataset/" + text(member(list[s], "datasetId"));
    const Json dataset = callJson("GET", path, 200);
    ASSERT_EQ(text(member(dataset, "state")), "success") << select << support::writeJson(dataset);
    const std::string schema = "schema=" + urlEncode(support::writeJson(member(dataset, "schema")));
    const auto pageOf = [&](const std::string& sort) {
      return member(callJson("GET",
                             path + "/data?sortColumn=" + sort +
                                 "&nullOrder=last&limit=9&offset=0&"
                                 "totalNumRows=9&" +
                                 schema,
                             200),
                    "rows");
    };
    // The page and the export, row by row beside psql.
    const Json page = pageOf("rowId&sortOrder=asc");
    const std::vector<CsvRecord> csv = parseCsv(call("GET", path + "/export?" + schema).body);
    const std::vector<std::string> printed = psqlLines("SELECT v FROM (" + select + ") s");
    ASSERT_EQ(printed.size(), 9u);
    ASSERT_TRUE(page.asArray() && page.asArray()->size() == 9) << support::writeJson(page);
    ASSERT_EQ(csv.size(), 10u);
    std::int64_t held = 0;
    std::int64_t beyond = 0;
    std::vector<std::string> placed;
    for (std::size_t r = 0; r < printed.size(); ++r) {
      const Json& cell = page.asArray()->at(r).asArray()->at(1);
      if (printed[r].empty()) {
        EXPECT_TRUE(cell.isNull()) << select << " " << r;
        EXPECT_EQ(csv[r + 1].at(1).value, "") << select << " " << r;
        continue;
      }
      const PsqlDate expected = psqlDate(printed[r]);
      EXPECT_EQ(cell, Json(expected.page)) << select << " " << r;
      EXPECT_EQ(csv[r + 1].at(1).value, expected.csv) << select << " " << r;
      if (!expected.held) ++beyond;
      if (expected.held && !printed[r].ends_with("infinity")) {
        ++held;
        placed.push_back(expected.page);
      }
    }
    // Sorted pages in the server's order, both ways, nulls last.
    for (const std::string order : {"asc", "desc"}) {
      const std::string direction = order == "asc" ? " ASC" : " DESC";
      const std::string theirs =
          psqlLines("SELECT string_agg(i::text, ',' ORDER BY v" + direction + " NULLS LAST, i" +
                    direction + ") FROM (" + select + ") s")
              .at(0);
      std::string ours;
      const Json sorted = pageOf("2&sortOrder=" + order);
      for (const Json& row : *sorted.asArray()) {
        ours += (ours.empty() ? "" : ",") + support::writeJson(row.asArray()->at(0));
      }
      EXPECT_EQ(ours, theirs) << select << " " << order;
    }
    // The statistics: the range and the histogram of the dates a cell holds, the others (the
    // infinite ones too) counted apart from the one null.
    const Json stats = callJson("GET", path + "/stats", 200);
    const Json& column = member(member(stats, "stats"), "columnStats").asArray()->at(1);
    EXPECT_EQ(member(column, "nullCount"), Json(1)) << select;
    EXPECT_EQ(member(column, "unplacedCount"), Json(beyond + 2)) << select;
    std::sort(placed.begin(), placed.end(),
              [](const std::string& a, const std::string& b) { return psqlDateBefore(a, b); });
    EXPECT_EQ(member(column, "min"), Json(placed.front())) << select;
    EXPECT_EQ(member(column, "max"), Json(placed.back())) << select;
    std::int64_t binned = 0;
    for (const Json& bin : *member(member(column, "histogram"), "buckets").asArray()) {
      binned += *member(bin, "count").asNumber()->toInt64();
    }
    EXPECT_EQ(binned, held) << select;
    // A chart over the column: the rows beyond what a cell holds are on no bar, and counted.
    const Json chart = support::parseJson(
        R"({"id":"chartchartcharta","datasetId":")" + text(member(dataset, "id")) +
        R"(","config":{"metrics":[{"name":"i","index":0,"agg":"sum"}],"chartType":"Bar",)"
        R"("dim1":{"name":"v","index":1}},"title":"t","createdAt":"2016-03-01T10:20:30Z",)"
        R"("updatedAt":"2016-03-01T10:20:30Z"})");
    callJson(
        "POST", "/client/chartdata", 200,
        support::writeJson(JsonObject{{"chart", chart}, {"schema", member(dataset, "schema")}}));
    Json answer;
    const auto until = Clock::now() + 60s;
    do {
      std::this_thread::sleep_for(10ms);
      answer = callJson("GET", "/client/chartdata/" + text(member(dataset, "id")), 200);
    } while (text(member(member(answer, "state"), "type")) == "running" && Clock::now() < until);
    ASSERT_EQ(text(member(member(answer, "state"), "type")), "complete")
        << select << support::writeJson(answer);
    EXPECT_EQ(member(member(answer, "table"), "unplacedCount"), Json(beyond)) << select;
    std::int64_t onBars = 0;
    for (const Json& bar : *member(member(answer, "table"), "data").asArray()) {
      onBars += *member(bar, "count").asNumber()->toInt64();
    }
    EXPECT_EQ(onBars, 9 - beyond) << select;
  }
}

// Every value of a result as the routes give it: the schema, the rows of the page by arrival and of
// a page sorted by column sortColumn (descending), the CSV export and the statistics.
class DateStyleTest : public PsqlBesideTest {
 protected:
  std::vector<std::string> everything(const Json& statement, int sortColumn) {
    const std::string path = "/client/dataset/" + text(member(statement, "datasetId"));
    const Json dataset = callJson("GET", path, 200);
    if (text(member(dataset, "state")) != "success") return {support::writeJson(dataset)};
    const std::string schema = "schema=" + urlEncode(support::writeJson(member(dataset, "schema")));
    const std::string rows = support::writeJson(member(dataset, "rowCount"));
    const auto page = [&](const std::string& sort) {
      return support::writeJson(
          member(callJson("GET",
                          path + "/data?sortColumn=" + sort + "&nullOrder=last&limit=" + rows +
                              "&offset=0&totalNumRows=" + rows + "&" + schema,
                          200),
                 "rows"));
    };
    return {support::writeJson(member(dataset, "schema")), page("rowId&sortOrder=asc"),
            page(std::to_string(sortColumn) + "&sortOrder=desc"),
            call("GET", path + "/export?name=v&" + schema).body,
            support::writeJson(member(callJson("GET", path + "/stats", 200), "stats"))};
  }
  // The lines psql -At prints for sql after a statement of its own in the same session; nullopt
  // when psql fails.
  std::optional<std::vector<std::string>> psqlLinesAfter(const std::string& first,
                                                         const std::string& sql) {
    testsupport::ChildProcess psql(
        "/usr/bin/env", {"PGPASSWORD=" + server_->password, "psql", "-X", "-At", "-h",
                         server_->host, "-p", server_->port, "-U", server_->user, "-d",
                         server_->database, "-v", "ON_ERROR_STOP=1", "-c", first, "-c", sql});
    if (psql.waitForExit(60s) != 0) return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream out(psql.out());
    for (std::string line; std::getline(out, line);) {
      // The first statement's command tag (SET).
      if (lines.empty() && line == "SET") continue;
      lines.push_back(line);
    }
    return lines;
  }
  // The first cell of the first row of a statement's page.
  Json firstCell(const Json& statement) {
    const Read read = readBack(statement);
    return read.page.empty() ? Json() : read.page[0];
  }
};

// Dates, timestamps, timestamps with zone and times read the same (in the page, a sorted page,
// the export and the statistics) whatever DateStyle a script sets, as the instants psql prints in
// ISO; what the server writes as text in the session's style (a date's text, arrays of dates and
// times) reads as psql prints it under that style; the script's order reads its own date literals
// as psql reads them; and SHOW reads the style the script set.
TEST_F(DateStyleTest, ValuesReadTheSameWhateverDateStyleAScriptSets) {
  const std::string rows =
      " FROM (VALUES (1, timestamptz '2001-02-03 04:05:06.789+00'), (2, '1999-12-31 23:59:59+00'), "
      "(3, NULL), (4, '10000-01-01 00:00:00+00'), (5, '2001-02-03 04:05:06+00'), (6, '0044-03-15 "
      "12:00:00+00 BC')) r(i, v) ORDER BY i";
  const std::string select =
      "SELECT v::date AS d, v::timestamp AS ts, v AS tz, v::time AS t" + rows;
  const std::string texts =
      "SELECT v::date::text AS dt, ARRAY[v::date, v::date] AS ds, ARRAY[v] AS tzs, "
      "ARRAY[v::time] AS tt" +
      rows;
  const std::string literal = "SELECT '03/04/2001'::date AS v";
  std::vector<std::string> script{select};
  std::vector<std::string> styles;
  for (const std::string style : {"ISO", "Postgres", "SQL", "German"}) {
    for (const std::string order : {"MDY", "DMY", "YMD"}) {
      styles.push_back(style + ", " + order);
      script.push_back("SET datestyle = '" + styles.back() + "'");
      script.push_back(select);
      script.push_back(texts);
      script.push_back(literal);
      script.push_back("SHOW datestyle");
    }
  }
  const std::vector<Json> list = runEach(script);
  ASSERT_EQ(list.size(), script.size());
  const std::vector<std::string> baseline = everything(list[0], 3);
  ASSERT_EQ(baseline.size(), 5u) << baseline.at(0);
  // The baseline beside psql: dates and timestamps as UTC instants, times in whole seconds.
  const std::vector<std::string> printed =
      psqlLines("SELECT v::date, v::timestamp, v, v::time" + rows);
  const Json page = support::parseJson(baseline[1]);
  const auto* pageRows = page.asArray();
  ASSERT_TRUE(pageRows && pageRows->size() == printed.size()) << baseline[1];
  for (std::size_t r = 0; r < printed.size(); ++r) {
    std::vector<std::string> theirs;
    std::stringstream line(printed[r]);
    for (std::string cell; std::getline(line, cell, '|');) theirs.push_back(cell);
    theirs.resize(4);
    const auto& ours = *(*pageRows)[r].asArray();
    const auto instant = [](std::string t) {
      if (t.empty()) return Json();
      const bool bc = t.ends_with(" BC");
      if (bc) t.resize(t.size() - 3);
      if (const std::size_t blank = t.find(' '); blank != std::string::npos) {
        t[blank] = 'T';
      } else {
        t += "T00:00:00";
      }
      if (t.ends_with("+00")) t.resize(t.size() - 3);
      // 44 BC is the proleptic year -43.
      if (bc) t = "-0043" + t.substr(4);
      return Json(t + "Z");
    };
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(support::writeJson(ours.at(c)), support::writeJson(instant(theirs[c])))
          << r << " " << c;
    }
    EXPECT_EQ(support::writeJson(ours.at(3)),
              support::writeJson(theirs[3].empty() ? Json() : Json(theirs[3].substr(0, 8))))
        << r;
  }
  for (std::size_t i = 0; i < styles.size(); ++i) {
    const std::string set = "SET datestyle = '" + styles[i] + "'";
    const std::size_t at = 1 + 5 * i;
    const std::string setPath = "/client/dataset/" + text(member(list[at], "datasetId"));
    EXPECT_EQ(text(member(callJson("GET", setPath, 200), "state")), "success") << set;
    EXPECT_EQ(everything(list[at + 1], 3), baseline) << set;
    // What the server writes as text, as psql prints it in the style.
    const std::vector<std::string> theirTexts = psqlLinesAfter(set, texts).value();
    const Read textRead = readBack(list[at + 2]);
    ASSERT_EQ(textRead.page.size(), theirTexts.size()) << set;
    const std::string path = "/client/dataset/" + text(member(list[at + 2], "datasetId"));
    const Json dataset = callJson("GET", path, 200);
    const Json textPage =
        callJson("GET",
                 path +
                     "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=10&offset=0&"
                     "totalNumRows=" +
                     support::writeJson(member(dataset, "rowCount")) +
                     "&schema=" + urlEncode(support::writeJson(member(dataset, "schema"))),
                 200);
    for (std::size_t r = 0; r < theirTexts.size(); ++r) {
      std::string ours;
      const auto& cells = *member(textPage, "rows").asArray()->at(r).asArray();
      for (std::size_t c = 0; c < cells.size(); ++c) {
        ours += (c == 0 ? "" : "|") + (cells[c].isNull() ? std::string() : text(cells[c]));
      }
      EXPECT_EQ(ours, theirTexts[r]) << set;
    }
    // psql reads the literal in the order alone, whatever the output style.
    const std::optional<std::vector<std::string>> iso = psqlLinesAfter(
        "SET datestyle = 'ISO, " + styles[i].substr(styles[i].size() - 3) + "'", literal);
    if (!iso) {
      EXPECT_EQ(text(member(readBack(list[at + 3]).dataset, "state")), "error") << set;
    } else {
      ASSERT_EQ(iso->size(), 1u) << set;
      EXPECT_EQ(firstCell(list[at + 3]), Json(iso->front() + "T00:00:00Z")) << set;
    }
    EXPECT_EQ(firstCell(list[at + 4]), Json(styles[i])) << set;
  }
}

// The role's DateStyle, here German, stands from the session's start, and RESET ALL and DISCARD
// ALL take the session back to it: values read after them as before, and so do those of a
// transaction that set another style and was rolled back; SHOW reads the role's style, as in psql.
TEST_F(DateStyleTest, ResetAndDiscardChangeNothingForTheReading) {
  exec("ALTER ROLE " + role_ + " SET datestyle = 'German, DMY'");
  connect();
  const std::string select =
      "SELECT v AS d, v::timestamptz AS tz FROM (VALUES (date '2001-02-03'), (NULL), "
      "(date '1999-12-31')) r(v)";
  const std::vector<Json> list =
      runEach({select, "RESET ALL", select, "DISCARD ALL", select, "SHOW datestyle", "BEGIN",
               "SET LOCAL datestyle = 'SQL, MDY'", select, "ROLLBACK", select});
  ASSERT_EQ(list.size(), 11u);
  const std::vector<std::string> baseline = everything(list[0], 1);
  ASSERT_EQ(baseline.size(), 5u) << baseline.at(0);
  EXPECT_NE(baseline[1].find("\"2001-02-03T00:00:00Z\""), std::string::npos) << baseline[1];
  for (const std::size_t i : {2u, 4u, 8u, 10u}) EXPECT_EQ(everything(list[i], 1), baseline) << i;
  EXPECT_EQ(firstCell(list[5]), Json("German, DMY"));
}

// The clipboard program records what it is given in a file beside itself.
class CopyRouteTest : public DatasetRouteTest {
 protected:
  CopyRouteTest() {
    clipDir_ = fs::temp_directory_path() / testsupport::testFolderName("lumra-clip-");
    fs::create_directories(clipDir_);
    const fs::path script = clipDir_ / "record-clipboard";
    std::ofstream(script) << "#!/bin/sh\ncat > \"" << (clipDir_ / "clipboard.txt").string()
                          << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    serverEnvironment_ = {"LUMRA_CLIPBOARD_COMMAND=" + script.string()};
  }
  ~CopyRouteTest() override { fs::remove_all(clipDir_); }
  fs::path clipDir_;
};

TEST_F(CopyRouteTest, CopiesTheRowsAsTabSeparatedText) {
  const Json answer = callJson("GET", datasetPath("/copy?" + schemaQuery()), 200);
  EXPECT_EQ(answer, support::parseJson(R"({"rowsCopied":2000})"));
  const std::string clipboard = readFile(clipDir_ / "clipboard.txt");
  EXPECT_TRUE(clipboard.starts_with("id\tn\tt\td\r\n1.0\t")) << clipboard.substr(0, 40);
  EXPECT_NE(clipboard.find("\t\"say \"\"hi\"\"\"\t"), std::string::npos);
  EXPECT_NE(clipboard.find("\ta,b\t"), std::string::npos);
  EXPECT_NE(clipboard.find("\t\"tab\there\"\t"), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t at = clipboard.find("\r\n"); at != std::string::npos;
       at = clipboard.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kRows + 1));
}

TEST_F(CopyRouteTest, CopiesAtMostOneHundredThousandRows) {
  const Json run =
      waitDone(text(member(postRun("SELECT g FROM generate_series(1, 100005) g"), "id")));
  const std::string id = text(member(statements(run).at(0), "datasetId"));
  const Json answer = callJson(
      "GET",
      "/client/dataset/" + id + "/copy?schema=" + urlEncode(R"([{"name":"g","type":"number"}])"),
      200);
  EXPECT_EQ(answer, support::parseJson(R"({"rowsCopied":100000})"));
  const std::string clipboard = readFile(clipDir_ / "clipboard.txt");
  EXPECT_TRUE(clipboard.ends_with("\r\n100000.0\r\n"));
  EXPECT_TRUE(clipboard.starts_with("g\r\n1.0\r\n"));
}

TEST_F(DatasetRouteTest, CopyWithoutAClipboardProgramFailsClearly) {
  const Json answer = callJson("GET", datasetPath("/copy?" + schemaQuery()), 409);
  EXPECT_NE(text(member(answer, "message")).find("LUMRA_CLIPBOARD_COMMAND"), std::string::npos)
      << support::writeJson(answer);
}

// The remote service: a loopback stand-in, answering as each test needs.
class ShareRouteTest : public DatasetRouteTest {
 protected:
  explicit ShareRouteTest(int status = 204, bool hang = false) : service_(status, hang) {
    serverUrl_ = service_.url();
    serverEnvironment_ = {"LUMRA_UPLOAD_STALL_TIMEOUT_MS=1000"};
  }
  std::string shareBody(const std::string& cookie) const {
    return R"({"cookie":")" + cookie + R"(","schema":)" + schema_ + "}";
  }
  // The uploads among what the service received (the client log posts there too).
  std::vector<testsupport::TestHttpServer::Received> uploads(std::size_t count,
                                                             std::chrono::milliseconds wait = 30s) {
    const auto until = Clock::now() + wait;
    std::vector<testsupport::TestHttpServer::Received> found;
    do {
      found.clear();
      for (auto& request : service_.waitForRequests(0, 0ms)) {
        if (request.target.starts_with("/api/shared-data/")) found.push_back(std::move(request));
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    } while (Clock::now() < until);
    return found;
  }
  testsupport::TestHttpServer service_;
};
class FailingShareRouteTest : public ShareRouteTest {
 protected:
  FailingShareRouteTest() : ShareRouteTest(403) {}
};
class HangingShareRouteTest : public ShareRouteTest {
 protected:
  HangingShareRouteTest() : ShareRouteTest(200, true) {}
};

TEST_F(ShareRouteTest, UploadsTheRowsInTheirBinaryFormWithTheSessionCookie) {
  const auto answer = call("POST", datasetPath("/share"), shareBody("tok-123"));
  EXPECT_EQ(answer.status, 204) << answer.body;
  EXPECT_TRUE(answer.body.empty());
  const auto received = uploads(1);
  ASSERT_EQ(received.size(), 1u);
  const auto& request = received[0];
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/api/shared-data/" + id_ + "/data");
  auto header = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : request.headers) {
      if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return value;
      }
    }
    return std::nullopt;
  };
  EXPECT_EQ(header("Accept"), "application/json");
  EXPECT_EQ(header("Cookie"), "session=tok-123");
  EXPECT_EQ(header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(header("Content-Type"));
  EXPECT_FALSE(header("Content-Length"));

  const std::vector<entity::Column> columns =
      entity::schemaFromJSON(support::JsonIn(support::parseJson(schema_)));
  cache::BinaryRowReader reader(columns);
  reader.feed(request.body);
  std::vector<cache::CacheRow> rows;
  while (auto row = reader.next(true)) {
    ASSERT_FALSE(row->isFailure()) << row->failure().message;
    rows.push_back(row->result());
  }
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(rows[0][2], entity::Field(entity::TextF{"say \"hi\""}));
  EXPECT_EQ(rows[6][1], entity::Field(entity::NullF{}));  // id 7
  EXPECT_EQ(rows[1999][0], entity::Field(entity::NumberF{2000}));
  EXPECT_FALSE(waitForLogLine({"failed dataset data upload"}, 1s));
}

TEST_F(FailingShareRouteTest, ARefusedUploadIsLoggedOnceWithoutTheCookie) {
  EXPECT_EQ(call("POST", datasetPath("/share"), shareBody("secret-token")).status, 204);
  const auto line = waitForLogLine({"failed dataset data upload", id_, "403"});
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("\"ERROR\""), std::string::npos) << *line;
  EXPECT_EQ(readFile(dir_ / "cache" / "app_data" / "client.log").find("secret-token"),
            std::string::npos);
  EXPECT_EQ(uploads(2, 1s).size(), 1u);  // no second attempt
}

TEST_F(HangingShareRouteTest, AnUploadTheServiceNeverAnswersTimesOutAndIsLogged) {
  EXPECT_EQ(call("POST", datasetPath("/share"), shareBody("t")).status, 204);
  ASSERT_EQ(uploads(1).size(), 1u);
  EXPECT_TRUE(waitForLogLine({"failed dataset data upload", id_}));
}

TEST_F(ShareRouteTest, ATokenWithControlCharactersIsRefusedAndLogged) {
  EXPECT_EQ(call("POST", datasetPath("/share"), shareBody("a\\r\\nX-Evil: 1")).status, 204);
  EXPECT_TRUE(waitForLogLine({"failed dataset data upload", "control characters"}));
  EXPECT_EQ(uploads(1, 1s).size(), 0u);
}

}  // namespace
}  // namespace lumra::client::runtest
