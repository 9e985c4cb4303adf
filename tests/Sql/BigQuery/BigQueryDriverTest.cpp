// The driver against a loopback HTTPS stand-in of the service and its token endpoint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Cache/ResultCache.hpp"
#include "Logging/LogExcerpt.hpp"
#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "Sql/BigQuery/ApiClient.hpp"
#include "Sql/BigQuery/BigQueryDriver.hpp"
#include "Sql/BigQuery/BqError.hpp"
#include "Sql/BigQuery/BqEvents.hpp"
#include "Sql/BigQuery/QueryJob.hpp"
#include "Support/Json/Json.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/HttpsStandIn.hpp"

namespace lumra::sql::bigquery {
namespace {

using support::Json;
using support::parseJson;
using testsupport::jsonReply;
using testsupport::StandInReply;
using testsupport::StandInRequest;

constexpr std::string_view kRoot = "/bigquery/v2/projects/demo-project";

class EventLog {
 public:
  logging::LogFn fn() {
    return [this](logging::RawLogEvent event) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    };
  }
  std::vector<logging::RawLogEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> kinds;
    for (const auto& e : events()) kinds.push_back(e.rawEventType);
    return kinds;
  }
  std::vector<logging::RawLogEvent> ofKind(std::string_view kind) const {
    std::vector<logging::RawLogEvent> found;
    for (auto& e : events()) {
      if (e.rawEventType == kind) found.push_back(e);
    }
    return found;
  }
  std::string allText() const {
    std::string text;
    for (const auto& e : events()) text += support::writeJson(e.rawEventData) + "\n";
    return text;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<logging::RawLogEvent> events_;
};

std::string rowsJson(int first, int count) {
  std::string rows = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) rows += ",";
    rows += R"({"f":[{"v":")" + std::to_string(first + i) + R"("},{"v":"n)" +
            std::to_string(first + i) + R"("}]})";
  }
  return rows + "]";
}

constexpr std::string_view kSchema =
    R"("schema":{"fields":[{"name":"id","type":"INTEGER"},{"name":"name","type":"STRING"}]})";

std::vector<std::int64_t> idsOf(const std::vector<Row>& rows) {
  std::vector<std::int64_t> ids;
  for (const Row& row : rows) ids.push_back(std::get<IntValue>(row.at(0)).value);
  return ids;
}

class BigQueryDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = std::make_unique<testsupport::TestCertificates>();
  }
  static void TearDownTestSuite() { certificates_.reset(); }

  void SetUp() override {
    standIn_ = std::make_unique<testsupport::HttpsStandIn>(
        *certificates_, [this](const StandInRequest& request) { return answer(request); });
    settings_.rootUrl = standIn_->url() + "/bigquery/v2";
    settings_.tokenUri = standIn_->url() + "/default-token";
    settings_.caBundle = certificates_->caFile().string();
  }

  // The key's text, its "token_uri" on the stand-in.
  std::string keyText() const {
    support::JsonObject key{{"type", "service_account"},
                            {"project_id", "demo-project"},
                            {"private_key_id", "kid-1"},
                            {"private_key", Json(certificates_->serviceKeyPem())},
                            {"client_email", "svc@demo-project.example"},
                            {"client_id", "1234"},
                            {"token_uri", Json(standIn_->url() + "/token")}};
    return "\n  " + support::writeJson(key) + "\n";
  }

  RawConnection connect() {
    ConnectionInfo info;
    info.ciType = entity::DBType::DBBigQuery;
    info.ciBigQueryKey = keyText();
    return connectBigQueryWith(log_.fn(), info, settings_);
  }

  void route(std::function<StandInReply(const StandInRequest&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }

  // The requests to the service, without the token exchange.
  std::vector<StandInRequest> serviceRequests() const {
    std::vector<StandInRequest> found;
    for (auto& r : standIn_->requests()) {
      if (r.path.starts_with("/bigquery/")) found.push_back(r);
    }
    return found;
  }

  StandInReply answer(const StandInRequest& request) {
    if (request.path == "/token") return tokenAnswer(request);
    if (request.header("Authorization") != "Bearer " + issuedToken_) {
      return jsonReply(R"({"error":{"errors":[{"message":"Login Required"}]}})", 401);
    }
    std::function<StandInReply(const StandInRequest&)> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = handler_;
    }
    if (!handler) return jsonReply("{}", 404);
    return handler(request);
  }

  // Checks the assertion against the public half of the test key, as the real endpoint does.
  StandInReply tokenAnswer(const StandInRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuseToken_) {
      return jsonReply(R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})",
                       400);
    }
    const auto assertion =
        testsupport::verifiedAssertion(request.body, certificates_->serviceKeyPem());
    if (!assertion) return jsonReply(R"({"error":"invalid_grant"})", 400);
    lastJwtHeader_ = parseJson(assertion->first);
    lastJwtClaims_ = parseJson(assertion->second);
    issuedToken_ = "test-token-" + std::to_string(++tokensIssued_);
    return jsonReply(R"({"access_token":")" + issuedToken_ +
                     R"(","token_type":"Bearer","expires_in":3600})");
  }

  static std::unique_ptr<testsupport::TestCertificates> certificates_;
  EventLog log_;
  BigQuerySettings settings_;
  std::unique_ptr<testsupport::HttpsStandIn> standIn_;

  std::mutex mutex_;
  std::function<StandInReply(const StandInRequest&)> handler_;
  bool refuseToken_ = false;
  std::string issuedToken_ = "none";
  int tokensIssued_ = 0;
  Json lastJwtHeader_;
  Json lastJwtClaims_;
};

std::unique_ptr<testsupport::TestCertificates> BigQueryDriverTest::certificates_;

// The rows of a started query, all pages.
Outcome<std::vector<Row>> allRows(RawConnection& connection, const std::string& sql) {
  QueryStart start = connection.rcQuery(sql);
  ResourceScope scope;
  Outcome<QueryResult> result = start.result(scope);
  if (result.isFailure()) return std::move(result).failure();
  std::vector<Row> rows;
  for (;;) {
    Outcome<std::optional<RowBatch>> batch = result.result().rows->next();
    if (batch.isFailure()) return std::move(batch).failure();
    if (!batch.result()) return rows;
    for (Row& row : *batch.result()) rows.push_back(std::move(row));
  }
}

TEST_F(BigQueryDriverTest, ConnectsWithAKeyAndASignedAssertion) {
  RawConnection connection = connect();
  EXPECT_EQ(connection.rcStatus(), ConnectionStatus::ConnectionOk);
  const std::vector<std::string> kinds = log_.kinds();
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds.front(), "clientBigQueryAuthAttempt");
  EXPECT_EQ(kinds.back(), "clientBigQueryAuthSuccess");
  EXPECT_EQ(support::writeJson(log_.ofKind("clientBigQueryAuthSuccess")[0].rawEventData),
            R"({"projectId":"demo-project"})");

  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(tokensIssued_, 1);
  EXPECT_EQ(support::writeJson(lastJwtHeader_), R"({"alg":"RS256","typ":"JWT","kid":"kid-1"})");
  const support::JsonObject& claims = *lastJwtClaims_.asObject();
  EXPECT_EQ(*claims.find("iss"), Json("svc@demo-project.example"));
  EXPECT_EQ(*claims.find("aud"), Json(standIn_->url() + "/token"));
  EXPECT_EQ(*claims.find("scope"), Json("https://www.googleapis.com/auth/cloud-platform"));
  EXPECT_LE(claims.find("exp")->asNumber()->toInt64().value() -
                claims.find("iat")->asNumber()->toInt64().value(),
            3600);
  // Nothing logged carries the key, the assertion or the token.
  const std::string logged = log_.allText();
  EXPECT_EQ(logged.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(logged.find(issuedToken_), std::string::npos);
  EXPECT_EQ(logged.find("assertion"), std::string::npos);
}

