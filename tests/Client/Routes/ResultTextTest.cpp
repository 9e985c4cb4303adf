#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Cache/ResultCache.hpp"
#include "Client/Routes/CsvExport.hpp"
#include "Client/Routes/DatasetTypes.hpp"
#include "Client/Routes/DelimitedText.hpp"
#include "Client/Routes/ResultsBody.hpp"
#include "Entity/Types/DateText.hpp"

namespace lumra::client {
namespace {

using entity::Field;

std::string line(Delimiter delimiter, std::vector<Field> cells) {
  std::string out;
  appendDelimitedLine(out, delimiter, cells);
  return out;
}

Field text(std::string value) { return entity::TextF{std::move(value)}; }
Field number(double value) { return entity::NumberF{value}; }

TEST(ResultTextTest, QuotesOnlyWhatEachDialectMust) {
  const entity::UtcTime time = std::chrono::sys_days{std::chrono::year{2016} / 1 / 2} +
                               std::chrono::hours(3) + std::chrono::minutes(4) +
                               std::chrono::seconds(5) + std::chrono::microseconds(678'900);
  struct Case {
    Field cell;
    std::string csv;
    std::string tsv;
  };
  const std::vector<Case> cases{
      {text("say \"hi\""), "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {text("a,b"), "\"a,b\"", "a,b"},
      {text("a\tb"), "a\tb", "\"a\tb\""},
      {text("a b"), "\"a b\"", "\"a b\""},
      {text("a\nb"), "\"a\nb\"", "\"a\nb\""},
      {text("a\rb"), "\"a\rb\"", "\"a\rb\""},
      {text("caf\xC3\xA9"), "caf\xC3\xA9", "caf\xC3\xA9"},
      {text(""), "", ""},
      {entity::NullF{}, "", ""},
      {number(3), "3.0", "3.0"},
      {number(1e-7), "0.0000001", "0.0000001"},
      {entity::DateF{time}, "\"2016-01-02 03:04:05.678\"", "\"2016-01-02 03:04:05.678\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line(Delimiter::Comma, {c.cell}), c.csv + "\r\n") << c.csv;
    EXPECT_EQ(line(Delimiter::Tab, {c.cell}), c.tsv + "\r\n") << c.tsv;
  }
  EXPECT_EQ(line(Delimiter::Comma, {entity::NullF{}, text(""), number(1)}), ",,1.0\r\n");
  EXPECT_EQ(line(Delimiter::Tab, {text("x"), entity::NullF{}, number(2)}), "x\t\t2.0\r\n");
  EXPECT_EQ(line(Delimiter::Tab, {}), "\r\n");
  std::string header;
  appendHeaderLine(header, Delimiter::Comma,
                   std::vector<entity::Column>{{"id"}, {"first name"}, {"total"}});
  EXPECT_EQ(header, "id,\"first name\",total\r\n");
  // A blank header line would be skipped by readers, and the first row taken for the header.
  for (const auto& [columns, expected] :
       std::vector<std::pair<std::vector<entity::Column>, std::string>>{
           {{{""}}, "\"\"\r\n"}, {{{""}, {""}}, ",\r\n"}, {{{"a"}, {""}}, "a,\r\n"}}) {
    std::string named;
    appendHeaderLine(named, Delimiter::Comma, columns);
    EXPECT_EQ(named, expected);
  }
}

TEST(ResultTextTest, TheExportNameCannotLeaveItsHeaderValue) {
  EXPECT_EQ(contentDispositionValue("Sales 2016"), "attachment; filename=\"Sales 2016.csv\"");
  EXPECT_EQ(contentDispositionValue("r\xC3\xA9sum\xC3\xA9"),
            "attachment; filename=\"r\xC3\xA9sum\xC3\xA9.csv\"");
  EXPECT_EQ(contentDispositionValue("a\"b\\c\r\nSet-Cookie: x\x7F"),
            "attachment; filename=\"a\\\"b\\\\cSet-Cookie: x.csv\"");
}

TEST(ResultTextTest, AnEmptyResultExportsTheHeaderAlone) {
  auto rows = support::makeStream<cache::CacheRow>(
      []() -> support::Outcome<std::optional<std::vector<cache::CacheRow>>> {
        return std::optional<std::vector<cache::CacheRow>>{};
      });
  http::StreamingResponse response = csvStreamingResponse(
      {{"a"}, {"b c", entity::ColumnKind::NumberT}}, cache::readStreamInPlace(std::move(rows)));
  EXPECT_EQ(response.headers, (http::HeaderList{{"Content-Type", "text/csv"}}));
  auto first = response.source->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<http::StreamChunk>(*first).bytes, "a,\"b c\"\r\n");
  EXPECT_FALSE(response.source->next());
}

// The first element holds the header line and the first batch, read when the body is made, so a
// result that cannot be read at all fails before the answer's status goes out, and a later failure
// ends the body.
TEST(ResultTextTest, ARowThatDoesNotReadEndsTheBodyWithAnError) {
  for (const int goodBatches : {0, 2}) {
    int pulls = 0;
    auto rows = support::makeStream<cache::CacheRow>(
        [&pulls, goodBatches]() -> support::Outcome<std::optional<std::vector<cache::CacheRow>>> {
          if (pulls++ < goodBatches)
            return std::optional(std::vector<cache::CacheRow>{{text("x")}});
          return support::Failure{"a \"bad\" row"};
        });
    try {
      http::StreamingResponse response =
          csvStreamingResponse({{"a"}}, cache::readStreamInPlace(std::move(rows)));
      ASSERT_GT(goodBatches, 0) << "the body was made of a first batch that does not read";
      EXPECT_EQ(std::get<http::StreamChunk>(*response.source->next()).bytes, "a\r\nx\r\n");
      EXPECT_EQ(std::get<http::StreamChunk>(*response.source->next()).bytes, "x\r\n");
      response.source->next();
      ADD_FAILURE() << "no error after " << goodBatches << " batches";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "CacheException \"a \\\"bad\\\" row\"");
    }
  }
}

std::vector<std::string> bodyChunks(http::StreamingResponse response) {
  std::vector<std::string> chunks;
  while (std::optional<http::StreamElement> element = response.source->next()) {
    if (const auto* chunk = std::get_if<http::StreamChunk>(&*element)) {
      chunks.push_back(chunk->bytes);
    }
  }
  return chunks;
}

std::string joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const std::string& chunk : chunks) all += chunk;
  return all;
}

