// The dataset routes on a server in this process, over a result cache the test writes and runs
// it puts into the client's registry, with a recording clipboard and a recording log: the run
// states, broken rows and the shutdown that a real run cannot stage on demand.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <mutex>

#include "Cache/NoRoom.hpp"
#include "Cache/ResultCache.hpp"
#include "Cache/ResultSource.hpp"
#include "Client/Client.hpp"
#include "Client/ClientSystemErrorEvent.hpp"
#include "Client/Routes/DatasetRoutes.hpp"
#include "Client/Routes/DatasetTypes.hpp"
#include "Client/Server/ServerMode.hpp"
#include "Http/HttpServer.hpp"
#include "Run/DatasetTexts.hpp"
#include "Support/Json/Json.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/Require.hpp"
#include "TestSupport/SmallFileSystem.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using entity::Field;
using support::Json;

class RecordingClipboard final : public Clipboard {
 public:
  void setText(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;  // guarded by mutex_
};

const entity::Bid kId("aaaaaaaaaaaaaaaa");
const entity::Bid kOther("bbbbbbbbbbbbbbbb");
const std::string kSchema = R"([{"name":"name","type":"text"},{"name":"value","type":"number"}])";
// The event data of a page whose rows could not be read.
const std::string kUnreadable =
    R"({"message":"Results could not be read","payload":{"resultBid":"aaaaaaaaaaaaaaaa"}})";
// The same columns with the first read as numbers, and with a column the result lacks.
const std::string kWrongSchema =
    R"([{"name":"name","type":"number"},{"name":"value","type":"number"}])";
const std::string kWiderSchema =
    R"([{"name":"name","type":"text"},{"name":"value","type":"number"},{"name":"x","type":"text"}])";

using testsupport::urlEncode;

class DatasetRoutesLocalTest : public ::testing::Test {
 protected:
  explicit DatasetRoutesLocalTest(std::string serverUrl = "http://127.0.0.1:1") {
    root_ = fs::temp_directory_path() / testsupport::testFolderName("lumra-dataset-local-");
    fs::remove_all(root_);
    cache_ = std::make_shared<const cache::ResultCache>(root_, 20, [](support::Json) {});
    client_ = std::make_unique<Client>(ClientParts{
        .logger =
            [this](logging::RawLogEvent event) {
              std::lock_guard<std::mutex> lock(mutex_);
              events_.push_back(std::move(event));
            },
        .serverUrl = std::move(serverUrl),
        .resultCache = cache_,
        .clipboard = clipboard_,
        .uploadStallTimeout = 60s,
    });
    // Each route's body limit, as the back end applies them.
    const http::Route routes = buildApiRoutes().clientRoutes();
    // Failures the server reports are logged as the back end logs them.
    server_ = std::make_unique<http::HttpServer>(
        http::HttpServerSettings{0}, serveStaticOrApi(root_ / "static", *client_, routes),
        [this](const std::optional<std::string>& request, const std::string& message) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            failures_.push_back(message);
          }
          logging::emitLogEvent(client_->logger(), ClientSystemErrorEvent{message, request});
        },
        [routes](const http::Request& request) {
          return http::routeBodyLimit(std::span(&routes, 1), request).bytes;
        });
    server_->start({});
  }
  ~DatasetRoutesLocalTest() override {
    server_.reset();
    client_.reset();
    fs::remove_all(root_);
  }

  void store(const entity::Bid& id, std::vector<entity::Column> columns,
             const std::vector<cache::CacheRow>& rows) {
    cache::ResultWriter writer = cache_->writeResultRows(id, std::move(columns));
    ASSERT_FALSE(writer.append(rows));
    writer.finish();
  }
  void storeRows(const entity::Bid& id, std::int64_t count) {
    std::vector<cache::CacheRow> rows;
    for (std::int64_t i = 0; i < count; ++i) {
      rows.push_back(
          {entity::TextF{"r" + std::to_string(i)}, entity::NumberF{static_cast<double>(i)}});
    }
    store(id, {{"name", entity::ColumnKind::TextT}, {"value", entity::ColumnKind::NumberT}}, rows);
  }
  // Stores, in place of the row's second cell, a cell that no column kind reads.
  void breakRow(const entity::Bid& id, int rowid) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((cache_->resultDirPath(id) / "results.sqlite3").c_str(), &raw),
              SQLITE_OK);
    const std::string update =
        "UPDATE cache SET c2 = x'00' WHERE rowid = " + std::to_string(rowid) + ";";
    EXPECT_EQ(sqlite3_exec(raw, update.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  // A run in memory holding the dataset in that state, and first rows when given.
  void holdRun(entity::DatasetState state, std::optional<std::vector<run::CellRow>> firstRows,
               std::optional<entity::Schema> schema = std::nullopt) {
    run::RunState runState{entity::Run{entity::Bid("rrrrrrrrrrrrrrrr"),
                                       entity::UserId{entity::Bid("uuuuuuuuuuuuuuuu")},
                                       std::nullopt,
                                       {},
                                       {}},
                           {},
                           {},
                           {}};
    runState.rsDatasets.emplace(kId.text(),
                                entity::Dataset{kId,
                                                entity::RunId{entity::Bid("rrrrrrrrrrrrrrrr")},
                                                0,
                                                state,
                                                std::nullopt,
                                                {},
                                                std::move(schema),
                                                std::nullopt,
                                                std::nullopt,
                                                std::nullopt,
                                                {}});
    if (firstRows) {
      runState.rsComputing.emplace(
          kId.text(), std::make_shared<const std::vector<run::CellRow>>(std::move(*firstRows)));
    }
    std::shared_ptr<run::RunCell> cell = client_->runs().newCell(std::move(runState));
    client_->runs().transact([&](run::RunRegistry::Map& runs) { runs["rrrrrrrrrrrrrrrr"] = cell; });
  }

  testsupport::TestHttpResponse call(const std::string& method, const std::string& target,
                                     const std::string& body = "") {
    return testsupport::sendHttp(server_->port(), method, target, {}, body);
  }
  std::string pageTarget(const entity::Bid& id, const std::string& schema = kSchema) const {
    return "/client/dataset/" + id.text() +
           "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=10&offset=0&totalNumRows=3"
           "&schema=" +
           urlEncode(schema);
  }
  std::vector<logging::RawLogEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }
  // The event data of the events of that type, waiting up to limit for at least count.
  std::vector<Json> eventsOfType(const std::string& type, std::size_t count = 0,
                                 std::chrono::milliseconds limit = 0ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      std::vector<Json> found;
      for (const auto& event : events()) {
        if (event.rawEventType == type) found.push_back(event.rawEventData);
      }
      if (found.size() >= count || std::chrono::steady_clock::now() >= until) return found;
      std::this_thread::sleep_for(10ms);
    }
  }

  // The same, as JSON texts.
  std::vector<std::string> eventTexts(const std::string& type) {
    std::vector<std::string> texts;
    for (const Json& data : eventsOfType(type)) texts.push_back(support::writeJson(data));
    return texts;
  }

  fs::path root_;
  std::shared_ptr<const cache::ResultCache> cache_;
  std::shared_ptr<RecordingClipboard> clipboard_ = std::make_shared<RecordingClipboard>();
  std::mutex mutex_;
  std::vector<logging::RawLogEvent> events_;  // guarded by mutex_
  std::vector<std::string> failures_;         // of requests, as the server reports; by mutex_
  std::unique_ptr<Client> client_;
  std::unique_ptr<http::HttpServer> server_;
};