TEST_F(BigQueryDriverTest, ConnectFailures) {
  ConnectionInfo info;
  info.ciType = entity::DBType::DBBigQuery;
  info.ciBigQueryKey = "  ";
  try {
    connectBigQueryWith(log_.fn(), info, settings_);
    ADD_FAILURE() << "connected without a key";
  } catch (const BQRawExn& e) {
    EXPECT_EQ(std::string(e.what()),
              "'Service Account Key' is required to make BigQuery connections.");
  }
  ASSERT_EQ(log_.kinds(), std::vector<std::string>{"clientBigQueryUserError"});
  EXPECT_EQ(
      support::writeJson(log_.events()[0].rawEventData),
      R"({"error":{"tag":"BQMalformedAuthKey","msg":"'Service Account Key' is required to make BigQuery connections."}})");

  {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseToken_ = true;
  }
  EXPECT_THROW(connect(), TokenError);
  EXPECT_TRUE(log_.ofKind("clientBigQueryAuthSuccess").empty());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseToken_ = false;
  }
  // The stand-in's CA is trusted by the settings only: without it TLS verification fails.
  settings_.caBundle.clear();
  EXPECT_THROW(connect(), HttpError);
}

TEST_F(BigQueryDriverTest, ListsTablesAndColumnsLazily) {
  route([](const StandInRequest& r) {
    if (r.path == std::string(kRoot) + "/datasets") {
      return jsonReply(R"({"datasets":[{"id":"demo-project:sales"},{"datasetReference":{}},
                                  {"id":"empty"}]})");
    }
    if (r.path == std::string(kRoot) + "/datasets/sales/tables") {
      return jsonReply(R"({"tables":[{"tableReference":{"tableId":"orders"}},{"x":1},
                                {"tableReference":{"tableId":"noschema"}}]})");
    }
    if (r.path == std::string(kRoot) + "/datasets/empty/tables") return jsonReply("{}");
    if (r.path == std::string(kRoot) + "/datasets/sales/tables/orders") {
      return jsonReply(R"({"schema":{"fields":[{"name":"id","type":"INTEGER"},
                                          {"name":"day","type":"DATE"}]}})");
    }
    return jsonReply("{}");
  });
  RawConnection connection = connect();
  ResourceScope scope;
  auto tables = connection.rcTables(scope);
  auto batch = tables->next();
  ASSERT_TRUE(batch.isResult());
  EXPECT_EQ(*batch.result(), (std::vector<TableItem>{{"sales", "orders"}, {"sales", "noschema"}}));
  EXPECT_FALSE(tables->next().result().has_value());

  const std::size_t before = serviceRequests().size();
  auto columns = connection.rcColumns(scope);
  EXPECT_EQ(serviceRequests().size(), before) << "nothing is fetched before the first pull";
  auto first = columns->next();
  ASSERT_TRUE(first.isResult());
  EXPECT_EQ(*first.result(),
            (std::vector<ColumnItem>{{"sales", "orders", "id", ColumnType::IntType},
                                     {"sales", "orders", "day", ColumnType::OtherType}}));
  EXPECT_EQ(serviceRequests().size(), before + 3);
  auto failed = columns->next();
  ASSERT_TRUE(failed.isFailure());
  EXPECT_EQ(failed.failure().message, "Internal Error: No schema on table: noschema");
  EXPECT_EQ(log_.ofKind("clientBigQueryError").size(), 1u);
}

