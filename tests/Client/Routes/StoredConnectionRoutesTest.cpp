// The stored-connection routes of the running executable, and the connection.json they keep.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "Client/Routes/ServerFixture.hpp"
#include "Entity/Types/Bid.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::client {
namespace {

using support::Json;
namespace fs = std::filesystem;

// Members only, without the braces around them: whoever uses it supplies those and any other keys,
// as noId does below.
const std::string kInfo = R"("info":{"nickname":"prod","type":"postgres","password":"s3cret"})";

// Both arguments are pasted into the JSON text unescaped, so they must hold no quote or backslash.
// The password gives the log check in the last test something to look for.
std::string entry(const std::string& id, const std::string& nickname = "prod") {
  return R"({"type":"info","id":")" + id + R"(","lastConnected":null,"info":{"nickname":")" +
         nickname + R"(","type":"postgres","password":"s3cret"}})";
}

// Keeps the list's order, which the tests compare. Each item must be an object with a textual id,
// since the lookups are dereferenced unchecked.
std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const Json& item : *list.asArray()) out.push_back(*item.asObject()->find("id")->asString());
  return out;
}

// The reference points into the item, so the Json it came from has to outlive its use.
const std::string& nickname(const Json& item) {
  return *item.asObject()->find("info")->asObject()->find("nickname")->asString();
}

class StoredConnectionRoutesTest : public ServerFixture {
 protected:
  // The fixture creates only its static folder, so the application directory does not exist before
  // the server or a test makes it.
  fs::path file() const { return appDir() / "connection.json"; }
};

// With A and B for the two drawn ids, the list goes from [A] to [B, A], stays [B, A] when A is
// renamed, becomes [abcdefghijklmnop, B, A], and ends as [abcdefghijklmnop, B] once A is deleted.
TEST_F(StoredConnectionRoutesTest, SavesListsReplacesAndRemovesThroughTheFile) {
  startServer();
  EXPECT_EQ(callJson("GET", "/client/storedconnection", 200), Json(support::JsonArray{}));
  EXPECT_FALSE(fs::exists(file())) << "listing must not create the file";

  // No usable id: a fresh one is drawn each time, and the entry goes first.
  const std::string noId = "{" + kInfo + R"(,"lastConnected":null})";
  const Json first = callJson("POST", "/client/storedconnection", 200, noId);
  // An id that is present but malformed is replaced by a drawn one, not refused.
  const Json second = callJson(
      "POST", "/client/storedconnection", 200,
      R"({"id":"NOT-A-BID","lastConnected":null,"info":{"nickname":"dev","type":"mysql"}})");
  ASSERT_EQ(ids(second).size(), 2u);
  EXPECT_EQ(ids(second)[1], ids(first)[0]);
  for (const std::string& id : ids(second)) EXPECT_TRUE(entity::isValidBidText(id)) << id;
  EXPECT_NE(ids(second)[0], ids(second)[1]);
  EXPECT_EQ(nickname(second.asArray()->at(0)), "dev");

  // A stored id is replaced in place; an unknown valid id is added first under that id.
  const std::string kept = ids(second)[1];
  const Json replaced = callJson("POST", "/client/storedconnection", 200, entry(kept, "renamed"));
  EXPECT_EQ(ids(replaced), ids(second));
  EXPECT_EQ(nickname(replaced.asArray()->at(1)), "renamed");
  const Json added = callJson("POST", "/client/storedconnection", 200, entry("abcdefghijklmnop"));
  EXPECT_EQ(ids(added).front(), "abcdefghijklmnop");

  // The file is the answer, compact, and readable by its owner alone.
  EXPECT_EQ(support::readWholeFile(file()), support::writeJson(added));
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const Json removed = callJson("DELETE", "/client/storedconnection/" + kept, 200);
  EXPECT_EQ(ids(removed).size(), 2u);
  // Deleting a well-formed id that is not stored still answers 200, with the list unchanged.
  EXPECT_EQ(callJson("DELETE", "/client/storedconnection/zzzzzzzzzzzzzzzz", 200), removed);
  EXPECT_EQ(callJson("GET", "/client/storedconnection", 200), removed);
}

