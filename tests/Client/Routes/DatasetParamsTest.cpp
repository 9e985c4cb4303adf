/*
 * Checks the readers that turn query text into typed values for the dataset routes, without a
 * server or a cache. Single-value readers are called with bare text and answer an empty optional
 * for what they refuse. The step readers take a request built from a query string and yield either
 * a value or an early 400, whose message the tests compare word for word. Tables of input and
 * expected message drive most checks, so a change to a message or to the order in which parameters
 * are examined shows up here.
 */
#include <gtest/gtest.h>

#include "Client/Routes/DatasetParams.hpp"
#include "Http/ApiRequest.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::client {
namespace {

// The message of an early 400 answer; "" when the step gave a value.
template <class T>
std::string earlyMessage(http::HandlerStep<T> step) {
  // The empty string doubles as the mark of success, so a table can list an accepted query beside
  // refused ones, as the limit=0&offset=0 case does.
  if (!step.isEarly()) return "";
  const http::Response response = step.takeEarly();
  // An early answer must be a buffered one: std::get throws on another alternative, which fails
  // the test.
  const auto& buffered = std::get<http::BufferedResponse>(response);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function returning a string.
  EXPECT_EQ(buffered.status, 400);
  return *support::parseJson(buffered.body).asObject()->find("message")->asString();
}

http::Request requestWithQuery(const std::string& query) {
  // The query goes into the target as given, so a caller does its own percent-encoding where a
  // value needs it.
  return http::requestFromTarget("GET", "/client/dataset/x/data?" + query);
}

// Only plain decimal digits, with a leading "-" at most, read: a value means what it reads as.
TEST(DatasetParamsTest, ReadsPlainDecimalIntegersOnly) {
  // Both ends of the 64-bit range read, and one step past either end is refused instead of
  // wrapping or clamping. Leading zeros stay decimal, so "007" is 7. The no-break space case is
  // split into two literals because a hex escape takes every hex digit after it: "\xA07" would be
  // a single, too large escape.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"50", 50},
      {"0", 0},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {" 10 ", std::nullopt},
      {" 1", std::nullopt},
      {"- 5", std::nullopt},
      {"0x10", std::nullopt},
      {"0o17", std::nullopt},
      {"(5)", std::nullopt},
      {"\xC2\xA0"
       "7",
       std::nullopt},
      {"+5", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1e308", std::nullopt},
      {"NaN", std::nullopt},
      {"10abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1_000", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(readIntParam(text), expected) << text;
}

TEST(DatasetParamsTest, ReadsTheKeywordsExactly) {
  EXPECT_EQ(readSortOrder("asc"), cache::SortOrder::SortAsc);
  EXPECT_EQ(readSortOrder("desc"), cache::SortOrder::SortDesc);
  EXPECT_EQ(readNullOrder("first"), cache::NullOrder::NullsFirst);
  EXPECT_EQ(readNullOrder("last"), cache::NullOrder::NullsLast);
  // Near misses go through both readers: other case, a longer word, a leading space and empty text
  // are all refused.
  for (const char* text : {"ASC", "ascending", " asc", "First", ""}) {
    EXPECT_FALSE(readSortOrder(text)) << text;
    EXPECT_FALSE(readNullOrder(text)) << text;
  }
  EXPECT_EQ(readSortColumn("rowId"), cache::SortColumn{cache::RowID{}});
  // Column numbers start at 1, so 0 is refused like a negative. There is no upper bound at this
  // stage; that needs the schema and is tested with pageParams below.
  EXPECT_EQ(readSortColumn("3"), cache::SortColumn{cache::ColNum{3}});
  EXPECT_FALSE(readSortColumn("0"));
  EXPECT_FALSE(readSortColumn("-3"));
  EXPECT_FALSE(readSortColumn("rowid"));
  EXPECT_FALSE(readSortColumn("rowId "));
}

TEST(DatasetParamsTest, PageParametersFillTheQueryAndTheFirstFailureAnswers) {
  // The parameters come in mixed order and with an unknown one, "other", which is ignored.
  const auto page = pageQueryParams(
      requestWithQuery("offset=200&limit=100&nullOrder=first&sortOrder=desc&sortColumn=2&other=1"));
  ASSERT_FALSE(page.isEarly());
  // The last two fields are limit, then offset: 100 and 200, the reverse of their order in the
  // query.
  EXPECT_EQ(page.get(), (cache::CacheQuery{cache::ColNum{2}, cache::SortOrder::SortDesc,
                                           cache::NullOrder::NullsFirst, 100, 200}));
  const std::string whole = ": a whole number of 0 or more is expected";
  // Parameters are examined as sortColumn, sortOrder, nullOrder, limit, offset, and the first
  // failure answers: with sortOrder=x and limit=y, only sortOrder is named. A bare "limit" counts
  // as absent, while "limit=" is present with an illegal empty value. Yet a bare one still counts
  // as an occurrence, so "limit&limit=20" is a repeat, as are two equal values.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"sortOrder=x", "param \"sortColumn\" is required"},
      {"sortColumn=0",
       "illegal value for param \"sortColumn\": \"rowId\" or a column number "
       "from 1 is expected"},
      {"sortColumn=rowId&sortOrder=x&limit=y",
       "illegal value for param \"sortOrder\": \"asc\" or \"desc\" is expected"},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=x",
       "illegal value for param \"nullOrder\": \"first\" or \"last\" is expected"},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit&offset=0",
       "param \"limit\" is required"},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=&offset=0",
       "illegal value for param \"limit\"" + whole},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=0x10&offset=0",
       "illegal value for param \"limit\"" + whole},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=+5&offset=0",
       "illegal value for param \"limit\"" + whole},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=5&offset=-1",
       "illegal value for param \"offset\"" + whole},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=10&limit=10&offset=0",
       "param \"limit\" is given more than once"},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit&limit=20&offset=0",
       "param \"limit\" is given more than once"},
      {"sortColumn=rowId&sortColumn=1", "param \"sortColumn\" is given more than once"},
      {"sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=0&offset=0", ""},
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
  // Two columns may share a name; both are kept.
  const auto twice =
      parseSchemaParam(R"([{"name":"a","type":"number"},{"name":"a","type":"date"}])");
  ASSERT_FALSE(twice.isEarly());
  EXPECT_EQ(twice.get().size(), 2u);
  const std::string illegal = "illegal value for param \"schema\": ";
  const std::string notArray =
      illegal +
      "a JSON array of columns is expected, as the result's record has it under "
      "\"schema\"";
  // Absent and empty text both answer "required", unlike an empty limit. An empty array has a
  // message of its own, and text after a complete array makes the whole not JSON. Columns are
  // counted from 1 in messages, so the bad second entry is "column 2".
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {std::nullopt, "param \"schema\" is required"},
      {"", "param \"schema\" is required"},
      {"[]", "Schemas must be non-empty"},
      {"[ \n ]", "Schemas must be non-empty"},
      {one + "[]", illegal + "it is not JSON"},
      {"[{", illegal + "it is not JSON"},
      {"{}", notArray},
      {R"({"name":"a","type":"text"})", notArray},
      {R"("a")", notArray},
      {"null", notArray},
      {R"([{"name":"a","type":"text"},{"name":"b","type":"bool"}])",
       illegal + "column 2 is not {\"name\": a text, \"type\": \"text\", \"number\" or \"date\"}"},
      {R"([{"name":1,"type":"text"}])",
       illegal + "column 1 is not {\"name\": a text, \"type\": \"text\", \"number\" or \"date\"}"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(earlyMessage(parseSchemaParam(text)), message) << text.value_or("<absent>");
  }
  // Repeats are found by schemaParam, which sees the request; parseSchemaParam gets just one text.
  EXPECT_EQ(earlyMessage(schemaParam(requestWithQuery("schema&schema=" + one))),
            "param \"schema\" is given more than once");
}

