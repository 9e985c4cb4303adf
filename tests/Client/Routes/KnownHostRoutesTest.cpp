/*
 * Exercises the store of accepted SSH host keys, first directly on a JSON file and then through
 * the HTTP routes that fill it. The fixture gives each test an empty folder; a store reads the
 * file when constructed, answers lookups from memory and rewrites the file on khAdd. The route
 * tests build a Client around a shared store, so a key posted to the route can be looked up in
 * that store and in a second one opened on the same file. A key has to be noted as presented
 * before the route accepts it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "Client/Client.hpp"
#include "Client/KnownHostsStore.hpp"
#include "Client/Routes/ConnectionRoutes.hpp"
#include "Client/Routes/KnownHostRoutes.hpp"
#include "Client/Server/ServerMode.hpp"
#include "Support/Json/Json.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;

ssh::HostPort server(std::string host, std::int64_t port) {
  return ssh::HostPort{{std::move(host)}, {port}};
}
// The method is the same for every key made here, so two signatures in these tests differ only by
// pubkey.
ssh::HostSignature key(std::string pubkey) { return ssh::HostSignature{{"aes128-ctr"}, {pubkey}}; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class KnownHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / testsupport::testFolderName("lumra-known-hosts-");
    // Clears what an earlier run may have left under the same name; a missing folder is no error
    // to remove_all.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "known_hosts.json"; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // test opens a store on it.
  void write(const std::string& bytes) { std::ofstream(file(), std::ios::binary) << bytes; }

  fs::path dir_;
};

// The path in each message leads to the failing element: $[0][0] is the first half of the first
// pair, here a server without its port. An empty file is an error, not an empty list, and so are
// text after the array and a byte order mark before it.
TEST_F(KnownHostsTest, FileThatDoesNotDecodeStopsTheStoreWithItsPath) {
  const struct {
    std::string bytes;
    std::string message;  // a prefix of the failure's message
  } cases[] = {
      {"", "Error in $: "},
      {"{}", "Error in $: expected [a], encountered Object"},
      {"[5]", "Error in $[0]: expected (a,b), encountered Number"},
      {R"([[{"host":"h","port":22}]])",
       "Error in $[0]: cannot unpack array of length 1 into a pair"},
      {R"([[{"host":"h"},{"method":"m","pubkey":"k"}]])", "Error in $[0][0]: "},
      {"[] x", "Error in $: "},
      {"\xEF\xBB\xBF[]", "Error in $: "},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    try {
      KnownHostsStore store(file());
      ADD_FAILURE() << c.bytes << " was read";
    } catch (const ClientKnownHostsDeserializationException& e) {
      EXPECT_TRUE(e.message().starts_with(c.message)) << c.bytes << ": " << e.message();
      EXPECT_TRUE(std::string(e.what()).starts_with("ClientKnownHostsDeserializationException \""));
    }
  }
  // White space around the array is accepted, and an empty array is a valid store without keys.
  write(" [ ]\n");
  EXPECT_EQ(KnownHostsStore(file()).khLookup(server("h", 22)), std::nullopt);
}

TEST_F(KnownHostsTest, AddsReplaceInMemoryAndRewriteTheFileOwnerOnly) {
  // Two entries for one server, with their members in differing order, which must not matter to
  // the decoder.
  write(R"([[{"port":22,"host":"db"},{"pubkey":"A","method":"aes128-ctr"}],)"
        R"([{"host":"db","port":22},{"method":"aes128-ctr","pubkey":"B"}]])");
  KnownHostsStore store(file());
  EXPECT_EQ(store.khLookup(server("db", 22)), key("B"));  // the later entry counts
  store.khAdd(server("db", 22), key("C"));
  EXPECT_EQ(store.khLookup(server("db", 22)), key("C"));
  // The rewrite leaves one entry for the duplicated server, with the members in a fixed order and
  // no line break at the end.
  EXPECT_EQ(readFile(file()),
            R"([[{"host":"db","port":22},{"method":"aes128-ctr","pubkey":"C"}]])");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  {
    // The vector's destructor joins the threads, so all eight adds have ended when the block
    // closes and the file is read again.
    std::vector<std::jthread> adders;
    for (int i = 0; i < 8; ++i) {
      adders.emplace_back([&store, i] { store.khAdd(server("DB", 100 + i), key("K")); });
    }
  }
  const KnownHostsStore reread(file());
  // Each add rewrites the whole file, so one that wrote from an outdated set of keys would drop
  // another thread's port from 100 to 107.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(reread.khLookup(server("DB", 100 + i)), key("K"));
  EXPECT_EQ(reread.khLookup(server("db", 22)), key("C"));
  // Host names are compared with case: "db" is known at port 22, "DB" only at the ports added
  // above.
  EXPECT_EQ(reread.khLookup(server("DB", 22)), std::nullopt);
}

TEST_F(KnownHostsTest, ARewriteThatFailsPartWayLeavesTheEarlierFileWhole) {
  KnownHostsStore(file()).khAdd(server("db", 22), key("A"));
  const std::string earlier = readFile(file());
  // The new document is far larger than the files may grow: its write fails part-way.
  const int status = testsupport::runWithFileSizeLimit(4096, [&] {
    KnownHostsStore store(file());
    try {
      // The key alone is 65536 bytes, sixteen times the limit of 4096.
      store.khAdd(server("big", 22), key(std::string(64 * 1024, 'k')));
    } catch (const support::Error&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(status, 0) << "the rewrite did not fail";
  EXPECT_EQ(readFile(file()), earlier);
  const KnownHostsStore fresh(file());
  EXPECT_EQ(fresh.khLookup(server("db", 22)), key("A"));
  EXPECT_EQ(fresh.khLookup(server("big", 22)), std::nullopt);
  // Any partly written helper file beside known_hosts.json would show up here.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path(), file()) << "left behind";
  }
}

TEST_F(KnownHostsTest, AFileThatCannotBeWrittenKeepsTheKeyInMemory) {
  fs::create_directories(file());  // a directory where the file belongs: no keys, no write
  KnownHostsStore store(file());
  EXPECT_THROW(store.khAdd(server("db", 22), key("A")), support::Error);
  // The key enters memory although the write throws, so a caller that catches the error can still
  // look it up in this store.
  EXPECT_EQ(store.khLookup(server("db", 22)), key("A"));
}

// Once its folder is renamed and made anew, the store writes into neither: the new folder may be
// another back end's.
TEST_F(KnownHostsTest, AStoreWhoseFolderMovedWritesNoMore) {
  KnownHostsStore store(file());
  store.khAdd(server("db", 22), key("A"));
  // A sibling of dir_, which TearDown does not reach, hence the removal at the end of the test. A
  // leftover of that name is removed first, since a rename onto a folder with content fails.
  const fs::path moved = dir_.string() + ".moved";
  fs::remove_all(moved);
  fs::rename(dir_, moved);
  // The new folder has the old path, so the store cannot notice the move by checking that its path
  // exists.
  fs::create_directories(dir_);
  EXPECT_THROW(store.khAdd(server("db", 2222), key("B")), support::FolderMovedError);
  EXPECT_EQ(store.khLookup(server("db", 2222)), key("B"));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(readFile(moved / "known_hosts.json"),
            R"([[{"host":"db","port":22},{"method":"aes128-ctr","pubkey":"A"}]])");
  fs::remove_all(moved);
}

// The status and body of one POST through a route table (the API's by default).
std::pair<int, std::string> post(Client& client, std::string body,
                                 std::string target = "/client/known-host",
                                 const http::RouteTable& table = buildApiRoutes()) {
  const std::vector<http::Route> routes{table.clientRoutes()};
  http::Request request = http::requestFromTarget("POST", std::move(target));
  request.body = std::move(body);
  support::ResourceScope scope;
  http::RequestContext context{client, request, scope};
  // std::get throws if the route answers with a stream, so this helper serves only routes with
  // buffered answers.
  const auto response = std::get<http::BufferedResponse>(http::dispatchRoutes(routes, context));
  return {response.status, response.body};
}

TEST_F(KnownHostsTest, RouteAcceptsOnlyAKeyARefusedAttemptPresented) {
  auto store = std::make_shared<KnownHostsStore>(file());
  Client client(ClientParts{.logger = [](logging::RawLogEvent) {},
                            .serverUrl = "",
                            .resultCache = nullptr,
                            .knownHosts = store});
  // The extra member "x" is ignored: this same body is accepted below once its key has been noted.
  const std::string body =
      R"({"server":{"host":"db","port":2222},"signature":{"method":"aes128-ctr","pubkey":"K"},"x":1})";
  EXPECT_EQ(post(client, body).first, http::kStatusForbidden);
  EXPECT_EQ(store->khLookup(server("db", 2222)), std::nullopt);

  // Does by hand what a refused connect does in the next test.
  store->notePresented(server("db", 2222), key("K"));
  EXPECT_EQ(post(client, body), (std::pair<int, std::string>{http::kStatusNoContent, ""}));
  EXPECT_EQ(store->khLookup(server("db", 2222)), key("K"));
  // A second store reads the file anew, which shows that the route saved the key and did not only
  // keep it in memory.
  EXPECT_EQ(KnownHostsStore(file()).khLookup(server("db", 2222)), key("K"));

  // The last body also lacks its signature, yet the message names the port: the wrong type inside
  // server is reported first.
  const struct {
    std::string body;
    std::string message;
  } bad[] = {
      {"[]",
       "error decoding JSON body: Error in $: When parsing the constructor NewKnownHost of type "
       "Lumra.Client.Resource.KnownHosts.NewKnownHost expected Object but got Array."},
      {"{}",
       "error decoding JSON body: Error in $: When parsing the record NewKnownHost of type "
       "Lumra.Client.Resource.KnownHosts.NewKnownHost the key server was not present."},
      {R"({"server":{"host":"db","port":"22"}})",
       "error decoding JSON body: Error in $.server.port: expected Int, encountered String"},
  };
  for (const auto& c : bad) {
    const auto [status, answer] = post(client, c.body);
    EXPECT_EQ(status, http::kStatusBadRequest) << c.body;
    EXPECT_NE(answer.find(c.message), std::string::npos) << answer;
  }
}

TEST_F(KnownHostsTest, ARefusedConnectLetsTheKeyItPresentedBeAccepted) {
  auto store = std::make_shared<KnownHostsStore>(file());
  Client client(ClientParts{.logger = [](logging::RawLogEvent) {},
                            .serverUrl = "",
                            .resultCache = nullptr,
                            .knownHosts = store});
  http::RouteTable table;
  // The connector is a stub that refuses every attempt with the key "K" for db:22, so no SSH
  // server is needed. The connection route has to pass that key on to the client's store, where
  // the known-host route in the same table finds it.
  addConnectionRoutes(table, [](const logging::LogFn&, const ssh::KnownHostsDB&,
                                const sql::ConnectionInfo&, std::stop_token) {
    return sql::ConnectResult(
        sql::ConnectException(sql::SSHConnectError{ssh::ssherror::FailedToValidateServerPublicKey{
            ssh::UnknownServerError{server("db", 22), key("K")}}}));
  });
  addKnownHostRoutes(table);
  const auto refused = post(client, R"({"id":"aaaaaaaaaaaaaaaa","info":{"type":"postgres"}})",
                            "/client/connection", table);
  EXPECT_NE(refused.second.find(R"("tag":"SSHServerValidationError")"), std::string::npos)
      << refused.second;
  const auto accept = [&](const std::string& pubkey) {
    return post(
               client,
               R"({"server":{"host":"db","port":22},"signature":{"method":"aes128-ctr","pubkey":")" +
                   pubkey + R"("}})",
               "/client/known-host", table)
        .first;
  };
  // The wrong key goes first on purpose: its refusal must not use up the noted key, which the next
  // line still gets accepted.
  EXPECT_EQ(accept("other"), http::kStatusForbidden);
  EXPECT_EQ(accept("K"), http::kStatusNoContent);
  EXPECT_EQ(store->khLookup(server("db", 22)), key("K"));
}

}  // namespace
}  // namespace lumra::client