TEST_F(DatasetRoutesLocalTest, HeadAnswersTheRowsARunHoldsWhileDataWaitsForTheCache) {
  storeRows(kId, 3);
  holdRun(entity::DatasetState::DSStreaming,
          std::vector<run::CellRow>{{entity::TextF{"held"}, entity::NullF{}}});
  const auto head =
      call("GET", "/client/dataset/" + kId.text() + "/data/head?schema=" + urlEncode(kSchema));
  ASSERT_EQ(head.status, 200) << head.body;
  EXPECT_EQ(support::parseJson(head.body),
            support::parseJson(R"({"id":"aaaaaaaaaaaaaaaa","schema":)" + kSchema +
                               R"(,"rows":[["held",null]]})"));
  EXPECT_EQ(call("GET", pageTarget(kId)).status, 404);
  EXPECT_EQ(eventsOfType("clientResult").size(), 1u);

  holdRun(entity::DatasetState::DSSuccess, std::nullopt);
  const auto page = call("GET", pageTarget(kId));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(support::writeJson(*support::parseJson(page.body).asObject()->find("rows")),
            R"([["r0",0],["r1",1],["r2",2]])");
  const auto record = call("GET", "/client/dataset/" + kId.text());
  ASSERT_EQ(record.status, 200);
  EXPECT_NE(record.body.find("\"success\""), std::string::npos) << record.body;
}

