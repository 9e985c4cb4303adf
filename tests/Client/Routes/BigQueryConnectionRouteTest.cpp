// A "bigquery" connection opened through the running lumra executable, against a loopback HTTPS
// stand-in of the service whose root URL, token URI and CA reach the process through its settings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "Support/Json/Json.hpp"
#include "TestSupport/HttpsStandIn.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/Process.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;
using support::JsonObject;
using testsupport::jsonReply;
using testsupport::StandInReply;
using testsupport::StandInRequest;

class BigQueryConnectionRouteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = std::make_unique<testsupport::TestCertificates>();
  }
  static void TearDownTestSuite() { certificates_.reset(); }

  void SetUp() override {
    standIn_ = std::make_unique<testsupport::HttpsStandIn>(
        *certificates_, [this](const StandInRequest& request) { return answer(request); });
    // The process id keeps test processes that run side by side out of each other's folders; tests
    // of one process reuse the name, which works because TearDown removes the folder.
    dir_ = fs::temp_directory_path() / ("lumra-bigquery-route-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "static");
    // The child inherits these; nothing else in this test reads the environment.
    ::setenv("LUMRA_BIGQUERY_ROOT_URL", (standIn_->url() + "/bigquery/v2").c_str(), 1);
    ::setenv("LUMRA_BIGQUERY_TOKEN_URI", (standIn_->url() + "/token").c_str(), 1);
    ::setenv("LUMRA_BIGQUERY_CA_BUNDLE", certificates_->caFile().c_str(), 1);
    // Port 0 lets the system pick a free port, so the number has to be read back from the output
    // below. The variables are unset right after the start so that no later child of this test
    // process inherits them.
    process_ = std::make_unique<testsupport::ChildProcess>(
        testsupport::lumraExecutable(),
        std::vector<std::string>{"--port", "0", "--appDir", (dir_ / "app").string(), "--cacheDir",
                                 (dir_ / "cache").string(), "--staticRoot",
                                 (dir_ / "static").string(), "--serverUrl", "http://127.0.0.1:1"});
    ::unsetenv("LUMRA_BIGQUERY_ROOT_URL");
    ::unsetenv("LUMRA_BIGQUERY_TOKEN_URI");
    ::unsetenv("LUMRA_BIGQUERY_CA_BUNDLE");
    const auto line = process_->waitForLine("port: ");
    ASSERT_TRUE(line) << "no port line; stderr: " << process_->err();
    // The prefix "port: " is six characters long, so "port: 40123" leaves "40123" for stoi.
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
  }

  void TearDown() override {
    process_.reset();
    standIn_.reset();
    fs::remove_all(dir_);
  }

  StandInReply answer(const StandInRequest& request) {
    // The token request comes before the bearer check because it is the one that obtains the token
    // and cannot carry it yet.
    if (request.path == "/token") {
      if (!testsupport::verifiedAssertion(request.body, certificates_->serviceKeyPem())) {
        return jsonReply(R"({"error":"invalid_grant"})", 400);
      }
      return jsonReply(R"({"access_token":"route-token","expires_in":3600})");
    }
    if (request.header("Authorization") != "Bearer route-token") return jsonReply("{}", 401);
    const std::string project = "/bigquery/v2/projects/route-project";
    if (request.method == "POST" && request.path == project + "/queries") {
      // The job is reported complete with its single row, so the caller has no reason to poll for
      // a result.
      return jsonReply(R"({"jobReference":{"jobId":"probe"},"jobComplete":true,)"
                       R"("schema":{"fields":[{"name":"f0_","type":"INTEGER"}]},)"
                       R"("rows":[{"f":[{"v":"1"}]}]})");
    }
    // Each listing supplies the name used in the next path: sales leads to its tables, orders to
    // its columns. Changing a name here means changing the later paths and the set the first test
    // expects.
    if (request.path == project + "/datasets") {
      return jsonReply(R"({"datasets":[{"id":"route-project:sales"}]})");
    }
    if (request.path == project + "/datasets/sales/tables") {
      return jsonReply(R"({"tables":[{"tableReference":{"tableId":"orders"}}]})");
    }
    if (request.path == project + "/datasets/sales/tables/orders") {
      return jsonReply(R"({"schema":{"fields":[{"name":"id","type":"INTEGER"}]}})");
    }
    return jsonReply("{}", 404);
  }

  // The route answers 200 for a refused key too; whether the connection opened is told by the
  // returned status, whose tag is "Open" or "Failed".
  Json post(const std::string& key) {
    const JsonObject info{{"nickname", "warehouse"}, {"type", "bigquery"}, {"bigQueryKey", key}};
    const std::string body =
        support::writeJson(JsonObject{{"id", "cccccccccccccccc"}, {"info", info}});
    const auto reply = testsupport::sendHttp(port_, "POST", "/client/connection", {}, body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return *support::parseJson(reply.body).asObject()->find("status");
  }

  std::string keyText() const {
    return support::writeJson(JsonObject{{"type", "service_account"},
                                         {"project_id", "route-project"},
                                         {"private_key_id", "kid"},
                                         {"private_key", Json(certificates_->serviceKeyPem())},
                                         {"client_email", "svc@route-project.example"},
                                         {"client_id", "1"}});
  }

  // client.log once it holds text, waiting with a generous bound for the writer thread.
  std::string clientLogWith(const std::string& needle) const {
    const fs::path path = dir_ / "cache" / "app_data" / "client.log";
    std::string text;
    // Reads the whole file afresh up to 3000 times, 10 ms apart, so about 30 s at the least before
    // giving up. A file that does not exist yet reads as empty text. On giving up the last text is
    // returned, so the caller's failed expectation can print it.
    for (int i = 0; i < 3000; ++i) {
      std::ifstream in(path);
      std::stringstream content;
      content << in.rdbuf();
      text = content.str();
      if (text.find(needle) != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    return text;
  }

  static std::unique_ptr<testsupport::TestCertificates> certificates_;
  std::unique_ptr<testsupport::HttpsStandIn> standIn_;
  fs::path dir_;
  std::unique_ptr<testsupport::ChildProcess> process_;
  std::uint16_t port_ = 0;
};

std::unique_ptr<testsupport::TestCertificates> BigQueryConnectionRouteTest::certificates_;

TEST_F(BigQueryConnectionRouteTest, OpensWithAKeyAndLoadsTheSchemaThroughTheService) {
  // The blanks and the line break around the key must not keep it from being parsed.
  const Json status = post("  " + keyText() + "\n");
  EXPECT_EQ(status, support::parseJson(R"({"tag":"Open","contents":[]})"))
      << support::writeJson(status);
  // The status probe runs as a query job; the background schema load then lists datasets,
  // tables and columns through the stand-in.
  const std::string project = "/bigquery/v2/projects/route-project";
  std::set<std::string> paths;
  // The column request depends on the answers to the two listings, so seeing it means that the
  // load has come to its last step.
  for (int i = 0; i < 3000 && !paths.contains("GET " + project + "/datasets/sales/tables/orders");
       ++i) {
    std::this_thread::sleep_for(10ms);
    for (const auto& r : standIn_->requests()) paths.insert(r.method + " " + r.path);
  }
  // Comparing whole sets also catches a request to an unexpected path, while a repeated request
  // goes unnoticed because the set holds it once.
  EXPECT_EQ(paths, (std::set<std::string>{"POST /token", "POST " + project + "/queries",
                                          "GET " + project + "/datasets",
                                          "GET " + project + "/datasets/sales/tables",
                                          "GET " + project + "/datasets/sales/tables/orders"}));
  const std::string log = clientLogWith("bigquery.tables.get");
  EXPECT_NE(log.find("\"clientBigQueryAuthSuccess\""), std::string::npos) << log;
  EXPECT_NE(log.find("bigquery.datasets.list"), std::string::npos) << log;
  // These two expectations mean something only because the log already holds the records of the
  // authentication and the schema calls.
  EXPECT_EQ(log.find("route-token"), std::string::npos) << "the token must not be logged";
  EXPECT_EQ(log.find("PRIVATE KEY"), std::string::npos) << "the key must not be logged";
}

TEST_F(BigQueryConnectionRouteTest, KeyFailuresReachTheUser) {
  // A key of blanks only is treated as missing, not as malformed JSON.
  EXPECT_EQ(post(" "), support::parseJson(R"({"tag":"Failed","message":"'Service Account Key' )"
                                          R"(is required to make BigQuery connections."})"));
  EXPECT_EQ(post(R"({"project_id":"route-project"})"),
            support::parseJson(R"({"tag":"Failed","message":"Invalid Service Account Key: )"
                               R"(Error in $: key \"client_id\" not present"})"));
  EXPECT_TRUE(standIn_->requests().empty()) << "a bad key sends nothing";
}

}  // namespace
}  // namespace lumra::client