// A page's answer has the bytes of its JSON written whole, and a text longer than a chunk (one
// with escapes and characters of several bytes at every cut) goes out over several chunks, in the
// first rows and in a later batch alike.
TEST(ResultTextTest, APageGivesALongTextOutInPieces) {
  std::string longText;
  for (int i = 0; i < 1'500'000; ++i) longText += i % 7 == 0 ? "\"\n\xC3\xA9" : "ab";
  const std::vector<entity::Column> columns{{"t"}, {"n", entity::ColumnKind::NumberT}};
  const std::vector<cache::CacheRow> first{{text(longText), number(1)}, {text("x"), number(2)}};
  const std::vector<cache::CacheRow> later{
      {text("y"), number(3)}, {text(longText), number(4)}, {text(longText), entity::NullF{}}};
  bool pulled = false;
  auto rest = support::makeStream<cache::CacheRow>(
      [&]() -> support::Outcome<std::optional<std::vector<cache::CacheRow>>> {
        if (std::exchange(pulled, true)) return std::optional<std::vector<cache::CacheRow>>{};
        return std::optional(later);
      });
  const entity::Bid id("pagepagepagepage");
  const std::vector<std::string> chunks = bodyChunks(resultsStreamingResponse(
      id, columns, first, std::move(rest), ResultsBodyEvents{[] {}, [] {}}));
  std::vector<cache::CacheRow> all = first;
  all.insert(all.end(), later.begin(), later.end());
  EXPECT_TRUE(joined(chunks) == support::writeJson(resultsResponseToJSON(id, columns, all)));
  EXPECT_GT(chunks.size(), 8u);
  for (const std::string& chunk : chunks) EXPECT_LE(chunk.size(), 1024u * 1024u + 96u * 1024u);
}

