// Drives the real lumra executable over HTTP on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Entity/Types/DbType.hpp"
#include "Support/Json/Json.hpp"
#include "Support/WholeFile.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::lumraExecutable;
using testsupport::sendHttp;

// Each test gets a folder of its own and at most one server in server_, whose options all point
// into that folder. Tests that expect a start to fail, or that need a second process, run a
// ChildProcess of their own with serverArgs instead of calling startServer.
class ServerProcessTest : public ::testing::Test {
 protected:
  ServerProcessTest() {
    dir_ = fs::temp_directory_path() / testsupport::testFolderName("lumra-server-");
    // A folder of the same name may remain from a run that was killed; its files would change what
    // the server finds at start.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "static" / "assets");
    std::ofstream(dir_ / "static" / "index.html") << "<html>index</html>";
    std::ofstream(dir_ / "static" / "assets" / "app.js") << "run()";
    // An extension with no type of its own: the test below expects application/octet-stream for
    // it.
    std::ofstream(dir_ / "static" / "data.bin7") << "raw";
    // It lies one level above the static root, so "/../secret.txt" names a file that really
    // exists, and a path that got out would show this text.
    std::ofstream(dir_ / "secret.txt") << "outside the root";
  }
  // The server goes first: while it runs it may still be creating files in the folder.
  ~ServerProcessTest() override {
    server_.reset();
    // With an error code remove_all reports a failure instead of throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The app and cache folders are only named here, not created, so tests can check whether the
  // server made them. The port is text so that a test can also pass one that is no number.
  std::vector<std::string> serverArgs(const std::string& port) const {
    return {"--port",       port,
            "--appDir",     (dir_ / "app").string(),
            "--cacheDir",   (dir_ / "cache").string(),
            "--staticRoot", (dir_ / "static").string(),
            "--serverUrl",  "http://127.0.0.1:1"};
  }

  // Starts the server on a free port and returns the port it printed.
  std::uint16_t startServer() {
    // A server still running holds the folders' lock: the new one would refuse to start.
    server_.reset();
    server_ = std::make_unique<ChildProcess>(lumraExecutable(), serverArgs("0"));
    const auto line = server_->waitForLine("port: ");
    if (!line) {
      // ADD_FAILURE does not stop the test: it goes on with port 0, and its later checks fail too,
      // after this first message with the server's stderr.
      ADD_FAILURE() << "no port line; stderr: " << server_->err();
      return 0;
    }
    // "port: " is six characters, so "port: 49152" leaves "49152" to convert.
    return static_cast<std::uint16_t>(std::stoi(line->substr(6)));
  }

  fs::path dir_;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(ServerProcessTest, AnswersStatusVersionAndNotFound) {
  const std::uint16_t port = startServer();
  const auto status = sendHttp(port, "GET", "/client/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.header("Content-Type"), "text/plain");
  EXPECT_EQ(status.body, "The client is running.");

  const auto version = sendHttp(port, "GET", "/client/version");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.header("Content-Type"), "application/json");
  const support::Json body = support::parseJson(version.body);
  const support::Json* value = body.asObject()->find("version");
  ASSERT_NE(value, nullptr);
  // The test cannot know which build it runs: a development build answers "dev", a numbered one
  // its number.
  EXPECT_TRUE(*value == support::Json("dev") || value->isNumber()) << version.body;

  // Near misses under /client: an unknown name, the bare prefix and a different case. They get a
  // JSON 404, not the index page that unknown paths elsewhere get.
  for (const char* target : {"/client/nothing", "/client", "/client/Status"}) {
    const auto missing = sendHttp(port, "GET", target);
    EXPECT_EQ(missing.status, 404) << target;
    // Both sides are parsed, so spacing in the body does not matter.
    EXPECT_EQ(support::parseJson(missing.body),
              support::parseJson(R"({"status":404,"message":"not found"})"));
  }
  // The method counts as well as the path: a POST here is simply not found, while a POST to a
  // front-end file gets 405.
  EXPECT_EQ(sendHttp(port, "POST", "/client/status").status, 404);
}

// A path that names no file under the root is answered with the index page and 200, so a front-end
// route such as /reports/7 can be opened directly. A folder (/assets) and paths that only resemble
// /client (/status, /Client/status) go the same way. The climbing paths must look like any unknown
// path: %2F is an encoded slash, %5C a backslash, and %00 a zero byte that would cut the name to
// app.js if it were handled as a C string.
TEST_F(ServerProcessTest, ServesFrontEndFilesInsideTheStaticRootOnly) {
  const std::uint16_t port = startServer();
  const struct {
    const char* method;
    const char* target;
    const char* body;
    const char* type;
  } cases[] = {
      {"GET", "/", "<html>index</html>", "text/html"},
      {"GET", "/assets/app.js", "run()", "application/javascript"},
      {"HEAD", "/assets/app.js", "", "application/javascript"},
      {"GET", "/data.bin7", "raw", "application/octet-stream"},
      {"GET", "/reports/7", "<html>index</html>", "text/html"},
      {"GET", "/assets", "<html>index</html>", "text/html"},
      {"GET", "/status", "<html>index</html>", "text/html"},
      {"GET", "/Client/status", "<html>index</html>", "text/html"},
      {"GET", "/../secret.txt", "<html>index</html>", "text/html"},
      {"GET", "/..%2Fsecret.txt", "<html>index</html>", "text/html"},
      {"GET", "/..%5Csecret.txt", "<html>index</html>", "text/html"},
      {"GET", "/assets/app.js%00.html", "<html>index</html>", "text/html"},
  };
  // HEAD must give the type that GET gives, but no body.
  for (const auto& c : cases) {
    const auto response = sendHttp(port, c.method, c.target);
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
    EXPECT_EQ(response.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(response.header("Cache-Control"), "no-cache") << c.target;
  }
  // The files are only read: a POST answered with a page would read as done.
  const auto posted = sendHttp(port, "POST", "/assets/app.js");
  EXPECT_EQ(posted.status, 405);
  EXPECT_EQ(posted.header("Allow"), "GET, HEAD");
}

TEST_F(ServerProcessTest, RefusesForeignHostAndOrigin) {
  const std::uint16_t port = startServer();
  // A page from another site can reach a loopback port through the user's browser, but its
  // requests carry a foreign Host or Origin. The two headers are tried one at a time, since either
  // must be enough for a 403.
  const auto host = sendHttp(port, "GET", "/client/status", {{"Host", "attacker.example"}});
  EXPECT_EQ(host.status, 403);
  EXPECT_EQ(host.header("Content-Type"), "application/json");
  EXPECT_EQ(sendHttp(port, "GET", "/client/status", {{"Origin", "http://attacker.example"}}).status,
            403);
}

TEST_F(ServerProcessTest, CreatesItsDirectoriesAndLog) {
  // startServer returns once the port is printed, so the checks that follow also require the
  // folders and the log to exist by then.
  startServer();
  EXPECT_TRUE(fs::is_directory(dir_ / "cache" / "app_data" / "result_cache"));
  EXPECT_TRUE(fs::is_directory(dir_ / "app"));
  EXPECT_TRUE(fs::exists(dir_ / "cache" / "app_data" / "client.log"));
  const auto appDir = server_->waitForLine("appDir: ");
  ASSERT_TRUE(appDir);
  // waitForLine returns the whole line, prefix included.
  EXPECT_EQ(*appDir, "appDir: " + (dir_ / "app").string());
  EXPECT_TRUE(server_->waitForLine("cacheDir: "));
  EXPECT_TRUE(server_->waitForLine("staticRoot: "));
}

// An earlier process killed in the middle of a write leaves the temporary files of its saves
// (each the whole list, passwords included) and results cut short. The next start removes them
// and says so; the saved files, and every name that is not one a save or a store makes, stay.
TEST_F(ServerProcessTest, RemovesWhatInterruptedWritesLeftAndSaysSo) {
  const fs::path app = dir_ / "app";
  const fs::path results = dir_ / "cache" / "app_data" / "result_cache";
  fs::create_directories(app);
  std::ofstream(app / "connection.json") << "[]";
  std::ofstream(app / "known_hosts.json") << "[]";
  // The names a save makes: the saved file's name, ".tmp-" and sixteen hex digits.
  const std::vector<fs::path> leftovers{app / "connection.json.tmp-0123456789abcdef",
                                        app / "known_hosts.json.tmp-fedcba9876543210"};
  for (const fs::path& leftover : leftovers) {
    std::ofstream(leftover) << R"([{"password":"secret"}])";
  }
  // Each misses that form in one way: too few digits, a file that is not one of the saved ones,
  // and a different suffix.
  const std::vector<fs::path> others{app / "connection.json.tmp-0123",
                                     app / "notes.json.tmp-0123456789abcdef",
                                     app / "connection.json.corrupt-20260101T000000Z"};
  for (const fs::path& other : others) std::ofstream(other) << "x";
  // A result whose store never got its table made, one whose rows file SQLite cannot read as a
  // database, and one with nothing to misread.
  const std::string cut = "cutcutcutcutcutc";
  // All three folder names have sixteen characters. Keep them in the form a store uses, since the
  // server leaves other names alone.
  const std::string damaged = "damageddamagedda";
  const std::string statsOnly = "statsstatsstatss";
  fs::create_directories(results / cut);
  // This creates an empty file, which SQLite opens as a valid database without tables.
  std::ofstream(results / cut / "results.sqlite3").close();
  fs::create_directories(results / damaged);
  std::ofstream(results / damaged / "results.sqlite3") << "no database, and longer than a header";
  fs::create_directories(results / statsOnly);
  std::ofstream(results / statsOnly / "stats.json") << R"({"count":0,"columnStats":[]})";

  startServer();
  for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
  for (const fs::path& other : others) EXPECT_TRUE(fs::exists(other)) << other;
  EXPECT_EQ(support::readWholeFile(app / "connection.json"), "[]");
  // The whole folder must go, not just the rows file in it.
  EXPECT_FALSE(fs::exists(results / cut));
  EXPECT_FALSE(fs::exists(results / damaged));
  EXPECT_TRUE(fs::exists(results / statsOnly / "stats.json"));

  std::vector<std::string> expected;
  for (const fs::path& leftover : leftovers) {
    expected.push_back("Removed " + leftover.string() + ", left by a save that was interrupted");
  }
  for (const std::string& removed : {cut, damaged}) {
    // The text must match the server's message exactly, since the log is searched for it word for
    // word.
    expected.push_back("Removed cached result " + removed +
                       ": not all its rows were stored (the process ended, or a cancel stopped "
                       "their storing, before the last of them)");
  }
  const fs::path log = dir_ / "cache" / "app_data" / "client.log";
  const auto logged = [&](const std::string& message) {
    // The message is put between the quotes unescaped, so this finds only messages without
    // characters that JSON escapes, such as quotes or backslashes.
    return support::readWholeFile(log).find("\"message\":\"" + message + "\"") != std::string::npos;
  };
  // The messages may reach the log after the port is printed, so the log is read again every 10 ms
  // until all are there or ten seconds have passed. The loop itself judges nothing; the check
  // after it names each message still absent.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !std::all_of(expected.begin(), expected.end(), logged) &&
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const std::string& message : expected) EXPECT_TRUE(logged(message)) << message;
  // The leftovers contained the password "secret": the log may name the removed files but not
  // quote them.
  EXPECT_EQ(support::readWholeFile(log).find("secret"), std::string::npos);
}

TEST_F(ServerProcessTest, PortInUseEndsWithStatus1) {
  const std::uint16_t port = startServer();
  // A local process, because startServer would first stop the server that holds the port.
  ChildProcess second(lumraExecutable(), serverArgs(std::to_string(port)));
  // waitForExit gives an optional, and an empty one is unequal to 1, so a process without an exit
  // status fails here as well.
  EXPECT_EQ(second.waitForExit(), 1);
  EXPECT_NE(second.err().find("lumra: "), std::string::npos) << second.err();
}

TEST_F(ServerProcessTest, OptionErrorsEndWithStatus1BeforeAnyDirectory) {
  // In turn: a port that is no number, required options left out, a wrong case, an unknown short
  // form, and lex with no type or with a word too many.
  const std::vector<std::vector<std::string>> commandLines{
      serverArgs("abc"),           {"--port", "1"}, {"--Version"}, {"-v"}, {"lex"},
      {"lex", "DBMySQL", "extra"},
  };
  for (const auto& args : commandLines) {
    ChildProcess process(lumraExecutable(), args);
    EXPECT_EQ(process.waitForExit(), 1) << args.front();
    // Lex mode without its one type says what it takes, not which server option is missing.
    if (args.front() == "lex") {
      EXPECT_EQ(process.err(),
                "lumra: lex takes one database type (lumra lex <database type>), one of: "
                "DBPostgres, DBRedshift, DBGreenplum, DBMySQL, DBBigQuery, DBSqlServer, "
                "DBSqlWarehouse\n");
    }
  }
  // The first command line names this folder, and the fixture does not create it, so its absence
  // shows that options are checked before folders are made.
  EXPECT_FALSE(fs::exists(dir_ / "cache"));
}

TEST_F(ServerProcessTest, StartUpFailuresEndWithStatus1BeforeListening) {
  // Nothing can be created beneath a regular file, whatever the account's rights, so this fails
  // for root too.
  std::ofstream(dir_ / "plain-file") << "in the way";
  std::filesystem::create_directories(dir_ / "bad-hosts");
  std::ofstream(dir_ / "bad-hosts" / "known_hosts.json") << "{}";
  const struct {
    const char* flag;
    // A std::string, because the paths are built on the spot and a pointer into them would dangle.
    std::string value;
    const char* text;
  } cases[] = {
      {"--serverUrl", "not a url", "invalid URL"},
      {"--cacheDir", (dir_ / "plain-file" / "cache").string(), "cannot create directory"},
      {"--appDir", (dir_ / "plain-file" / "app").string(), "cannot create directory"},
      {"--appDir", (dir_ / "bad-hosts").string(),
       "ClientKnownHostsDeserializationException \"Error in $: expected [a], encountered Object\""},
  };
  for (const auto& c : cases) {
    // The full set of good options comes first, so each case spoils exactly one of them.
    std::vector<std::string> args = serverArgs("0");
    args.push_back(c.flag);  // a repeated option takes its last value
    args.push_back(c.value);
    ChildProcess process(lumraExecutable(), args);
    EXPECT_EQ(process.waitForExit(), 1) << c.flag;
    EXPECT_EQ(process.out().find("port: "), std::string::npos) << process.out();
    EXPECT_TRUE(process.err().starts_with("lumra: ")) << process.err();
    EXPECT_NE(process.err().find(c.text), std::string::npos) << process.err();
  }
}

TEST(VersionModeTest, WritesTheVersionLineToStandardError) {
  // The first element spells out the type for the others. The last one shows that --version wins:
  // the bad port after it is not reported.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"version"}, {"--version", "--port", "x"}}) {
    ChildProcess process(lumraExecutable(), args);
    ASSERT_EQ(process.waitForExit(), 0);
    EXPECT_EQ(process.out(), "");
    EXPECT_TRUE(process.err().starts_with("production-deploy@")) << process.err();
    EXPECT_TRUE(process.err().ends_with(" UTC)\n")) << process.err();
  }
}

TEST(HelpTest, NamesTheOtherModesAndEveryLexType) {
  ChildProcess process(lumraExecutable(), {"--help"});
  ASSERT_EQ(process.waitForExit(), 0);
  const std::string help = process.out();
  for (const std::string_view text : {"--port", "--version", "lex <database type>"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text << " in:\n" << help;
  }
  // The names come from the program's own table, so a type added there must also appear in the
  // help.
  for (const auto& entry : entity::dbTypeTexts) {
    const std::string_view name = entity::showDBType(entry.first);
    EXPECT_NE(help.find(name), std::string::npos) << name << " in:\n" << help;
  }
}

}  // namespace
}  // namespace lumra::client