// A sort column outside the columns of "schema" is refused naming the range, before the cache is
// asked; an unknown result with a column the schema has is not found.
TEST_F(DatasetRoutesLocalTest, ASortColumnOutsideTheSchemaIsRefusedNamingItsRange) {
  storeRows(kId, 3);
  const std::string fromOne =
      R"(illegal value for param \"sortColumn\": \"rowId\" or a column number from 1 is expected)";
  const std::string toTwo = R"(illegal value for param \"sortColumn\": \"rowId\" or a column )"
                            R"(number from 1 to 2 (the columns of \"schema\") is expected)";
  for (const auto& [column, message] : std::vector<std::pair<std::string, std::string>>{
           {"0", fromOne}, {"-1", fromOne}, {"3", toTwo}, {"7", toTwo}}) {
    std::string target = pageTarget(kId);
    target.replace(target.find("rowId"), 5, column);
    const auto answer = call("GET", target);
    EXPECT_EQ(answer.status, 400) << column;
    EXPECT_EQ(support::parseJson(answer.body),
              support::parseJson(R"({"status":400,"message":")" + message + "\"}"))
        << column;
  }
  EXPECT_TRUE(eventsOfType("error").empty());
  std::string unknown = pageTarget(kOther);
  unknown.replace(unknown.find("rowId"), 5, "2");
  EXPECT_EQ(call("GET", unknown).status, 404);
}

// The streamed page is the text the JSON writer gives the whole answer: across the batches of
// the cache's stream, for awkward cells, and for a page past the last row.
TEST_F(DatasetRoutesLocalTest, APageIsTheWholeAnswersTextByteForByte) {
  const std::vector<entity::Column> columns{{"t \"x\"", entity::ColumnKind::TextT},
                                            {"n", entity::ColumnKind::NumberT},
                                            {"d", entity::ColumnKind::DateT}};
  std::vector<cache::CacheRow> rows;
  for (std::int64_t i = 0; i < 1100; ++i) {
    const entity::UtcTime at = entity::UtcTime{} + std::chrono::microseconds(i * 1'000'003);
    rows.push_back({i % 3 == 0
                        ? Field{entity::NullF{}}
                        : Field{entity::TextF{"caf\xC3\xA9 \"" + std::to_string(i) + "\"\n\t\x01"}},
                    i % 5 == 0 ? Field{entity::NullF{}}
                               : Field{entity::NumberF{static_cast<double>(i) / 7 - 40}},
                    i % 7 == 0 ? Field{entity::NullF{}} : Field{entity::DateF{at}}});
  }
  store(kId, columns, rows);
  const std::string schema = support::writeJson(entity::schemaToJSON(columns));
  const std::string page = "/client/dataset/" + kId.text() +
                           "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&totalNumRows=1100"
                           "&schema=" +
                           urlEncode(schema);
  const auto whole = call("GET", page + "&limit=2000&offset=0");
  ASSERT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.complete);
  EXPECT_EQ(whole.header("Content-Type"), "application/json");
  EXPECT_EQ(whole.body, support::writeJson(resultsResponseToJSON(kId, columns, rows)));
  const auto past = call("GET", page + "&limit=10&offset=1100");
  ASSERT_EQ(past.status, 200);
  EXPECT_EQ(past.body, support::writeJson(
                           resultsResponseToJSON(kId, columns, std::vector<cache::CacheRow>{})));
  EXPECT_EQ(eventsOfType("clientResult").size(), 2u);
}

