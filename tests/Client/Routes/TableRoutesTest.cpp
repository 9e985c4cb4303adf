// The schema and table routes of the running executable against the PostgreSQL test server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Client/Routes/ServerFixture.hpp"
#include "Sql/Core/SchemaPath.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::client {
namespace {

using support::Json;
using support::JsonArray;
using support::JsonObject;

const Json* member(const Json& value, std::string_view key) {
  const JsonObject* object = value.asObject();
  return object ? object->find(key) : nullptr;
}

Json errorBody(int status, const std::string& message) {
  return JsonObject{{"status", status}, {"message", message}};
}

Json left(Json value) { return JsonObject{{"tag", "Left"}, {"left", std::move(value)}}; }
Json noSchemaData() { return JsonObject{{"tag", "NoSchemaData"}, {"contents", JsonArray{}}}; }

// A loopback proxy to the database server that stops forwarding, both ways, on a connection
// whose client has sent one of the given texts (a query naming them): a server that stops
// answering in the middle of that query, as one behind a stalled network path does.
class StallingProxy {
 public:
  StallingProxy(const std::string& host, const std::string& port, std::vector<std::string> stallAt)
      : upstream_(host, port), stallAt_(std::move(stallAt)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "the proxy cannot listen";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;
  ~StallingProxy() {
    thread_ = {};  // stops and joins
    for (const Pair& pair : pairs_) {
      ::close(pair.client);
      ::close(pair.server);
    }
    ::close(listener_);
  }

  std::string port() const { return std::to_string(port_); }

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    bool stalled = false;
    std::string sent;  // what the client sent, for the stall texts
  };

  int connectUpstream() const {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(upstream_.first.c_str(), upstream_.second.c_str(), &hints, &found) != 0) {
      return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (rc != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Runs on the proxy's thread only, which alone touches pairs_ until it is joined.
  void serve(const std::stop_token& stop) {
    std::vector<char> buffer(1 << 16);
    while (!stop.stop_requested()) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Pair& pair : pairs_) {
        fds.push_back({pair.client, POLLIN, 0});
        fds.push_back({pair.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        const int client = ::accept(listener_, nullptr, nullptr);
        const int server = client < 0 ? -1 : connectUpstream();
        if (server < 0) {
          if (client >= 0) ::close(client);
        } else {
          pairs_.push_back(Pair{client, server, false, {}});
        }
      }
      for (std::size_t i = 0; i + 1 < fds.size() && i / 2 < pairs_.size(); ++i) {
        if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        Pair& pair = pairs_[i / 2];
        const bool fromClient = i % 2 == 0;
        const ssize_t got = ::recv(fromClient ? pair.client : pair.server, buffer.data(),
                                   buffer.size(), MSG_DONTWAIT);
        if (got <= 0) continue;  // a closed side stays as it is; the test ends the pair
        if (fromClient && !pair.stalled) {
          pair.sent.append(buffer.data(), static_cast<std::size_t>(got));
          for (const std::string& text : stallAt_) {
            if (pair.sent.find(text) != std::string::npos) pair.stalled = true;
          }
        }
        if (pair.stalled) continue;  // swallowed: nothing more reaches either side
        const int to = fromClient ? pair.server : pair.client;
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t n =
              ::send(to, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += n;
        }
      }
    }
  }

  std::pair<std::string, std::string> upstream_;
  std::vector<std::string> stallAt_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<Pair> pairs_;  // the proxy thread's alone while it runs
  std::jthread thread_;      // last: stopped and joined before the members it uses go
};

class TableRoutesTest : public ServerFixture {
 protected:
  void SetUp() override {
    server = testsupport::postgresServerFromEnv();
    if (!server) LUMRA_COMPONENT_ABSENT(testsupport::kNoPostgresServer);
    admin = sql::PgConnection::open(sql::postgresConnInfo(
        {server->host, server->port, server->database, server->user, server->password}));
    a = testsupport::uniquePostgresName("lumra_tr_a_");
    b = testsupport::uniquePostgresName("lumra_tr_b_");
    run("CREATE SCHEMA " + a + "; CREATE SCHEMA " + b + ";" + "CREATE TABLE " + a +
        ".orders (id integer, region text, PRIMARY KEY (id, region));" +
        "CREATE UNIQUE INDEX orders_region ON " + a + ".orders (region, id);" + "CREATE TABLE " +
        a + ".lines (order_id integer, order_region text, qty integer," +
        " CONSTRAINT fk_shared FOREIGN KEY (order_id, order_region) REFERENCES " + a +
        ".orders (id, region));" + "CREATE TABLE " + a +
        ".notes (order_id integer, order_region text, CONSTRAINT fk_shared FOREIGN KEY" +
        " (order_id, order_region) REFERENCES " + a + ".orders (id, region));" + "CREATE TABLE " +
        b + ".orders (note text);" + "CREATE TABLE " + a +
        ".\"Mixed\"\"Case.T\" (\"Id\" integer, flag boolean, at date, amount numeric);" +
        "INSERT INTO " + a + ".\"Mixed\"\"Case.T\" VALUES (1, true, '2016-05-01', 2.5)," +
        " (2, false, NULL, NULL);");
  }
  void TearDown() override {
    if (admin) run("DROP SCHEMA " + a + " CASCADE; DROP SCHEMA " + b + " CASCADE");
  }

  void run(const std::string& sql) {
    const sql::PgConnection::ExecResult result = admin->exec(sql);
    ASSERT_TRUE(result.result) << sql << ": " << result.connectionError;
  }

  std::string connectBody(const std::string& id, const std::string& port = "") const {
    return R"({"id":")" + id + R"(","info":{"type":"postgres","host":")" + server->host +
           R"(","port":")" + (port.empty() ? server->port : port) + R"(","database":")" +
           server->database + R"(","user":")" + server->user + R"(","password":")" +
           server->password + R"("}})";
  }

  // The bare state, polled until the load has finished; every state seen is recorded.
  Json waitForFinished(std::set<std::string>& seen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      const Json state = callJson("GET", "/client/table", 200);
      const Json* type = member(state, "type");
      if (!type || !type->asString()) return state;
      if (*type->asString() != "tables" && *type->asString() != "columns") return state;
      seen.insert(*type->asString());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the schema load did not finish";
    return Json();
  }

  std::optional<testsupport::PostgresServer> server;
  std::shared_ptr<sql::PgConnection> admin;
  std::string a;
  std::string b;
};