TEST_F(BigQueryDriverTest, SlowQueryOfSeveralPages) {
  std::atomic<int> polls{0};
  route([&](const StandInRequest& r) {
    if (r.method == "POST" && r.path == std::string(kRoot) + "/queries") {
      return jsonReply(R"({"jobReference":{"jobId":"job_1","location":"EU"},"jobComplete":false})");
    }
    if (r.path == std::string(kRoot) + "/queries/job_1") {
      const auto token = r.query.find("pageToken");
      if (token == r.query.end()) {
        if (++polls < 2) return jsonReply(R"({"jobComplete":false})");
        return jsonReply(R"({"jobComplete":true,)" + std::string(kSchema) + R"(,"rows":)" +
                         rowsJson(1, 2) + R"(,"pageToken":"t2"})");
      }
      if (token->second == "t2") {
        StandInReply reply = jsonReply(R"({"jobComplete":true,)" + std::string(kSchema) +
                                       R"(,"rows":)" + rowsJson(3, 3) + R"(,"pageToken":"t3"})");
        reply.gzip = true;
        return reply;
      }
      return jsonReply(R"({"jobComplete":true,)" + std::string(kSchema) + R"(,"rows":)" +
                       rowsJson(6, 1) + "}");
    }
    return jsonReply("{}", 404);
  });
  RawConnection connection = connect();
  Outcome<std::vector<Row>> rows = allRows(connection, "select id, name from t");
  ASSERT_TRUE(rows.isResult()) << rows.failure().message;
  EXPECT_EQ(idsOf(rows.result()), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::get<TextValue>(rows.result()[5][1]).text, "n6");

  const std::vector<StandInRequest> requests = serviceRequests();
  ASSERT_EQ(requests.size(), 5u);
  const Json body = parseJson(requests[0].body);
  EXPECT_EQ(*body.asObject()->find("query"), Json("select id, name from t"));
  EXPECT_EQ(*body.asObject()->find("maxResults"), Json("1000"));
  EXPECT_EQ(*body.asObject()->find("useQueryCache"), Json(true));
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].query.at("location"), "EU") << i;
  }
  EXPECT_EQ(requests[2].query.at("maxResults"), "1000");
  EXPECT_EQ(requests[3].query.at("maxResults"), "100000");
  EXPECT_EQ(requests[3].query.at("pageToken"), "t2");
  EXPECT_EQ(requests[4].query.at("pageToken"), "t3");

  EXPECT_EQ(log_.ofKind("clientBigQueryPollingForSlowQuery").size(), 1u);
  EXPECT_EQ(support::writeJson(log_.ofKind("clientBigQueryPollingForSlowQuery")[0].rawEventData),
            R"({"job":"job_1","query":"select id, name from t"})");
  std::vector<std::string> counts;
  for (const auto& e : log_.ofKind("clientBigQueryReceivedRows")) {
    counts.push_back(support::writeJson(e.rawEventData));
  }
  EXPECT_EQ(counts, (std::vector<std::string>{R"({"job":"job_1","numRow":2})",
                                              R"({"job":"job_1","numRow":3})",
                                              R"({"job":"job_1","numRow":1})"}));
  // Each request has its own id, paired by its response event.
  const auto sent = log_.ofKind("clientBigQueryRequest");
  const auto received = log_.ofKind("clientBigQueryResponseReceived");
  ASSERT_EQ(sent.size(), 5u);
  ASSERT_EQ(received.size(), 5u);
  EXPECT_NE(sent[0].rawEventData.asObject()->find("requestId"), nullptr);
  EXPECT_NE(*sent[0].rawEventData.asObject()->find("requestId"),
            *sent[1].rawEventData.asObject()->find("requestId"));
  EXPECT_EQ(log_.allText().find(issuedToken_), std::string::npos);
}