TEST(DatasetParamsTest, TotalRowsIsAWholeNumberAndSortColumnWithinTheSchema) {
  for (const char* query : {"", "totalNumRows"}) {
    EXPECT_EQ(earlyMessage(totalNumRowsParam(requestWithQuery(query))),
              "param \"totalNumRows\" is required")
        << query;
  }
  // With "=" the parameter is present, so even an empty value is illegal here, not missing.
  for (const char* query :
       {"totalNumRows=", "totalNumRows=abc", "totalNumRows=9223372036854775808",
        "totalNumRows=1e308", "totalNumRows=NaN", "totalNumRows=-1", "totalNumRows=0x10"}) {
    EXPECT_EQ(earlyMessage(totalNumRowsParam(requestWithQuery(query))),
              "illegal value for param \"totalNumRows\": a whole number of 0 or more is expected")
        << query;
  }
  const auto rows = totalNumRowsParam(requestWithQuery("totalNumRows=16"));
  ASSERT_FALSE(rows.isEarly());
  EXPECT_EQ(rows.get(), 16);

  // The percent-encoded form of a one-column schema, with its leading "&" so that it can be
  // appended to a query.
  const std::string schema = "&schema=%5B%7B%22name%22%3A%22a%22%2C%22type%22%3A%22text%22%7D%5D";
  const std::string page = "sortOrder=asc&nullOrder=last&limit=5&offset=0&totalNumRows=3" + schema;
  const auto fits = pageParams(requestWithQuery("sortColumn=1&" + page));
  ASSERT_FALSE(fits.isEarly());
  EXPECT_EQ(fits.get().totalRows, 3);
  EXPECT_EQ(fits.get().columns.size(), 1u);
  // The same page with column 2 exceeds the single schema column, and the message now gives the
  // upper bound, which pageQueryParams alone cannot know.
  EXPECT_EQ(earlyMessage(pageParams(requestWithQuery("sortColumn=2&" + page))),
            "illegal value for param \"sortColumn\": \"rowId\" or a column number from 1 to 1 "
            "(the columns of \"schema\") is expected");
}

TEST(DatasetParamsTest, TheExportNameIsAFileNameOrExport) {
  // An empty name falls back to the default instead of being refused.
  const auto defaulted = exportNameParam(requestWithQuery("name="));
  ASSERT_FALSE(defaulted.isEarly());
  EXPECT_EQ(defaulted.get(), "export");
  // The bound is inclusive: a name of exactly the maximum length passes unshortened.
  const auto longest =
      exportNameParam(requestWithQuery("name=" + std::string(kMaxExportNameBytes, 'n')));
  ASSERT_FALSE(longest.isEarly());
  EXPECT_EQ(longest.get().size(), kMaxExportNameBytes);
  // 251 bytes plus the 4 of ".csv" make 255, the usual limit for a file name.
  EXPECT_EQ(
      earlyMessage(exportNameParam(requestWithQuery("name=" + std::string(70'000, 'n')))),
      "illegal value for param \"name\": at most 251 bytes are expected, so that name.csv is a "
      "file name");
  EXPECT_EQ(earlyMessage(exportNameParam(requestWithQuery("name=a&name=b"))),
            "param \"name\" is given more than once");
}

}  // namespace
}  // namespace lumra::client