TEST_F(TableRoutesTest, BrowsesTheSchemaOfTheOpenConnection) {
  startServer();
  // Nothing to show before a connect; the parameters are checked before anything else.
  EXPECT_EQ(callJson("GET", "/client/table", 404), errorBody(404, "not found"));
  EXPECT_EQ(callJson("GET", "/client/table/tables", 200), left(noSchemaData()));
  EXPECT_EQ(callJson("GET", "/client/table/schema", 200), left(noSchemaData()));
  EXPECT_EQ(callJson("GET", "/client/table/metadata", 400),
            errorBody(400, "Failed to connect: Not connected to a database!"));
  for (const auto& [target, message] : std::vector<std::pair<std::string, std::string>>{
           {"/client/table/sample", "param \"namespace\" is required"},
           {"/client/table/sample?table=t", "param \"namespace\" is required"},
           {"/client/table/sample?namespace&table=t", "param \"namespace\" is required"},
           {"/client/table/sample?namespace=public", "param \"table\" is required"},
           // A NUL would end the name short in the query's text.
           {"/client/table/sample?namespace=public&table=orders%00x",
            "illegal value for param \"table\": a name without NUL characters is expected"},
           {"/client/table/sample?namespace=pub%00lic&table=orders",
            "illegal value for param \"namespace\": a name without NUL characters is expected"},
           {"/client/table/sample?namespace=&table=t",
            "Problem running tables query: Not connected to a database!"}}) {
    EXPECT_EQ(callJson("GET", target, 400), errorBody(400, message)) << target;
  }
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/client/table"},
                                                        {"HEAD", "/client/table/schema"},
                                                        {"GET", "/client/table/schema/columns"},
                                                        {"GET", "/client/table/Schema"},
                                                        {"GET", "/client/tables"}}) {
    EXPECT_EQ(call(method, target).status, 404) << method << " " << target;
  }

  // A stored connection, marked as used by the connect that names it.
  const std::string id = "abcdefghijklmnop";
  callJson("POST", "/client/storedconnection", 200,
           R"({"id":")" + id + R"(","lastConnected":null,"info":{"type":"postgres"}})");
  const Json opened = callJson("POST", "/client/connection", 200, connectBody(id));
  ASSERT_EQ(*member(*member(opened, "status"), "tag"), Json("Open")) << support::writeJson(opened);
  const Json stored = callJson("GET", "/client/storedconnection", 200);
  EXPECT_TRUE(member(stored.asArray()->at(0), "lastConnected")->asString());

  std::set<std::string> seen;
  const Json state = waitForFinished(seen);
  ASSERT_EQ(*member(state, "type"), Json("finished")) << support::writeJson(state);
  for (const std::string& stage : seen) EXPECT_TRUE(stage == "tables" || stage == "columns");

  // The tree: both namespaces, columns in table order, a table without rows listed too.
  const Json tree = callJson("GET", "/client/table/schema", 200);
  ASSERT_EQ(*member(tree, "tag"), Json("Right")) << support::writeJson(tree);
  const Json& schema = *member(tree, "right");
  EXPECT_EQ(*member(state, "schema"), schema);
  EXPECT_EQ(*member(*member(schema, a), "orders"),
            (JsonArray{JsonArray{"id", "int"}, JsonArray{"region", "text"}}));
  EXPECT_EQ(*member(*member(schema, b), "orders"), (JsonArray{JsonArray{"note", "text"}}));
  EXPECT_EQ(*member(*member(schema, a), "Mixed\"Case.T"),
            (JsonArray{JsonArray{"Id", "int"}, JsonArray{"flag", "bool"}, JsonArray{"at", "date"},
                       JsonArray{"amount", "numeric"}}));
  const Json tables = callJson("GET", "/client/table/tables", 200);
  std::set<std::pair<std::string, std::string>> listed;
  for (const Json& item : *member(tables, "right")->asArray()) {
    listed.emplace(*item.asArray()->at(0).asString(), *item.asArray()->at(1).asString());
  }
  for (const auto& expected :
       {std::pair{a, std::string("orders")}, std::pair{b, std::string("orders")},
        std::pair{a, std::string("lines")}, std::pair{a, std::string("notes")}}) {
    EXPECT_TRUE(listed.count(expected)) << expected.first << "." << expected.second;
  }

  // Keys and indexes: a composite primary key, one foreign key per table although both share
  // a name, and the unique index.
  const Json metadata = callJson("GET", "/client/table/metadata", 200);
  const std::string orders = sql::renderSchemaPath({a, "orders"});
  EXPECT_EQ(*member(*member(metadata, "primaryKeys"), orders), (JsonArray{"id", "region"}));
  EXPECT_EQ(*member(*member(metadata, "indexes"), sql::renderSchemaPath({a, "orders_region"})),
            (JsonObject{{"indexedTable", orders},
                        {"indexedColumns", JsonArray{"id", "region"}},
                        {"uniqueIdx", true}}));
  std::set<std::string> fkTables;
  bool plainKey = false;
  for (const auto& [key, value] : *member(metadata, "foreignKeys")->asObject()) {
    const sql::SchemaPath path = sql::parseSchemaPath(key);
    if (path.spNamespace != a) continue;
    plainKey = plainKey || path.spPathedName == "fk_shared";
    fkTables.insert(*member(value, "table")->asString());
    EXPECT_EQ(*member(value, "referencedTable"), Json(orders));
    EXPECT_EQ(member(value, "columnPairs")->asArray()->size(), 2u);
  }
  EXPECT_TRUE(plainKey);
  EXPECT_EQ(fkTables, (std::set<std::string>{sql::renderSchemaPath({a, "lines"}),
                                             sql::renderSchemaPath({a, "notes"})}));

  // A sample of a mixed-case table whose name holds a quote and a dot.
  const Json sample = callJson(
      "GET", "/client/table/sample?namespace=" + a + "&table=Mixed%22Case.T&table=other", 200);
  EXPECT_EQ(
      sample,
      (JsonObject{{"columns", JsonArray{JsonArray{"Id", "int"}, JsonArray{"flag", "bool"},
                                        JsonArray{"at", "date"}, JsonArray{"amount", "numeric"}}},
                  {"rows", JsonArray{JsonArray{1, 1, "2016-05-01T00:00:00Z", 2.5},
                                     JsonArray{2, 0, nullptr, nullptr}}}}));
  const Json missing =
      callJson("GET", "/client/table/sample?namespace=" + a + "&table=absent", 400);
  EXPECT_EQ(member(missing, "message")->asString()->rfind("Problem running tables query: ", 0), 0u);

  // The shared connection is still usable; closing it ends the load's visibility.
  EXPECT_EQ(*member(*member(callJson("GET", "/client/connection", 200), "status"), "tag"),
            Json("Open"));
  EXPECT_EQ(call("DELETE", "/client/connection").status, 204);
  EXPECT_EQ(callJson("GET", "/client/table", 404), errorBody(404, "not found"));
  EXPECT_EQ(callJson("GET", "/client/table/schema", 200), left(noSchemaData()));
}