// Once the first rows have gone out the status cannot change: the body ends without its final
// chunk, after the same error event as a page that cannot be read from its start.
TEST_F(DatasetRoutesLocalTest, RowsThatFailAfterTheFirstBatchCutThePageShort) {
  storeRows(kId, 2000);
  breakRow(kId, 1500);  // past the first batch
  const auto answer = call("GET", "/client/dataset/" + kId.text() +
                                      "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last"
                                      "&limit=5000&offset=0&totalNumRows=2000&schema=" +
                                      urlEncode(kSchema));
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.complete);
  EXPECT_TRUE(answer.body.starts_with(R"({"id":"aaaaaaaaaaaaaaaa","schema":)")) << answer.body;
  EXPECT_NE(answer.body.find(R"(["r999",999])"), std::string::npos);
  EXPECT_FALSE(answer.body.ends_with("]}"));
  EXPECT_EQ(eventTexts("error"), std::vector<std::string>{kUnreadable});
  EXPECT_TRUE(eventsOfType("clientResult").empty());
}

TEST_F(DatasetRoutesLocalTest, ListsEveryKnownIdOnceInOrder) {
  EXPECT_EQ(call("GET", "/client/dataset").body, "[]");
  storeRows(kOther, 1);
  storeRows(kId, 1);
  holdRun(entity::DatasetState::DSSuccess, std::nullopt);
  EXPECT_EQ(call("GET", "/client/dataset").body, R"(["aaaaaaaaaaaaaaaa","bbbbbbbbbbbbbbbb"])");
  // Only the runs in memory hold dataset records.
  EXPECT_EQ(call("GET", "/client/dataset/" + kOther.text()).status, 404);
}

// Only results that can be read are listed: of a run's datasets, not those on their way, failed
// or cancelled.
TEST_F(DatasetRoutesLocalTest, ListsOnlyTheResultsARunCanBeReadFrom) {
  for (const entity::DatasetState state :
       {entity::DatasetState::DSWaiting, entity::DatasetState::DSStreaming,
        entity::DatasetState::DSError, entity::DatasetState::DSCanceled}) {
    holdRun(state, std::nullopt);
    EXPECT_EQ(call("GET", "/client/dataset").body, "[]") << static_cast<int>(state);
  }
  holdRun(entity::DatasetState::DSSuccess, std::nullopt);
  EXPECT_EQ(call("GET", "/client/dataset").body, R"(["aaaaaaaaaaaaaaaa"])");
}

