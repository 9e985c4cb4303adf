#include <gtest/gtest.h>

#include "Client/Routes/DatasetParams.hpp"
#include "Http/ApiRequest.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::client {
namespace {

// The message of an early 400 answer; "" when the step gave a value.
template <class T>
std::string earlyMessage(http::HandlerStep<T> step) {
  if (!step.isEarly()) return "";
  const http::Response response = step.takeEarly();
  const auto& buffered = std::get<http::BufferedResponse>(response);
  EXPECT_EQ(buffered.status, 400);
  return *support::parseJson(buffered.body).asObject()->find("message")->asString();
}

http::Request requestWithQuery(const std::string& query) {
  return http::requestFromTarget("GET", "/client/dataset/x/data?" + query);
}

TEST(DatasetParamsTest, ReadsIntegerLiterals) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"50", 50},
      {" 10 ", 10},
      {"-1", -1},
      {"- 5", -5},
      {"0x10", 16},
      {"0XfF", 255},
      {"0o17", 15},
      {"(5)", 5},
      {"( (5) )", 5},
      {"(-5)", -5},
      {"\xC2\xA0"
       "7\xE3\x80\x80",
       7},  // no-break space, ideographic space
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"+5", std::nullopt},
      {"-(5)", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"10abc", std::nullopt},
      {"5 6", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"0x", std::nullopt},
      {"(5", std::nullopt},
      {"1_000", std::nullopt},
      {std::string(100, '(') + "1" + std::string(100, ')'), std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(readIntParam(text), expected) << text;
}

TEST(DatasetParamsTest, ReadsTheKeywordsExactly) {
  EXPECT_EQ(readSortOrder("asc"), cache::SortOrder::SortAsc);
  EXPECT_EQ(readSortOrder("desc"), cache::SortOrder::SortDesc);
  EXPECT_EQ(readNullOrder("first"), cache::NullOrder::NullsFirst);
  EXPECT_EQ(readNullOrder("last"), cache::NullOrder::NullsLast);
  for (const char* text : {"ASC", "ascending", " asc", "First", ""}) {
    EXPECT_FALSE(readSortOrder(text)) << text;
    EXPECT_FALSE(readNullOrder(text)) << text;
  }
  EXPECT_EQ(readSortColumn("rowId"), cache::SortColumn{cache::RowID{}});
  EXPECT_EQ(readSortColumn("-3"), cache::SortColumn{cache::ColNum{-3}});
  EXPECT_FALSE(readSortColumn("rowid"));
  EXPECT_FALSE(readSortColumn("rowId "));
}

TEST(DatasetParamsTest, PageParametersFillTheQueryAndTheFirstFailureAnswers) {
  const auto page = pageQueryParams(
      requestWithQuery("offset=200&limit=100&nullOrder=first&sortOrder=desc&sortColumn=2&other=1"));
  ASSERT_FALSE(page.isEarly());
  EXPECT_EQ(page.get(), (cache::CacheQuery{cache::ColNum{2}, cache::SortOrder::SortDesc,
                                           cache::NullOrder::NullsFirst, 100, 200}));
  const std::vector<std::pair<std::string, std::string>> cases{
      {"sortOrder=x", "param \"sortColumn\" is required"},
      {"sortColumn=rowId&sortOrder=x&limit=y", "illegal value for param \"sortOrder\""},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit&offset=0",
       "param \"limit\" is required"},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=&offset=0",
       "illegal value for param \"limit\""},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit&limit=20&offset=0",
       "param \"limit\" is required"},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=10&limit=x&offset=0", ""},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=+5&offset=0", ""},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=1", "param \"offset\" is required"},
  };
  for (const auto& [query, message] : cases) {
    EXPECT_EQ(earlyMessage(pageQueryParams(requestWithQuery(query))), message) << query;
  }
}

TEST(DatasetParamsTest, SchemaMustBeANonEmptyArrayOfColumns) {
  const std::string one = R"([{"name":"a","type":"text"}])";
  const auto good = parseSchemaParam(" \n" + one + "\n ");
  ASSERT_FALSE(good.isEarly());
  EXPECT_EQ(good.get(), (std::vector<entity::Column>{{"a", entity::ColumnKind::TextT}}));
  const auto twice =
      parseSchemaParam(R"([{"name":"a","type":"number"},{"name":"a","type":"date"}])");
  ASSERT_FALSE(twice.isEarly());
  EXPECT_EQ(twice.get().size(), 2u);
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {std::nullopt, "param \"schema\" is required"},
      {"", "param \"schema\" is required"},
      {"[]", "Schemas must be non-empty"},
      {"[ \n ]", "Schemas must be non-empty"},
      {one + "[]", "param \"schema\" is required"},
      {R"({"name":"a","type":"text"})", "param \"schema\" is required"},
      {R"("a")", "param \"schema\" is required"},
      {"null", "param \"schema\" is required"},
      {R"([{"name":"a","type":"text"},{"name":"b","type":"bool"}])",
       "param \"schema\" is required"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(earlyMessage(parseSchemaParam(text)), message) << text.value_or("<absent>");
  }
  EXPECT_EQ(earlyMessage(schemaParam(requestWithQuery("schema&schema=" + one))),
            "param \"schema\" is required");
}

TEST(DatasetParamsTest, TotalRowsMissingOrUnreadableAnswerTheSameMessage) {
  for (const char* query : {"", "totalNumRows", "totalNumRows=", "totalNumRows=abc"}) {
    EXPECT_EQ(earlyMessage(totalNumRowsParam(requestWithQuery(query))),
              "param \"totalNumRows\" is required")
        << query;
  }
  const auto rows = totalNumRowsParam(requestWithQuery("totalNumRows=0x10"));
  ASSERT_FALSE(rows.isEarly());
  EXPECT_EQ(rows.get(), 16);
}

}  // namespace
}  // namespace lumra::client
