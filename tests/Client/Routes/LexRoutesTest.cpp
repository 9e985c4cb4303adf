#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "Client/Client.hpp"
#include "Client/Routes/LexRoutes.hpp"
#include "Client/Server/ServerMode.hpp"
#include "Http/HttpServer.hpp"
#include "Sql/Lex/ScriptStatements.hpp"
#include "Support/Json/Json.hpp"
#include "TestSupport/LoopbackHttp.hpp"

namespace lumra::client {
namespace {

using entity::DBType;
using support::Json;
using support::JsonArray;
using support::JsonObject;

Client makeClient() {
  return Client(ClientParts{.logger = [](logging::RawLogEvent) {},
                            .serverUrl = "http://127.0.0.1:1",
                            .http = std::make_shared<const http::HttpClient>(),
                            .resultCache = nullptr});
}

// Puts an open connection of that kind into the slot. The route only reads the kind and what
// the session says of its strings, so the record's other driver operations are left empty.
void connectTo(Client& client, DBType kind,
               std::function<sql::StandardStrings()> standardStrings = {}) {
  sql::Connection connection;
  connection.cRaw.rcStandardStrings = std::move(standardStrings);
  modifyClientConnection(client, [&](const std::shared_ptr<const ClientConnection>&) {
    auto record = std::make_shared<const ClientConnection>(ClientConnection{
        connection, sql::connectionInfoOfType(kind), entity::Bid("lex-route-test")});
    return std::pair{std::move(record), 0};
  });
}

// The whole body of a streamed answer.
std::string drain(http::StreamedResponse& response) {
  std::string body;
  while (std::optional<http::StreamElement> element = response.source->next()) {
    if (const auto* chunk = std::get_if<http::StreamChunk>(&*element)) body += chunk->bytes;
  }
  return body;
}

// The status and JSON body of one request through the API's route table.
std::pair<int, Json> call(Client& client, std::string method, std::string target,
                          std::string body) {
  static const http::RouteTable table = buildApiRoutes();
  const std::vector<http::Route> routes{table.clientRoutes()};
  http::Request request = http::requestFromTarget(std::move(method), std::move(target));
  request.body = std::move(body);
  support::ResourceScope scope;
  http::RequestContext context{client, request, scope};
  http::Response response = http::dispatchRoutes(routes, context);
  if (auto* streamed = std::get_if<http::StreamedResponse>(&response)) {
    return {streamed->status, support::parseJson(drain(*streamed))};
  }
  const auto& buffered = std::get<http::BufferedResponse>(response);
  return {buffered.status, support::parseJson(buffered.body)};
}

// The statement texts of a lexSql answer, with the unrecognised part last after "|".
std::vector<std::string> texts(const Json& answer) {
  std::vector<std::string> out;
  for (const Json& s : *answer.asObject()->find("statements")->asArray()) {
    out.push_back(*s.asObject()->find("sql")->asString());
  }
  const Json& unrecognized = *answer.asObject()->find("unrecognized");
  if (!unrecognized.isNull())
    out.push_back("|" + *unrecognized.asObject()->find("sql")->asString());
  return out;
}

ResultLex lexFor(std::string_view text, DBType kind = DBType::DBPostgres) {
  return toResultLex(sql::scriptStatements(sql::scriptDialectFor(kind), text), text);
}

TEST(LexRoutesTest, SpansCountCodePointsOfThePostedText) {
  const ResultLex two = lexFor("select 1; select 2");
  EXPECT_EQ(two.statements,
            (std::vector<ResultStatement>{{"select 1;", 0, 9}, {" select 2", 9, 18}}));
  EXPECT_FALSE(two.unrecognized);
  EXPECT_EQ(support::writeJson(resultLexToJson(two)),
            R"({"statements":[{"sql":"select 1;","offsetStart":0,"offsetEnd":9},)"
            R"({"sql":" select 2","offsetStart":9,"offsetEnd":18}],"unrecognized":null})");
  EXPECT_EQ(support::writeJson(resultLexToJson(lexFor(""))),
            R"({"statements":[],"unrecognized":null})");

  // U+1F600 counts once.
  const ResultLex emoji = lexFor("select '\xF0\x9F\x98\x80'; x");
  EXPECT_EQ(emoji.statements.at(0).offsetEnd, 11);
  EXPECT_EQ(emoji.statements.at(1).offsetStart, 11);

  EXPECT_EQ(lexFor("select 1;\\").unrecognized, (ResultStatement{"\\", 9, 10}));
  EXPECT_EQ(lexFor("select 1; select \\ 2").unrecognized, (ResultStatement{" select \\ 2", 9, 20}));
  EXPECT_EQ(lexFor("\\x").unrecognized, (ResultStatement{"\\x", 0, 2}));
}

// The statements are the run's: vacuous pieces (white space, comments and semicolons) hold
// nothing to run and are left out, so their offsets skip them, and a text of nothing else is one
// statement, which a run of it sends nothing for. The empty text has none.
TEST(LexRoutesTest, VacuousPiecesAreNoStatements) {
  for (DBType kind : {DBType::DBPostgres, DBType::DBMySQL}) {
    EXPECT_EQ(lexFor("select 1;;select 2", kind).statements,
              (std::vector<ResultStatement>{{"select 1;", 0, 9}, {"select 2", 10, 18}}))
        << showDBType(kind);
    // The comment after the semicolon on its line is the statement's in MySQL.
    EXPECT_EQ(lexFor("select 1; -- c\n", kind).statements,
              kind == DBType::DBMySQL ? (std::vector<ResultStatement>{{"select 1; -- c", 0, 14}})
                                      : (std::vector<ResultStatement>{{"select 1;", 0, 9}}))
        << showDBType(kind);
    EXPECT_EQ(lexFor("   ;  ; -- c", kind).statements,
              (std::vector<ResultStatement>{{"   ;  ; -- c", 0, 12}}))
        << showDBType(kind);
    EXPECT_EQ(lexFor(";;", kind).statements, (std::vector<ResultStatement>{{";;", 0, 2}}));
    EXPECT_TRUE(lexFor("", kind).statements.empty());
  }
}

// The streamed answer is the one the whole result gives, also where a statement or the
// unrecognised part is longer than a chunk and holds escapes and text outside ASCII.
TEST(LexRoutesTest, StreamedAnswerEqualsTheWholeResultsJson) {
  std::string longStatement = "select '";
  while (longStatement.size() < 200'000) longStatement += "a\"\\\x01\n\xC3\xA9\xF0\x9F\x98\x80";
  longStatement += "';";
  const std::string texts[] = {
      "",
      "select 1",
      "select 1;",
      ";;",
      "select 1; select 2",
      "select 1;\\",
      "select 1; select \\ 2",
      "\\x",
      "select 1; -- c",
      "DELIMITER //\ncreate procedure p() begin select 1; end//\nDELIMITER ;\nselect '\xC3\xA9';",
      "DELIMITER\nselect 1;",
      longStatement + " select 2",
      longStatement + " select \\ " + longStatement,
  };
  for (DBType kind : {DBType::DBPostgres, DBType::DBMySQL}) {
    for (const std::string& text : texts) {
      http::Response response = lexAnswer(kind, text);
      auto& streamed = std::get<http::StreamedResponse>(response);
      EXPECT_EQ(drain(streamed), support::writeJson(resultLexToJson(lexFor(text, kind))))
          << text.substr(0, 40);
    }
  }
}

TEST(LexRoutesTest, BodyFailuresNameTheirPlace) {
  struct Case {
    std::string_view body;
    std::string_view message;
  };
  const Case cases[] = {
      {"[]", "error decoding JSON body: Error in $: expected NewSql, encountered Array"},
      {"{}", "error decoding JSON body: Error in $: key \"sql\" not present"},
      {R"({"sql":1})",
       "error decoding JSON body: Error in $.sql: failed to parse field sql: expected Text, "
       "encountered Number"},
      {R"({"sql":null})",
       "error decoding JSON body: Error in $.sql: failed to parse field sql: expected Text, "
       "encountered Null"},
  };
  for (const Case& c : cases) {
    http::Request request;
    request.body = std::string(c.body);
    http::HandlerStep<NewSql> step = http::jsonBody(request, parseNewSql);
    ASSERT_TRUE(step.isEarly()) << c.body;
    http::Response response = step.takeEarly();
    const auto* buffered = std::get_if<http::BufferedResponse>(&response);
    ASSERT_NE(buffered, nullptr);
    EXPECT_EQ(buffered->status, 400);
    EXPECT_EQ(support::parseJson(buffered->body),
              (support::Json(support::JsonObject{{"status", 400}, {"message", c.message}})))
        << c.body;
  }
  http::Request good;
  good.body = R"({"sql":"select 1","other":true})";
  http::HandlerStep<NewSql> step = http::jsonBody(good, parseNewSql);
  ASSERT_FALSE(step.isEarly());
  EXPECT_EQ(step.get().sql, "select 1");
}

TEST(LexRoutesTest, AnswersOnlyWhileAConnectionIsOpen) {
  Client client = makeClient();
  const std::string body = R"({"sql":"select 1"})";
  EXPECT_EQ(
      call(client, "POST", "/client/lexSql", body),
      std::pair(400, http::errorBody(400, "Must be connected to a database to lex queries.")));
  // The body is checked first.
  EXPECT_EQ(
      call(client, "POST", "/client/lexSql", "{}"),
      std::pair(400, http::errorBody(
                         400, "error decoding JSON body: Error in $: key \"sql\" not present")));

  connectTo(client, DBType::DBPostgres);
  const auto [status, answer] = call(client, "POST", "/client/lexSql", body);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(
      support::writeJson(answer),
      R"({"statements":[{"sql":"select 1","offsetStart":0,"offsetEnd":8}],"unrecognized":null})");
  EXPECT_EQ(call(client, "GET", "/client/lexSql", body).first, 404);
  EXPECT_EQ(call(client, "POST", "/client/lexSql/more", body).first, 404);
}

// "#" starts a comment that hides the semicolon in MySQL only, where it is the statement's before
// it on its line; every other kind lexes as PostgreSQL does.
TEST(LexRoutesTest, LexesWithTheDialectOfTheOpenConnection) {
  const std::string body = R"({"sql":"select 1; # x;\nselect 2"})";
  const std::vector<std::string> mysql = {"select 1; # x;", "\nselect 2"};
  const std::vector<std::string> postgres = {"select 1;", " # x;", "\nselect 2"};
  for (DBType kind : {DBType::DBPostgres, DBType::DBRedshift, DBType::DBGreenplum, DBType::DBMySQL,
                      DBType::DBBigQuery, DBType::DBSqlServer, DBType::DBSqlWarehouse}) {
    Client client = makeClient();
    connectTo(client, kind);
    const auto [status, answer] = call(client, "POST", "/client/lexSql", body);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(texts(answer), kind == DBType::DBMySQL ? mysql : postgres) << showDBType(kind);
  }
}

// A MySQL script that reads system variables splits at each of its semicolons, as the
// server's own client runs it.
TEST(LexRoutesTest, SplitsMySqlScriptsThatReadSystemVariables) {
  Client client = makeClient();
  connectTo(client, DBType::DBMySQL);
  const auto [status, answer] =
      call(client, "POST", "/client/lexSql",
           R"({"sql":"select 1 as a; select @@version as v; select 2 as b"})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(texts(answer), (std::vector<std::string>{"select 1 as a;", " select @@version as v;",
                                                     " select 2 as b"}));
}

// A session whose standard_conforming_strings is off reads a backslash in a quoted string as an
// escape, and the route splits as a run created now would; a DELIMITER line lies between two
// statements, which keep their offsets in the posted text, and so does the vacuous piece between
// the custom delimiter and the next DELIMITER line.
TEST(LexRoutesTest, SplitsAsARunOfTheTextWould) {
  Client postgres = makeClient();
  connectTo(postgres, DBType::DBPostgres, [] { return sql::StandardStrings{false, false}; });
  const auto [status, answer] =
      call(postgres, "POST", "/client/lexSql", R"({"sql":"select 'a\\'; b'; select 2"})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(texts(answer), (std::vector<std::string>{"select 'a\\'; b';", " select 2"}));

  Client mysql = makeClient();
  connectTo(mysql, DBType::DBMySQL);
  const auto [myStatus, myAnswer] =
      call(mysql, "POST", "/client/lexSql",
           R"({"sql":"DELIMITER //\nselect '\u00e9'; select 2//\nDELIMITER ;\nselect 3;"})");
  EXPECT_EQ(myStatus, 200);
  EXPECT_EQ(support::writeJson(myAnswer),
            R"({"statements":[{"sql":"\nselect 'é'; select 2","offsetStart":12,"offsetEnd":33},)"
            R"({"sql":"\nselect 3;","offsetStart":47,"offsetEnd":57}],"unrecognized":null})");
}

// The route reads the slot without the lock, so a request that holds the lock (a connect in
// progress, a running query) does not hold up lexing.
TEST(LexRoutesTest, DoesNotWaitForTheConnectionLock) {
  Client client = makeClient();
  connectTo(client, DBType::DBPostgres);
  ConnectionLockGuard held = client.connectionSlot().lock().acquire();
  auto answer = std::async(std::launch::async, [&client] {
    return call(client, "POST", "/client/lexSql", R"({"sql":"select 1"})").first;
  });
  const bool answered = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  held.release();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer.get(), 200);
}

// Over HTTP, with text outside ASCII and a part that does not lex: the spans tile the posted
// text in code points and their texts give it back.
TEST(LexRoutesTest, SpansOfAnHttpAnswerTileThePostedText) {
  namespace fs = std::filesystem;
  Client client = makeClient();
  connectTo(client, DBType::DBPostgres);
  // Only API requests are sent, so no front-end file is ever looked up.
  const fs::path staticRoot = fs::temp_directory_path() / "lumra-lex-route-test-no-static-files";
  http::HttpServer server(http::HttpServerSettings{0},
                          serveStaticOrApi(staticRoot, client, buildApiRoutes().clientRoutes()),
                          [](const std::optional<std::string>&, const std::string& failure) {
                            ADD_FAILURE() << failure;
                          });
  server.start({});
  const std::string sql =
      "select 'caf\xC3\xA9'; -- \xF0\x9F\x98\x80 note\nselect \"\xE4\xB8\xAD\" from t;\n"
      "select $$ ; $$; select 1 \\ 2; select 3;";
  const auto response = testsupport::sendHttp(server.port(), "POST", "/client/lexSql",
                                              {{"Content-Type", "application/json"}},
                                              support::writeJson(JsonObject{{"sql", sql}}));
  ASSERT_EQ(response.status, 200) << response.body;
  const Json answer = support::parseJson(response.body);
  std::string rebuilt;
  std::int64_t offset = 0;
  auto follow = [&](const Json& span) {
    const JsonObject& o = *span.asObject();
    const std::string& text = *o.find("sql")->asString();
    EXPECT_EQ(o.find("offsetStart")->asNumber()->toInt64(), offset) << text;
    offset += static_cast<std::int64_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    EXPECT_EQ(o.find("offsetEnd")->asNumber()->toInt64(), offset) << text;
    rebuilt += text;
  };
  const JsonArray& statements = *answer.asObject()->find("statements")->asArray();
  ASSERT_EQ(statements.size(), 3u);
  for (const Json& s : statements) follow(s);
  const Json& unrecognized = *answer.asObject()->find("unrecognized");
  ASSERT_FALSE(unrecognized.isNull());
  EXPECT_EQ(*unrecognized.asObject()->find("sql")->asString(), " select 1 \\ 2; select 3;");
  follow(unrecognized);
  EXPECT_EQ(rebuilt, sql);
  EXPECT_EQ(offset, 83);
}

}  // namespace
}  // namespace lumra::client