// The export reads the stored cells in place; its bytes are those of the decoded rows the cache
// hands every other reader, and a text longer than a chunk (quoted, its quotes doubled) goes out
// over several chunks, so that no chunk holds a long line whole.
TEST(ResultTextTest, AStoredResultExportsInPlaceAsItsDecodedRows) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(testing::TempDir()) / "in-place-export";
  fs::remove_all(root);
  const cache::ResultCache cache(root, 20, [](support::Json) {});
  const entity::Bid id("inplaceinplacein");
  const std::vector<entity::Column> columns{{"t, \"x\""},
                                            {"n", entity::ColumnKind::NumberT},
                                            {"d", entity::ColumnKind::DateT},
                                            {"e", entity::ColumnKind::DateT}};
  const entity::UtcTime time = std::chrono::sys_days{std::chrono::year{2016} / 1 / 2} +
                               std::chrono::hours(3) + std::chrono::microseconds(678'900);
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Field> texts{text("plain"),
                                 text("say \"hi\""),
                                 text("a,b"),
                                 text("a b"),
                                 text("a\r\nb"),
                                 text(""),
                                 text(std::string(300'000, 'x') + " "),
                                 text("\"" + std::string(2'500'000, 'y') + "\"\" z\""),
                                 text("caf\xC3\xA9"),
                                 text(std::string("a\0b", 3)),
                                 entity::NullF{}};
  const std::vector<Field> numbers{number(3),
                                   number(-0.0),
                                   number(1e-7),
                                   number(1e300),
                                   number(-2.5),
                                   number(inf),
                                   number(-inf),
                                   number(std::numeric_limits<double>::quiet_NaN()),
                                   number(9007199254740993.0),
                                   entity::NullF{}};
  const std::vector<Field> dates{
      entity::DateF{time},
      // Short enough to be held inside their cells, and decoded two in the second row: the
      // first such row of the result.
      entity::DateTextF{entity::DateText({0, 0, 0, 0}, "0000")},
      entity::DateTextF{entity::DateText({0, 0, 0, 0}, "00")},
      entity::DateF{support::kInfiniteFuture}, entity::DateF{support::kInfinitePast},
      entity::DateTextF{entity::DateText({5874897, 12, 31, 0}, "5874897-12-31")},
      entity::DateTextF{entity::DateText({0, 0, 0, 0}, "0000-00-00 00:00:00")},
      entity::DateTextF{entity::DateText({2020, 2, 31, 0}, "2020-02-31, \"late\"")},
      entity::NullF{}};
  std::vector<cache::CacheRow> rows;
  for (std::size_t i = 0; i < 1'300; ++i) {
    // Rows with more than one cell that is decoded rather than read in place (a date's text).
    rows.push_back({texts[i % texts.size()], numbers[i % numbers.size()], dates[i % dates.size()],
                    dates[(i + 1) % dates.size()]});
  }
  cache::ResultWriter writer = cache.writeResultRows(id, columns);
  ASSERT_FALSE(writer.append(rows));
  writer.finish();

  std::string expected;
  appendHeaderLine(expected, Delimiter::Comma, columns);
  for (const cache::CacheRow& row : rows) expected += csvLine(row);
  const std::vector<std::string> inPlace =
      bodyChunks(csvStreamingResponse(columns, cache.readResultRowsInPlace(id, columns)));
  EXPECT_TRUE(joined(inPlace) == expected);
  EXPECT_TRUE(joined(bodyChunks(csvStreamingResponse(
                  columns, cache::readStreamInPlace(cache.readResultRows(id, columns))))) ==
              expected);
  for (const std::string& chunk : inPlace) {
    // A chunk stops once it holds a MiB, after the line it is in unless that line is long.
    EXPECT_LE(chunk.size(), 1024u * 1024u + 300'100u);
  }
  EXPECT_TRUE(
      inPlace[0].starts_with("\"t, \"\"x\"\"\",n,d,e\r\nplain,3.0,\"2016-01-02 03:00:00.678\","))
      << inPlace[0].substr(0, 200);
  fs::remove_all(root);
}

}  // namespace
}  // namespace lumra::client