// A sample that the database does not answer within its limit is stopped: its query is cancelled
// on the server (its backend is free again long before the view's sleep would end), its own
// connection is closed, the answer says so, and the next requests are served.
TEST_F(TableRoutesTest, ASampleThatOutlastsItsLimitIsStopped) {
  startServer({"LUMRA_TABLE_SAMPLE_TIME_LIMIT_MS=500", "LUMRA_TABLE_METADATA_TIME_LIMIT_MS=500"});
  run("CREATE VIEW " + a + ".slow AS SELECT pg_sleep(20)::text AS s");
  const Json opened = callJson("POST", "/client/connection", 200, connectBody("abcdefghijklmnop"));
  ASSERT_EQ(*member(*member(opened, "status"), "tag"), Json("Open")) << support::writeJson(opened);
  const std::string stopped =
      "the database did not answer within 0.5s; the query was stopped and its connection closed";
  using Clock = std::chrono::steady_clock;
  // How many backends other than the test's own run a query reading the view, which locks it
  // while it runs, whatever text the backend shows.
  const auto samplesRunning = [&] {
    const sql::PgConnection::ExecResult counted = admin->exec(
        "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity s USING (pid)"
        " WHERE s.state = 'active' AND s.pid <> pg_backend_pid() AND l.relation = '" +
        a + ".slow'::regclass");
    EXPECT_TRUE(counted.result) << counted.connectionError;
    return counted.result ? std::stoi(PQgetvalue(counted.result.get(), 0, 0)) : -1;
  };
  // Polls until running(), at most the bound: a hang, not a speed, is what fails here.
  const auto waitUntil = [](auto running, std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    while (!running() && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return running();
  };

  bool seenRunning = false;
  Clock::duration sampleTook{};
  {
    std::jthread asking([&] {
      const auto asked = Clock::now();
      EXPECT_EQ(callJson("GET", "/client/table/sample?namespace=" + a + "&table=slow", 400),
                errorBody(400, "Problem running tables query: " + stopped));
      sampleTook = Clock::now() - asked;
    });
    seenRunning = waitUntil([&] { return samplesRunning() == 1; }, std::chrono::seconds(10));
  }
  EXPECT_TRUE(seenRunning) << "the sample's query was never seen running";
  EXPECT_LT(sampleTook, std::chrono::milliseconds(3500));
  const auto answered = Clock::now();
  EXPECT_TRUE(waitUntil([&] { return samplesRunning() == 0; }, std::chrono::seconds(10)))
      << "the sample's query still runs on the server";
  const auto freedAfter = Clock::now() - answered;

  // The next requests are served as before.
  EXPECT_EQ(member(callJson("GET", "/client/table/sample?namespace=" + a + "&table=orders", 200),
                   "columns")
                ->asArray()
                ->size(),
            2u);
  EXPECT_TRUE(member(callJson("GET", "/client/table/metadata", 200), "primaryKeys"));
  EXPECT_EQ(*member(*member(callJson("GET", "/client/connection", 200), "status"), "tag"),
            Json("Open"));
  std::cout << "past a limit of 0.5 s, the sample answered in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(sampleTook).count()
            << " ms, and its backend was free "
            << std::chrono::duration_cast<std::chrono::milliseconds>(freedAfter).count()
            << " ms after the answer\n";
}

// A sample and a metadata query whose server stops answering mid-query (behind a proxy that stops
// forwarding) are stopped at their limits; the open connection and the next requests are served.
TEST_F(TableRoutesTest, SampleAndMetadataOnAStalledPathAreStoppedAtTheirLimits) {
  run("CREATE TABLE " + a + ".stalled_sample (v int)");
  StallingProxy proxy(server->host, server->port, {"stalled_sample", "ref_col_name"});
  startServer({"LUMRA_TABLE_SAMPLE_TIME_LIMIT_MS=500", "LUMRA_TABLE_METADATA_TIME_LIMIT_MS=700"});
  const Json opened =
      callJson("POST", "/client/connection", 200, connectBody("abcdefghijklmnop", proxy.port()));
  ASSERT_EQ(*member(*member(opened, "status"), "tag"), Json("Open")) << support::writeJson(opened);
  using Clock = std::chrono::steady_clock;
  const auto stopped = [](const char* limit) {
    return std::string("the database did not answer within ") + limit +
           "; the query was stopped and its connection closed";
  };

  auto asked = Clock::now();
  EXPECT_EQ(callJson("GET", "/client/table/sample?namespace=" + a + "&table=stalled_sample", 400),
            errorBody(400, "Problem running tables query: " + stopped("0.5s")));
  const auto sampleTook = Clock::now() - asked;
  asked = Clock::now();
  EXPECT_EQ(callJson("GET", "/client/table/metadata", 400),
            errorBody(400, "Failed to collect metadata: " + stopped("0.7s")));
  const auto metadataTook = Clock::now() - asked;
  EXPECT_LT(sampleTook, std::chrono::seconds(30));  // a hang, not a speed, is what fails here
  EXPECT_LT(metadataTook, std::chrono::seconds(30));

  EXPECT_EQ(member(callJson("GET", "/client/table/sample?namespace=" + a + "&table=orders", 200),
                   "columns")
                ->asArray()
                ->size(),
            2u);
  EXPECT_EQ(*member(*member(callJson("GET", "/client/connection", 200), "status"), "tag"),
            Json("Open"));
  std::cout << "on a stalled path, the sample answered in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(sampleTook).count()
            << " ms (limit 500) and the metadata in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(metadataTook).count()
            << " ms (limit 700)\n";
}

}  // namespace
}  // namespace lumra::client