// A result the cache removed says so in its record and in the 404 of each of its routes, where
// one that was never stored answers "not found"; it is no longer listed.
TEST_F(DatasetRoutesLocalTest, ARemovedResultSaysSoInItsRecordAndEveryRoute) {
  storeRows(kId, 3);
  cache_->writeStatsFile(kId, support::JsonObject{});
  fs::last_write_time(cache_->resultDirPath(kId),
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  holdRun(entity::DatasetState::DSSuccess, std::nullopt);
  for (int i = 0; i < 20; ++i) storeRows(entity::bidFromDraws(static_cast<std::uint64_t>(i), 1), 1);
  cache_->pruneResults([] { return std::vector<entity::Bid>{}; });
  ASSERT_FALSE(fs::exists(cache_->resultDirPath(kId)));

  const Json record = support::parseJson(call("GET", "/client/dataset/" + kId.text()).body);
  EXPECT_EQ(support::writeJson(*record.asObject()->find("state")), R"("error")");
  EXPECT_EQ(*record.asObject()->find("message")->asString(), run::kResultRemovedText);
  EXPECT_EQ(call("GET", "/client/dataset").body.find(kId.text()), std::string::npos);

  const std::string schema = "?schema=" + urlEncode(kSchema);
  const std::string share = R"({"cookie":"c","schema":)" + kSchema + "}";
  const struct {
    std::string method, path, body;
  } routes[] = {{"GET", pageTarget(kId), ""},
                {"GET", "/client/dataset/" + kId.text() + "/data/head" + schema, ""},
                {"GET", "/client/dataset/" + kId.text() + "/export" + schema, ""},
                {"GET", "/client/dataset/" + kId.text() + "/copy" + schema, ""},
                {"GET", "/client/dataset/" + kId.text() + "/stats", ""},
                {"POST", "/client/dataset/" + kId.text() + "/share", share}};
  for (const auto& route : routes) {
    const auto removed = call(route.method, route.path, route.body);
    EXPECT_EQ(removed.status, 404) << route.path;
    EXPECT_EQ(support::parseJson(removed.body),
              support::parseJson(support::writeJson(http::errorBody(404, run::kResultRemovedText))))
        << route.path;
    std::string never = route.path;
    never.replace(never.find(kId.text()), kId.text().size(), kOther.text());
    EXPECT_EQ(call(route.method, never, route.body).body, R"({"status":404,"message":"not found"})")
        << never;
  }
}

TEST_F(DatasetRoutesLocalTest, HeadFromTheCacheStopsAtAThousandRows) {
  storeRows(kId, 1001);
  const auto head = call("GET", "/client/dataset/" + kId.text() +
                                    "/data/head?schema=" + urlEncode(kSchema) + "&limit=5");
  ASSERT_EQ(head.status, 200);
  const Json rows = *support::parseJson(head.body).asObject()->find("rows");
  ASSERT_EQ(rows.asArray()->size(), 1000u);
  EXPECT_EQ(support::writeJson(rows.asArray()->back()), R"(["r999",999])");
}

// Columns that do not fit the result, in kind or in number, are one clear 400 on every route that
// reads rows, from the cache or from a run's first rows, with no cell of the result in it, and
// leave no record: the widest schema a target holds (14,000 columns, a 1 MiB target) too.
TEST_F(DatasetRoutesLocalTest, ASchemaThatDoesNotFitIsOne400OnEveryRoute) {
  storeRows(kId, 2000);
  const std::string prefix = "The schema does not fit the result: ";
  const std::string suffix = "; send the columns of the result's record";
  const std::string wrongKind =
      prefix + "column 1 (\"name\") is number in the schema, text in the result" + suffix;
  const std::string wider = prefix + "the schema has 3 columns, the result 2" + suffix;
  const auto routes = [&](const std::string& schema) {
    const std::string base = "/client/dataset/" + kId.text();
    return std::vector<std::string>{
        pageTarget(kId, schema), base + "/data/head?schema=" + urlEncode(schema),
        base + "/export?schema=" + urlEncode(schema), base + "/copy?schema=" + urlEncode(schema)};
  };
  std::string widest = "[";
  for (int i = 0; i < 14'000; ++i) {
    widest += std::string(i == 0 ? "" : ",") + R"({"name":"c)" + std::to_string(i) +
              R"(","type":"text"})";
  }
  widest += "]";
  for (const auto& [schema, message] : std::vector<std::pair<std::string, std::string>>{
           {kWrongSchema, wrongKind},
           {kWiderSchema, wider},
           {widest, prefix + "the schema has 14000 columns, the result 2" + suffix}}) {
    for (const std::string& target : routes(schema)) {
      const auto answer = call("GET", target);
      EXPECT_EQ(answer.status, 400) << target;
      EXPECT_TRUE(answer.complete) << target;
      EXPECT_EQ(answer.header("Content-Type"), "application/json") << target;
      EXPECT_EQ(*support::parseJson(answer.body).asObject()->find("message")->asString(), message)
          << target;
      EXPECT_EQ(answer.body.find("r0"), std::string::npos) << target;
    }
    // A share too, before its 204: nothing is uploaded and nothing logged.
    const auto shared = call("POST", "/client/dataset/" + kId.text() + "/share",
                             R"({"cookie":"c","schema":)" + schema + "}");
    EXPECT_EQ(shared.status, 400) << shared.body;
    EXPECT_EQ(*support::parseJson(shared.body).asObject()->find("message")->asString(), message);
  }
  EXPECT_TRUE(eventsOfType("error").empty());
  EXPECT_TRUE(eventsOfType("clientSystemError").empty());
  EXPECT_TRUE(clipboard_->texts().empty());
  EXPECT_TRUE(eventsOfType("clientResult").empty());

  // From a run's first rows, the run's record decides.
  holdRun(
      entity::DatasetState::DSStreaming,
      std::vector<run::CellRow>{{entity::TextF{"held"}, entity::NumberF{1}}},
      entity::Schema{{"name", entity::ColumnKind::TextT}, {"value", entity::ColumnKind::NumberT}});
  const auto held =
      call("GET", "/client/dataset/" + kId.text() + "/data/head?schema=" + urlEncode(kWiderSchema));
  EXPECT_EQ(held.status, 400);
  EXPECT_EQ(*support::parseJson(held.body).asObject()->find("message")->asString(), wider);
  EXPECT_EQ(call("GET", "/client/dataset/" + kId.text() + "/data/head?schema=" + urlEncode(kSchema))
                .status,
            200);
}