TEST_F(BigQueryDriverTest, ErrorShapesBecomeFailures) {
  std::string scenario;
  route([&](const StandInRequest& r) {
    const bool start = r.method == "POST";
    if (scenario == "rejected") {
      return jsonReply(R"({"error":{"code":400,"errors":[{"message":" Syntax error at [1:1] "}]}})",
                       400);
    }
    if (scenario == "noBody") return jsonReply("", 503);
    if (scenario == "pollHtml") {
      if (start) return jsonReply(R"({"jobReference":{"jobId":"j"},"jobComplete":false})");
      StandInReply reply = jsonReply("<html>oops</html>", 500);
      reply.contentType = "text/html";
      return reply;
    }
    if (scenario == "noJob") return jsonReply(R"({"jobComplete":true})");
    if (scenario == "noSchema")
      return jsonReply(R"({"jobReference":{"jobId":"j"},"jobComplete":true})");
    if (scenario == "pageEmptyErrors") {
      if (start) {
        return jsonReply(R"({"jobReference":{"jobId":"j"},"jobComplete":true,)" +
                         std::string(kSchema) + R"(,"rows":)" + rowsJson(1, 1) +
                         R"(,"pageToken":"p2"})");
      }
      return jsonReply(R"({"error":{"errors":[]}})", 403);
    }
    if (scenario == "repeatedToken" || scenario == "dropped" || scenario == "wentBack") {
      if (start) {
        return jsonReply(R"({"jobReference":{"jobId":"j"},"jobComplete":true,)" +
                         std::string(kSchema) + R"(,"rows":)" + rowsJson(1, 1) +
                         R"(,"pageToken":"p2"})");
      }
      if (scenario == "dropped") {
        StandInReply reply;
        reply.drop = true;
        return reply;
      }
      if (scenario == "wentBack") return jsonReply(R"({"jobComplete":false})");
      return jsonReply(R"({"jobComplete":true,)" + std::string(kSchema) + R"(,"rows":)" +
                       rowsJson(2, 1) + R"(,"pageToken":"p2"})");
    }
    return jsonReply("{}", 404);
  });
  RawConnection connection = connect();
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"rejected", "Syntax error at [1:1]"},
      {"noBody", "Unspecified Error"},
      {"pollHtml", "Unspecified Error"},
      {"noJob", "Internal Error: job id not included in BigQuery response"},
      {"noSchema", "Internal Error: schema data not included in BigQuery response"},
      {"pageEmptyErrors", "Unspecified Error"},
      {"repeatedToken", "Internal Error: empty or repeated page token in BigQuery response"},
      {"wentBack",
       "Internal Error: Unexpected: BigQuery Job went back computing state after streaming had "
       "started"}};
  for (const auto& [name, message] : failures) {
    scenario = name;
    Outcome<std::vector<Row>> rows = allRows(connection, "select 1");
    ASSERT_TRUE(rows.isFailure()) << name;
    EXPECT_EQ(rows.failure().message, message) << name;
  }
  // The cancel of a query whose job loop failed has nothing to do.
  scenario = "pollHtml";
  const std::size_t before = serviceRequests().size();
  QueryStart failed = connection.rcQuery("select 1");
  ResourceScope failedScope;
  ASSERT_TRUE(failed.result(failedScope).isFailure());
  failed.cancel();
  EXPECT_EQ(serviceRequests().size(), before + 2) << "jobs.query and the poll, no jobs.cancel";
  const auto userErrors = log_.ofKind("clientBigQueryUserError");
  ASSERT_GE(userErrors.size(), 3u);
  // A refused jobs.query is a request error, a refused poll a query error.
  EXPECT_EQ(support::writeJson(userErrors[0].rawEventData),
            R"({"error":{"tag":"BQRequestError","msg":"Syntax error at [1:1]"}})");
  EXPECT_EQ(support::writeJson(userErrors[1].rawEventData),
            R"({"error":{"tag":"BQRequestError","msg":"Unspecified Error"}})");
  EXPECT_EQ(support::writeJson(userErrors[2].rawEventData),
            R"({"error":{"tag":"BQQueryError","msg":"Unspecified Error"}})");

  // A dropped connection on a later page is no BigQuery error: logged, then raised.
  scenario = "dropped";
  EXPECT_THROW((void)allRows(connection, "select 1"), HttpError);
  EXPECT_EQ(log_.ofKind("clientBigQueryUncaughtException").size(), 1u);
}

