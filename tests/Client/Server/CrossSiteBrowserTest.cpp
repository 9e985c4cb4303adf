// Pages in a real browser (headless chromium) against the real lumra executable: what a page of
// another loopback origin can read, frame and set off, and that the front end's own pages keep
// working.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Client/Server/ServerProcessFixture.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Support/Json/Json.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kBrowser = "/usr/bin/chromium";

class CrossSiteBrowserTest : public ServerProcessFixture {
 protected:
  // Loads url in a fresh headless browser (its profile named after profile), lets its scripts
  // run, and returns the text of its <pre id="result">; nullopt (and a failure) when the browser
  // did not finish or the page has no result.
  std::optional<std::string> pageResult(const std::string& url, const std::string& profile) {
    std::vector<std::string> args;
    if (::getuid() == 0) args.emplace_back("--no-sandbox");
    for (const char* arg :
         {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--enable-logging=stderr", "--virtual-time-budget=10000", "--dump-dom"}) {
      args.emplace_back(arg);
    }
    args.push_back("--user-data-dir=" + (dir_ / ("browser-" + profile)).string());
    args.push_back(url);
    testsupport::ChildProcess chromium(kBrowser, args);
    if (!chromium.waitForExit(120s).has_value()) {
      ADD_FAILURE() << "the browser did not finish: " << chromium.err();
      return std::nullopt;
    }
    const std::string& dom = chromium.out();
    const std::size_t start = dom.find("<pre id=\"result\">");
    if (start == std::string::npos) {
      ADD_FAILURE() << "no result in the page: " << dom;
      return std::nullopt;
    }
    return dom.substr(start, dom.find("</pre>", start) - start);
  }
};

// A page of another loopback origin that tries what a hostile site could: read the API with and
// without credentials, post to it as a simple request and as a text/plain form, and frame the
// front end. It writes what it could read into its own DOM.
std::string hostilePage(std::uint16_t apiPort) {
  const std::string api = "http://127.0.0.1:" + std::to_string(apiPort);
  const std::string html = R"(<!doctype html><html><body><pre id="result">pending</pre>
<iframe name="sink"></iframe>
<form id="form" method="POST" action=")" +
                           api +
                           R"(/client/lexSql" enctype="text/plain" target="sink">
<input name='{"sql":"select 1","x":"' value='"}'></form>
<iframe id="front" src=")" +
                           api + R"(/"></iframe>
<script>
const api = ")" + api + R"(";
const out = [];
async function probe(name, request) {
  try {
    const response = await request();
    out.push(name + "=read " + response.status + " " + (await response.text()).slice(0, 30));
  } catch (e) {
    out.push(name + "=blocked");
  }
}
(async () => {
  await probe("get", () => fetch(api + "/client/status"));
  await probe("credentials", () => fetch(api + "/client/status", {credentials: "include"}));
  await probe("post", () => fetch(api + "/client/lexSql", {method: "POST",
      headers: {"Content-Type": "text/plain"}, body: '{"sql":"select 1"}'}));
  document.getElementById("form").submit();
  await new Promise(resolve => setTimeout(resolve, 500));
  let framed = "unreadable";
  try { framed = document.getElementById("front").contentDocument.body.innerHTML; } catch (e) {}
  out.push("frame=" + framed);
  document.getElementById("result").textContent = out.join(";");
})();
</script></body></html>)";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
}

TEST_F(CrossSiteBrowserTest, CrossSitePageInARealBrowserReadsNothingAndCannotFrameTheFrontEnd) {
  if (!fs::exists(kBrowser)) LUMRA_COMPONENT_ABSENT("chromium is not installed");
  startServer({});
  testsupport::TestHttpServer site;
  site.setAnswer(hostilePage(port_));
  const std::optional<std::string> result = pageResult(site.url() + "/page.html", "hostile");
  ASSERT_TRUE(result);
  // The framed front end is refused by the server itself (the frame's load is not same-origin),
  // and the page cannot look into the frame either way.
  EXPECT_NE(result->find("get=blocked;credentials=blocked;post=blocked;frame=unreadable"),
            std::string::npos)
      << *result;
}

// A page of another loopback origin that makes the GETs browsers send without an Origin header,
// a no-cors fetch and an image, to a route that queries the user's database, and to the status
// probe of the open connection. It cannot read the answers; it records that its requests ended.
std::string noCorsPage(std::uint16_t apiPort, const std::string& schema) {
  const std::string api = "http://127.0.0.1:" + std::to_string(apiPort);
  const std::string html = R"(<!doctype html><html><body><pre id="result">pending</pre>
<script>
const api = ")" + api + R"(";
const sample = api + "/client/table/sample?namespace=)" +
                           schema + R"(&table=t";
function image(url) {
  return new Promise(resolve => {
    const img = new Image();
    img.onload = () => resolve("loaded");
    img.onerror = () => resolve("ended");
    img.src = url;
  });
}
(async () => {
  const out = [];
  try { await fetch(sample, {mode: "no-cors"}); out.push("fetch=ended"); }
  catch (e) { out.push("fetch=failed"); }
  out.push("img=" + await image(sample + "&n=2"));
  try { await fetch(api + "/client/connection", {mode: "no-cors"}); out.push("probe=ended"); }
  catch (e) { out.push("probe=failed"); }
  document.getElementById("result").textContent = out.join(";");
})();
</script></body></html>)";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
}

