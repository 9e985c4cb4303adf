/*
 * Tests two conversions directly, with no server: lexed SQL into a ResultLex and its JSON, and a
 * request's JSON body into either a NewSql or an early 400 response.
 */
#include "Client/LexRoutes.hpp"

#include <gtest/gtest.h>

#include "Sql/Lexer.hpp"

namespace lumra::client {
namespace {

using entity::DBType;

ResultLex lexFor(std::string_view text, DBType kind = DBType::DBPostgres) {
  return toResultLex(sql::lexSqlFor(kind, text));
}

TEST(LexRoutesTest, SpansTileTheTextInCodePoints) {
  const ResultLex two = lexFor("select 1; select 2");
  // Offsets are half-open, so each end is the next start; the blank after the semicolon belongs to
  // the second statement.
  EXPECT_EQ(two.statements, (std::vector<ResultStatement>{{"select 1;", 0, 9}, {" select 2", 9, 18}}));
  EXPECT_FALSE(two.unrecognized);
  EXPECT_EQ(support::writeJson(resultLexToJson(two)),
            R"({"statements":[{"sql":"select 1;","offsetStart":0,"offsetEnd":9},)"
            R"({"sql":" select 2","offsetStart":9,"offsetEnd":18}],"unrecognized":null})");
  EXPECT_EQ(support::writeJson(resultLexToJson(lexFor(""))), R"({"statements":[],"unrecognized":null})");

  // U+1F600 counts once.
  const ResultLex emoji = lexFor("select '\xF0\x9F\x98\x80'; x");
  // Seven for "select ", three for the quoted emoji and one for the semicolon make 11; counting
  // UTF-8 bytes would give 14.
  EXPECT_EQ(emoji.statements.at(0).offsetEnd, 11);
  EXPECT_EQ(emoji.statements.at(1).offsetStart, 11);

  EXPECT_EQ(lexFor("select 1;\\").unrecognized, (ResultStatement{"\\", 9, 10}));
  // The fragment starts where the cut-short statement does, at 9, not at the backslash, and runs
  // to the end of the text.
  EXPECT_EQ(lexFor("select 1; select \\ 2").unrecognized,
            (ResultStatement{" select \\ 2", 9, 20}));
  EXPECT_EQ(lexFor("\\x").unrecognized, (ResultStatement{"\\x", 0, 2}));
  // Empty and comment-only pieces count as statements here, whereas lex mode drops them beside
  // real ones.
  EXPECT_EQ(lexFor(";;").statements, (std::vector<ResultStatement>{{";", 0, 1}, {";", 1, 2}}));
  EXPECT_EQ(lexFor("select 1; -- c").statements.size(), 2u);
}

TEST(LexRoutesTest, BodyFailuresNameTheirPlace) {
  struct Case {
    std::string_view body;
    std::string_view message;
  };
  // The path is $ while the body's shape or a missing key is at fault, and $.sql once the value is
  // found; null is a wrong type, not an absent key.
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
    Request request;
    request.body = std::string(c.body);
    HandlerStep<NewSql> step = jsonBody(request, parseNewSql);
    ASSERT_TRUE(step.isEarly()) << c.body;
    // Kept in a local because std::get_if returns a pointer into it.
    Response response = step.takeEarly();
    const auto* buffered = std::get_if<BufferedResponse>(&response);
    ASSERT_NE(buffered, nullptr);
    EXPECT_EQ(buffered->status, 400);
    EXPECT_EQ(support::parseJson(buffered->body),
              (support::Json(support::JsonObject{{"status", 400}, {"message", c.message}})))
        << c.body;
  }
  // Members other than sql are ignored.
  Request good;
  good.body = R"({"sql":"select 1","other":true})";
  HandlerStep<NewSql> step = jsonBody(good, parseNewSql);
  ASSERT_FALSE(step.isEarly());
  EXPECT_EQ(step.get().sql, "select 1");
}

}  // namespace
}  // namespace lumra::client