TEST_F(StoredConnectionRoutesTest, RefusesBodiesAndPathsItCannotServe) {
  startServer();
  struct Case {
    std::string body;
    std::string message;
  };
  // The part after "Error in" is the path to the offending value, so nested fields must extend it,
  // as in $.credentials.user. A missing lastConnected is refused although an explicit null is
  // accepted.
  const std::vector<Case> cases = {
      {"[]", "error decoding JSON body: Error in $: expected deferId, encountered Array"},
      {"null", "error decoding JSON body: Error in $: expected deferId, encountered Null"},
      {R"({"type":"Info","lastConnected":null})",
       "error decoding JSON body: Error in $: unknown StoredConnection type: Just \"Info\""},
      {R"({"id":"abcdefghijklmnop","info":{"type":"postgres"}})",
       "error decoding JSON body: Error in $: key \"lastConnected\" not present"},
      {R"({"lastConnected":null})",
       "error decoding JSON body: Error in $: key \"info\" not present"},
      {R"({"lastConnected":5,"info":{"type":"postgres"}})",
       "error decoding JSON body: Error in $.lastConnected: failed to parse field lastConnected: "
       "expected UTCTime, encountered Number"},
      {R"({"type":"credentials","lastConnected":null,"credentials":{"user":5}})",
       "error decoding JSON body: Error in $.credentials.user: failed to parse field "
       "credentials: failed to parse field user: expected Text, encountered Number"},
  };
  for (const Case& c : cases) {
    const Json answer = callJson("POST", "/client/storedconnection", 400, c.body);
    EXPECT_EQ(answer, Json(support::JsonObject{{"status", 400}, {"message", c.message}})) << c.body;
  }
  // Only the start is compared, leaving the JSON parser's own wording free. The message is written
  // back as JSON, hence the leading quote in the expected text.
  const Json notJson = callJson("POST", "/client/storedconnection", 400, "{");
  EXPECT_EQ(support::writeJson(*notJson.asObject()->find("message"))
                .rfind("\"error decoding JSON body: Error in $: ", 0),
            0u);

  // The first DELETE id has 15 letters, one short of the ids used above, and the second is upper
  // case. A malformed id in the path is thus not found, while one in a POST body is replaced.
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/client/storedconnection/"},
           {"GET", "/client/storedconnection/x"},
           {"PUT", "/client/storedconnection"},
           {"DELETE", "/client/storedconnection/abcdefghijklmno"},
           {"DELETE", "/client/storedconnection/ABCDEFGHIJKLMNOP"},
           {"DELETE", "/client/storedconnection/abcdefghijklmnop/x"}}) {
    EXPECT_EQ(callJson(method, target, 404),
              Json(support::JsonObject{{"status", 404}, {"message", "not found"}}))
        << method << " " << target;
  }
  EXPECT_FALSE(fs::exists(file())) << "a refused request must not write the file";
}

TEST_F(StoredConnectionRoutesTest, KeepsAnUndecodableFileAsideBeforeReplacingIt) {
  // Needed before the write below: an ofstream does not create missing folders, and its failure
  // would go unnoticed here.
  fs::create_directories(appDir());
  // One complete entry followed by one cut off in the middle, so the text as a whole does not
  // parse but does contain the password.
  const std::string damaged = "[" + entry("abcdefghijklmnop") + ",{\"id\":";
  // The temporary stream closes at the end of this statement, so the whole text is in the file
  // before the server starts.
  std::ofstream(file()) << damaged;
  startServer();

  // The intact first entry is not salvaged: an undecodable file lists as empty.
  EXPECT_EQ(callJson("GET", "/client/storedconnection", 200), Json(support::JsonArray{}));
  const Json saved = callJson("POST", "/client/storedconnection", 200, entry("bbbbbbbbbbbbbbbb"));
  EXPECT_EQ(ids(saved), std::vector<std::string>{"bbbbbbbbbbbbbbbb"});

  std::vector<fs::path> aside;
  for (const auto& item : fs::directory_iterator(appDir())) {
    if (item.path().filename().string().rfind("connection.json.corrupt-", 0) == 0) {
      aside.push_back(item.path());
    }
  }
  // The GET and the POST together leave a single copy.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(support::readWholeFile(aside[0]), damaged);
  struct stat info {};
  ASSERT_EQ(::stat(aside[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The warning names the file and leaves its contents (and so its secrets) out.
  const fs::path logFile = dir_ / "cache" / "app_data" / "client.log";
  std::string log;
  // The record may reach the log after the answer to the POST, so the log is polled for up to 20
  // seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log.find("connection.json.corrupt-") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = support::readWholeFile(logFile);
  }
  EXPECT_NE(log.find("connection.json.corrupt-"), std::string::npos) << log;
  // This proves something only because the check before it has shown that the warning is in the
  // text read.
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

}  // namespace
}  // namespace lumra::client