// A page of the front end, served from the static root, that calls the API as the front end does.
std::string frontEndPage(const std::string& schema) {
  return R"(<!doctype html><html><body><pre id="result">pending</pre>
<script>
(async () => {
  const out = [];
  for (const [name, path] of [["status", "/client/status"],
                              ["sample", "/client/table/sample?namespace=)" +
         schema + R"(&table=t"]]) {
    try { out.push(name + "=" + (await fetch(path)).status); }
    catch (e) { out.push(name + "=failed"); }
  }
  document.getElementById("result").textContent = out.join(";");
})();
</script></body></html>)";
}

// A schema of the test's own holding one small table t, dropped again at the end.
class ScratchTable {
 public:
  explicit ScratchTable(const testsupport::PostgresServer& pg)
      : admin_(sql::PgConnection::open(
            sql::postgresConnInfo({pg.host, pg.port, pg.database, pg.user, pg.password}))),
        schema_(testsupport::uniquePostgresName("lumra_fetch_site")) {
    exec("CREATE SCHEMA " + schema_ + "; CREATE TABLE " + schema_ + ".t (id int); INSERT INTO " +
         schema_ + ".t VALUES (1), (2)");
  }
  ScratchTable(const ScratchTable&) = delete;
  ScratchTable& operator=(const ScratchTable&) = delete;
  ~ScratchTable() { exec("DROP SCHEMA " + schema_ + " CASCADE"); }

  const std::string& schema() const { return schema_; }

  // The sequential scans of the table so far, as the statistics show them; -1 when unknown.
  int seqScans() {
    const std::string count = exec("SELECT seq_scan FROM pg_stat_user_tables WHERE schemaname = '" +
                                   schema_ + "' AND relname = 't'");
    return count.empty() ? -1 : std::stoi(count);
  }

 private:
  // The first value of the last result, empty when there is none.
  std::string exec(const std::string& sql) {
    const sql::PgConnection::ExecResult result = admin_->exec(sql);
    EXPECT_TRUE(result.result) << sql << ": " << result.connectionError;
    if (!result.result || PQntuples(result.result.get()) == 0) return {};
    return PQgetvalue(result.result.get(), 0, 0);
  }

  std::shared_ptr<sql::PgConnection> admin_;
  std::string schema_;
};

// The no-cors GETs of another page reach no handler, so they open no session and run no query on
// the user's database (the table's sequential scans stay as they were), while the front end's own
// page still loads and calls the API, and its sample is the one scan counted.
TEST_F(CrossSiteBrowserTest, NoCorsRequestsOfAnotherPageRunNoQueryWhileTheFrontEndWorks) {
  if (!fs::exists(kBrowser)) LUMRA_COMPONENT_ABSENT("chromium is not installed");
  const auto pg = testsupport::postgresServerFromEnv();
  if (!pg) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  ScratchTable table(*pg);
  const std::string& schema = table.schema();
  std::ofstream(dir_ / "static" / "app.html") << frontEndPage(schema);
  startServer({});
  ASSERT_NE(port_, 0);
  const support::JsonObject info{{"nickname", "fetch site"}, {"type", "postgres"},
                                 {"host", pg->host},         {"port", pg->port},
                                 {"database", pg->database}, {"user", pg->user},
                                 {"password", pg->password}};
  const auto connected = testsupport::sendHttp(
      port_, "POST", "/client/connection", {},
      support::writeJson(support::JsonObject{{"id", "abcdefghijkmnpq5"}, {"info", info}}));
  ASSERT_EQ(connected.status, 200) << connected.body;
  const int before = table.seqScans();
  ASSERT_GE(before, 0);

  testsupport::TestHttpServer site;
  site.setAnswer(noCorsPage(port_, schema));
  const std::optional<std::string> hostile = pageResult(site.url() + "/page.html", "hostile");
  ASSERT_TRUE(hostile);
  EXPECT_NE(hostile->find("fetch=ended;img=ended;probe=ended"), std::string::npos) << *hostile;

  const std::optional<std::string> front =
      pageResult("http://127.0.0.1:" + std::to_string(port_) + "/app.html", "front");
  ASSERT_TRUE(front);
  EXPECT_NE(front->find("status=200;sample=200"), std::string::npos) << *front;

  // Statistics arrive a moment after each session ends; the front end's scan came last.
  int after = table.seqScans();
  for (const auto until = Clock::now() + 30s; after <= before && Clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    after = table.seqScans();
  }
  EXPECT_EQ(after, before + 1);
}

}  // namespace
}  // namespace lumra::client