// A sort whose index the disk cannot hold answers 503 saying so and keeps nothing of it; the same
// page is served once there is room.
// A share's body holds the result's columns: the widest result's, every byte of their names
// escaped, is read (and here found not to fit), as is any body of up to 512 KiB; one of more
// values than that is refused with a text of its own.
TEST_F(DatasetRoutesLocalTest, ABodyOfManyValuesIsReadUpToItsOwnBound) {
  storeRows(kId, 3);
  const std::string share = "/client/dataset/" + kId.text() + "/share";
  std::string widest = "[";
  const std::string name = support::writeJson(support::Json(std::string(63, '\x01')));
  for (int i = 0; i < 1664; ++i) {
    widest += std::string(i == 0 ? "" : ",") + R"({"name":)" + name + R"(,"type":"number"})";
  }
  widest += "]";
  const auto wide = call("POST", share, R"({"cookie":"c","schema":)" + widest + "}");
  EXPECT_EQ(wide.status, 400) << wide.body.substr(0, 200);
  EXPECT_NE(wide.body.find("The schema does not fit the result: the schema has 1664 columns"),
            std::string::npos)
      << wide.body.substr(0, 200);

  const auto zeros = [](std::size_t bytes) {
    std::string array = "[0";
    while (array.size() + 2 < bytes) array += ",0";
    return array + "]";
  };
  const auto many = call("POST", share, R"({"cookie":"c","schema":)" + zeros(512 * 1024) + "}");
  EXPECT_EQ(many.status, 400) << many.body.substr(0, 200);
  EXPECT_NE(many.body.find("error decoding JSON body: "), std::string::npos)
      << many.body.substr(0, 200);
  const auto tooMany = call("POST", share, R"({"cookie":"c","schema":)" + zeros(600'000) + "}");
  EXPECT_EQ(tooMany.status, 413);
  EXPECT_EQ(support::parseJson(tooMany.body),
            support::Json(support::JsonObject{{"status", 413},
                                              {"message", std::string(http::kTooManyValuesText)}}));
  EXPECT_TRUE(eventsOfType("error").empty());
}

TEST_F(DatasetRoutesLocalTest, ASortOnAFullDiskIsRefusedForNowAndServedOnceThereIsRoom) {
  const testsupport::SmallFileSystem disk(root_, 2u * 1024 * 1024);
  if (!disk.mounted()) LUMRA_COMPONENT_ABSENT("cannot mount a small tmpfs (needs root)");
  storeRows(kId, 4000);
  // A first page opens the result, as a client's first look at it does.
  ASSERT_EQ(call("GET", pageTarget(kId)).status, 200);
  ASSERT_TRUE(disk.fill(root_ / "filler"));
  std::string sorted = pageTarget(kId);
  sorted.replace(sorted.find("rowId"), 5, "1");
  // A page further into the order than a scan reads waits for the column's index.
  std::string further = sorted;
  further.replace(further.find("offset=0"), 8, "offset=" + std::to_string(cache::kScanPageRows));
  const auto full = call("GET", further);
  EXPECT_EQ(full.status, 503);
  EXPECT_TRUE(full.complete);
  EXPECT_EQ(support::parseJson(full.body),
            support::parseJson(support::writeJson(support::JsonObject{
                {"status", 503}, {"message", std::string(cache::kDiskFullSortText)}})));
  // The first page is read by a scan, which writes nothing.
  const auto first = call("GET", sorted);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(support::writeJson(*support::parseJson(first.body).asObject()->find("rows"))
                  .starts_with(R"([["r0",0],["r1",1],["r10",10],["r100",100],)"))
      << first.body;
  EXPECT_EQ(call("GET", pageTarget(kId)).status, 200);
  EXPECT_EQ(failures(), std::vector<std::string>{}) << "a full disk is no fault of the back end's";
  fs::remove(root_ / "filler");
  const auto served = call("GET", further);
  ASSERT_EQ(served.status, 200) << served.body;
  EXPECT_EQ(support::writeJson(*support::parseJson(served.body).asObject()->find("rows")), "[]");
  EXPECT_EQ(call("GET", sorted).body, first.body) << "read from the index";
}

// A result stored before its disk filled and not opened since cannot be opened for reading (the
// write-ahead log's shared memory has no room): every row route of it is refused for now, as the
// disk's want of room and no fault, and served once there is room.
TEST_F(DatasetRoutesLocalTest, ARowRouteOfAResultItsDiskCannotOpenIsRefusedForNow) {
  const testsupport::SmallFileSystem disk(root_, 2u * 1024 * 1024);
  if (!disk.mounted()) LUMRA_COMPONENT_ABSENT("cannot mount a small tmpfs (needs root)");
  storeRows(kId, 4000);
  ASSERT_TRUE(disk.fill(root_ / "filler"));
  const std::string rows = "/client/dataset/" + kId.text();
  const std::string schema = "?schema=" + urlEncode(kSchema);
  const std::string targets[] = {pageTarget(kId), rows + "/data/head" + schema,
                                 rows + "/export" + schema, rows + "/copy" + schema};
  const Json refused =
      support::JsonObject{{"status", 503}, {"message", std::string(cache::kDiskFullReadText)}};
  for (const std::string& target : targets) {
    const auto full = call("GET", target);
    EXPECT_EQ(full.status, 503) << target << ": " << full.body;
    EXPECT_EQ(support::parseJson(full.body), refused) << target;
  }
  EXPECT_TRUE(eventsOfType("error").empty());
  EXPECT_EQ(failures(), std::vector<std::string>{});
  fs::remove(root_ / "filler");
  for (const std::string& target : targets) {
    EXPECT_EQ(call("GET", target).status, 200) << target;
  }
}

TEST_F(DatasetRoutesLocalTest, CopyPutsTheHeaderAndRowsOnTheClipboard) {
  storeRows(kId, 0);
  const std::string copy = "/client/dataset/" + kId.text() + "/copy?schema=" + urlEncode(kSchema);
  EXPECT_EQ(call("GET", copy).body, R"({"rowsCopied":0})");
  EXPECT_EQ(
      call("GET", "/client/dataset/" + kOther.text() + "/copy?schema=" + urlEncode(kSchema)).status,
      404);
  EXPECT_EQ(clipboard_->texts(), std::vector<std::string>{"name\tvalue\r\n"});
  EXPECT_EQ(call("GET", "/client/dataset/" + kId.text() + "/stats").status, 404);
}

class DatasetShareLocalTest : public DatasetRoutesLocalTest {
 protected:
  DatasetShareLocalTest() : DatasetRoutesLocalTest(service_->url()) {}
  // Made before the fixture's client, which is given its URL.
  static inline std::unique_ptr<testsupport::TestHttpServer> service_;
  static void SetUpTestSuite() {
    service_ = std::make_unique<testsupport::TestHttpServer>(204, /*hang=*/true);
  }
  static void TearDownTestSuite() { service_.reset(); }
};

TEST_F(DatasetShareLocalTest, ABrokenRowAbortsTheUploadAndStoppingTheClientAbortsAHungOne) {
  storeRows(kId, 2000);
  const std::string share = "/client/dataset/" + kId.text() + "/share";
  // A stored cell that does not read past the first batch.
  breakRow(kId, 1500);
  EXPECT_EQ(call("POST", share, R"({"cookie":"c","schema":)" + kSchema + "}").status, 204);
  const std::vector<Json> failed = eventsOfType("error", 1, 30s);
  ASSERT_EQ(failed.size(), 1u);
  const std::string text = support::writeJson(failed[0]);
  EXPECT_NE(text.find("failed dataset data upload"), std::string::npos) << text;
  EXPECT_NE(text.find("CacheException"), std::string::npos) << text;
  EXPECT_TRUE(service_->waitForRequests(1, 500ms).empty());  // no body ended
  storeRows(kId, 2000);

  // A good upload to a service that never answers: the client's end aborts it.
  EXPECT_EQ(call("POST", share, R"({"cookie":"c","schema":)" + kSchema + "}").status, 204);
  ASSERT_EQ(service_->waitForRequests(1).size(), 1u);
  server_.reset();
  client_.reset();  // joins the upload thread, which must not wait for the service
  EXPECT_EQ(eventsOfType("error").size(), 2u);
}

}  // namespace
}  // namespace lumra::client