// A cancel while the job may run asks the service once to cancel it, and the query's end says that
// the job may still have completed (the service takes a cancel as a request); one that comes
// before the query was sent sends nothing.
TEST_F(BigQueryDriverTest, CancelWhilePollingSendsJobsCancelOnce) {
  std::atomic<bool> holdTheStart{false};
  route([&](const StandInRequest& r) {
    if (r.method == "POST" && r.path.ends_with("/queries")) {
      StandInReply reply = jsonReply(
          R"({"jobReference":{"jobId":"slow","location":"asia-east1"},"jobComplete":false})");
      if (holdTheStart) reply.delay = std::chrono::milliseconds(300);
      return reply;
    }
    if (r.path.ends_with("/cancel")) return jsonReply(R"({"kind":"bigquery#jobCancelResponse"})");
    StandInReply reply = jsonReply(R"({"jobComplete":false})");
    reply.delay = std::chrono::seconds(60);
    return reply;
  });
  RawConnection connection = connect();
  auto cancelsSent = [&] {
    std::vector<StandInRequest> cancels;
    for (auto& r : serviceRequests()) {
      if (r.path.ends_with("/cancel")) cancels.push_back(r);
    }
    return cancels;
  };
  // Cancelled once the service holds a poll, and once while it holds jobs.query itself.
  for (const std::size_t heldRequests : {std::size_t{2}, std::size_t{1}}) {
    holdTheStart = heldRequests == 1;
    const std::size_t before = serviceRequests().size();
    QueryStart start = connection.rcQuery("select slow()");
    std::thread canceller([&] {
      for (int i = 0; i < 3000 && serviceRequests().size() < before + heldRequests; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      start.cancel();
      start.cancel();
    });
    ResourceScope scope;
    Outcome<QueryResult> result = start.result(scope);
    testsupport::joinWithin(canceller, "the cancelling thread to end");
    ASSERT_TRUE(result.isResult()) << heldRequests << ": " << result.failure().message;
    EXPECT_TRUE(result.result().header.empty()) << heldRequests;
    const StatementEnd end = start.end();
    EXPECT_EQ(end.unsent, Unsent::No) << heldRequests;
    EXPECT_TRUE(end.outcomeUnknown) << heldRequests;
    EXPECT_FALSE(end.ranToEnd) << heldRequests;
  }
  const std::vector<StandInRequest> cancels = cancelsSent();
  ASSERT_EQ(cancels.size(), 2u) << "each query's job loop sends jobs.cancel once";
  EXPECT_EQ(cancels[0].path, std::string(kRoot) + "/jobs/slow/cancel");
  EXPECT_EQ(cancels[0].query.at("location"), "asia-east1");

  const std::size_t before = serviceRequests().size();
  QueryStart unsent = connection.rcQuery("select slow()");
  unsent.cancel();
  ResourceScope scope;
  ASSERT_TRUE(unsent.result(scope).isResult());
  EXPECT_EQ(unsent.end().unsent, Unsent::Canceled);
  EXPECT_EQ(serviceRequests().size(), before) << "a query cancelled before it was sent";
}

// The run reads what the service did with each query from the driver's end, as it does for every
// driver: a job that completed ran to its end, and one whose cancel came while it ran may still
// complete, which its dataset says instead of reading cancelled; one cancelled before it was sent
// sends nothing and reads cancelled.
TEST_F(BigQueryDriverTest, TheRunReadsWhatTheServiceDidWithEachQuery) {
  std::atomic<bool> slow{false};
  route([&](const StandInRequest& r) {
    if (r.method == "POST" && r.path.ends_with("/queries")) {
      if (slow) return jsonReply(R"({"jobReference":{"jobId":"slow"},"jobComplete":false})");
      return jsonReply(R"({"jobReference":{"jobId":"quick"},"jobComplete":true,)" +
                       std::string(kSchema) + R"(,"rows":)" + rowsJson(1, 2) + "}");
    }
    if (r.path.ends_with("/cancel")) return jsonReply("{}");
    StandInReply reply = jsonReply(R"({"jobComplete":false})");
    reply.delay = std::chrono::seconds(60);
    return reply;
  });
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("lumra-bigquery-run-" + std::to_string(::getpid()));
  const cache::ResultCache cache(root, 20, [](support::Json) {});
  RawConnection raw = connect();
  run::RunServices services{&cache};
  // The dataset of a run of one query; beside runs while it goes on, and cancelledFirst signals its
  // cancel before it starts.
  const auto runOf = [&](const std::function<void(run::RunCell&)>& beside, bool cancelledFirst) {
    run::RunRegistry registry;
    auto cell = registry.newCell(
        run::createRun({}, entity::DBType::DBBigQuery, entity::UserId{entity::newRandomBid()},
                       entity::QueryId{entity::newRandomBid()}, "select * from t"));
    if (cancelledFirst) cell->read()->rsCancel->signal();
    std::thread executor([&] {
      run::executeRun(Connection{{}, raw.rcClose, raw}, {}, services, *cell);
    });
    if (beside) beside(*cell);
    testsupport::joinWithin(executor, "the run to end");
    const auto state = cell->read();
    return state->rsDatasets.at(run::datasetKey(state->rsRun.statements.at(0)));
  };
  const entity::Dataset done = runOf({}, false);
  EXPECT_EQ(done.state, entity::DatasetState::DSSuccess) << done.message.value_or("");
  EXPECT_EQ(done.rowCount, 2);
  // Cut at the row cap, a completed job still ran to its end.
  services.maxResultRows = 1;
  const entity::Dataset cut = runOf({}, false);
  EXPECT_EQ(cut.rowCount, 1);
  EXPECT_EQ(cut.notices,
            std::vector<std::string>{"The statement ran to its end on the database, and what it "
                                     "changed was kept; the result shows its first 1 row."});
  services.maxResultRows = run::kMaxResultRows;

  slow = true;
  const entity::Dataset stopped = runOf(
      [&](run::RunCell& cell) {
        standIn_->waitForRequests(standIn_->requests().size() + 2);  // jobs.query, the held poll
        cell.read()->rsCancel->signal();
      },
      false);
  EXPECT_EQ(stopped.state, entity::DatasetState::DSError);
  EXPECT_EQ(stopped.message, std::string(run::kOutcomeUnknownText));

  const std::size_t sent = serviceRequests().size();
  const entity::Dataset cancelled = runOf({}, true);
  EXPECT_EQ(cancelled.state, entity::DatasetState::DSCanceled);
  EXPECT_EQ(serviceRequests().size(), sent) << "a query was sent after the cancel";
  std::filesystem::remove_all(root);
}

TEST_F(BigQueryDriverTest, CancelWhileStreamingAndEarlyStop) {
  std::atomic<int> laterPages{0};
  route([&](const StandInRequest& r) {
    if (r.method == "POST" && r.path.ends_with("/queries")) {
      return jsonReply(R"({"jobReference":{"jobId":"big"},"jobComplete":true,)" +
                       std::string(kSchema) + R"(,"rows":)" + rowsJson(1, 2) +
                       R"(,"pageToken":"p2"})");
    }
    if (r.path.ends_with("/cancel")) return jsonReply("{}");
    ++laterPages;
    StandInReply reply = jsonReply(R"({"jobComplete":true,)" + std::string(kSchema) +
                                   R"(,"rows":)" + rowsJson(10, 1) + R"(,"pageToken":"p)" +
                                   std::to_string(laterPages.load() + 2) + "\"}");
    reply.delay = std::chrono::seconds(60);
    return reply;
  });
  RawConnection connection = connect();
  {
    QueryStart start = connection.rcQuery("select * from big");
    ResourceScope scope;
    Outcome<QueryResult> result = start.result(scope);
    ASSERT_TRUE(result.isResult());
    auto first = result.result().rows->next();
    ASSERT_TRUE(first.isResult());
    EXPECT_EQ(idsOf(*first.result()), (std::vector<std::int64_t>{1, 2}));
    standIn_->waitForRequests(3);  // the token, jobs.query and the held second page
    start.cancel();
    // Stopped and closed: the stream ends normally.
    auto rest = result.result().rows->next();
    ASSERT_TRUE(rest.isResult());
    EXPECT_FALSE(rest.result().has_value());
  }
  std::size_t cancels = 0;
  for (auto& r : serviceRequests()) cancels += r.path.ends_with("/jobs/big/cancel") ? 1 : 0;
  EXPECT_EQ(cancels, 1u);
  const auto sent = log_.ofKind("clientBigQueryRequest");
  EXPECT_NE(support::writeJson(sent.back().rawEventData).find("bigquery.jobs.cancel"),
            std::string::npos);

  // A consumer that stops after the first page stops the worker in its held request.
  const int pagesBefore = laterPages.load();
  const std::size_t requestsBefore = standIn_->requests().size();
  {
    QueryStart start = connection.rcQuery("select * from big");
    ResourceScope scope;
    Outcome<QueryResult> result = start.result(scope);
    ASSERT_TRUE(result.isResult());
    ASSERT_TRUE(result.result().rows->next().isResult());
    standIn_->waitForRequests(requestsBefore + 2);  // jobs.query and the held second page
    // The stand-in records a request before its handler counts it.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         laterPages.load() <= pagesBefore && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)result.result().rows->close();
  }
  EXPECT_EQ(laterPages.load(), pagesBefore + 1) << "no page is fetched for nobody";
}

TEST_F(BigQueryDriverTest, PreviewRunsOneQueryJob) {
  route([](const StandInRequest&) {
    return jsonReply(R"({"jobReference":{"jobId":"pv"},)" + std::string(kSchema) + R"(,"rows":)" +
                     rowsJson(1, 3) + "}");
  });
  RawConnection connection = connect();
  ResourceScope scope;
  Outcome<QueryRows> rows = connection.rcPreview(SchemaPath{"sales", "orders"})(scope);
  ASSERT_TRUE(rows.isResult());
  EXPECT_EQ(rows.result().rows.size(), 3u);
  EXPECT_EQ(rows.result().header,
            (QueryHeader{{"id", ColumnType::IntType}, {"name", ColumnType::TextType}}));
  const Json body = parseJson(serviceRequests().back().body);
  EXPECT_EQ(*body.asObject()->find("query"),
            Json("select * from [demo-project:sales.orders] limit 1000;"));

  const std::size_t before = serviceRequests().size();
  Outcome<QueryRows> refused = connection.rcPreview(SchemaPath{"sales", "x] --"})(scope);
  EXPECT_TRUE(refused.isFailure());
  EXPECT_EQ(serviceRequests().size(), before);
}

// A request or query text is logged whole while it fits the excerpt, with no length beside it;
// a longer one as its excerpt and its whole length.
TEST(BigQueryEventTest, TextsAreLoggedWholeOrAsAnExcerptWithTheirLength) {
  const std::string whole(logging::kExcerptBytes, 'q');
  const std::string longer = whole + "q";
  const std::string length = std::to_string(longer.size());
  const auto written = [](const Json& data) { return support::writeJson(data); };
  EXPECT_EQ(written(BQPollingForSlowQueryEv{"j", whole}.data()),
            R"({"job":"j","query":")" + whole + R"("})");
  EXPECT_EQ(written(BQPollingForSlowQueryEv{"j", longer}.data()),
            R"({"job":"j","query":")" + whole + R"(","queryLength":)" + length + "}");
  EXPECT_EQ(written(BQRequestEv{"r", whole}.data()),
            R"({"requestId":"r","request":")" + whole + R"("})");
  EXPECT_EQ(written(BQRequestEv{"r", longer}.data()),
            R"({"requestId":"r","request":")" + whole + R"(","requestLength":)" + length + "}");
}

}  // namespace
}  // namespace lumra::sql::bigquery
