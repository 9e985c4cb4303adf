/*
 * Pins the exact text the connection string writers produce and the attribute pairs the reader
 * gets back from such text. Settings go through renderConnStr or renderMySqlConnStr, pairs through
 * renderPairs and single values through renderElement, while parseConnStr goes the other way. The
 * last test joins both halves: what renderPairs accepts must parse back to the same pairs, so a
 * change to the quoting rules has to hold on both sides.
 */
#include <gtest/gtest.h>

#include <random>

#include "Sql/OdbcConnStr/OdbcConnStr.hpp"
#include "Sql/OdbcConnStr/OdbcConnStrReader.hpp"

namespace lumra::sql {
namespace {

// A refused result is recorded as a test failure and gives an empty string, so the caller's
// comparison still runs instead of std::get throwing.
std::string rendered(const ConnStrResult& result) {
  EXPECT_TRUE(std::holds_alternative<std::string>(result));
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
}

OdbcConnSettings sample(std::string driver) {
  OdbcConnSettings s;
  s.server = "dbhost";
  s.port = "1433";
  s.database = "sales";
  s.user = "reporter";
  s.driver = std::move(driver);
  return s;
}

TEST(OdbcConnStrTest, BuildsTheFixedAttributeLists) {
  EXPECT_EQ(rendered(renderConnStr(sample("tdsdriver"))),
            "Description=SqlServer;Driver=tdsdriver;Option=0;Port=1433;Initial Catalog=sales;"
            "Uid=reporter;Server=dbhost;Database=sales;ClientCharset=UTF-8;TDS_Version=7.3;"
            "Encryption=request");
  EXPECT_EQ(rendered(renderMySqlConnStr(sample("mydriver"))),
            "Description=MySQL;Driver=mydriver;Option=3407872;Port=1433;Initial Catalog=sales;"
            "User=reporter;Server=dbhost;Database=sales;Charset=utf8mb4;CONN_TIMEOUT=20");
  // Unset fields drop out whole, so no Port, User or Server appears. An empty description is still
  // a set value and is written as "Description=", while a reset one falls back to "SqlServer" in
  // renderConnStr.
  OdbcConnSettings bare;
  bare.driver = "d";
  bare.description = "";
  bare.password = "p;w";
  EXPECT_EQ(rendered(renderMySqlConnStr(bare)),
            "Description=;Driver=d;Option=3407872;Password={p;w};Charset=utf8mb4;CONN_TIMEOUT=20");
  bare.description.reset();
  bare.password.reset();
  bare.driverTrace = true;
  EXPECT_EQ(rendered(renderConnStr(bare)),
            "Description=SqlServer;Driver=d;Option=0;Trace=On;TraceFile=stderr;"
            "ClientCharset=UTF-8;TDS_Version=7.3;Encryption=request");
}

TEST(OdbcConnStrTest, RefusesUnwritableValuesWithOneMessageThatHidesThem) {
  // The first password needs braces for its semicolon but holds a closing brace. The second holds
  // a NUL and needs the explicit length 3, since a string built from the literal alone would end
  // after "x".
  for (const std::string& password : {std::string("a;b}"), std::string("x\0y", 3)}) {
    auto s = sample("d");
    s.password = password;
    const auto result = renderMySqlConnStr(s);
    ASSERT_TRUE(std::holds_alternative<InvalidValue>(result));
    EXPECT_EQ(std::get<InvalidValue>(result), connStrFailure());
    EXPECT_EQ(std::get<InvalidValue>(result).message.find(password), std::string::npos);
  }
  auto braced = sample("{tdsdriver}");
  EXPECT_EQ(std::get<InvalidValue>(renderConnStr(braced)), connStrFailure());
  EXPECT_EQ(displayInvalidValue(connStrFailure()).substr(0, 73),
            "Uh oh! Lumra cannot make a connection with the provided connection info. ");
  EXPECT_LT(InvalidValue{""}, InvalidValue{"a"});
  EXPECT_LT(InvalidValue{"B"}, InvalidValue{"a"});
  EXPECT_LT(InvalidValue{"abc"}, InvalidValue{"abcd"});
  // These are U+E000 and U+10000. Ordering by UTF-16 units would put the second first, as its
  // leading surrogate is below 0xE000.
  EXPECT_LT(InvalidValue{"\xEE\x80\x80"}, InvalidValue{"\xF0\x90\x80\x80"});  // by code point
  EXPECT_EQ(rendered(renderPairs({})), "");
  EXPECT_EQ(rendered(renderPairs({{"a", "b"}})), "a=b");
}

TEST(OdbcConnStrTest, QuotesElements) {
  // Braces are added when a value holds a semicolon or starts with "{". A value that needs them
  // and also holds "}" has no written form: "{};" would become "{{};}", which the reader would end
  // at the first "}".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"abc", "abc"},
      {"", ""},
      {"a;b", "{a;b}"},
      {";", "{;}"},
      {"a;b;c", "{a;b;c}"},
      {"{abc", "{{abc}"},
      {"{", "{{}"},
      {"x{y", "x{y"},
      {"a}b", "a}b"},
      {"}", "}"},
      {"}{", "}{"},
      {"a=b", "a=b"},
      {" {x", " {x"},
      {"a;b}", std::nullopt},
      {"{abc}", std::nullopt},
      {"{};", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(renderElement(text), expected) << text;
}

TEST(OdbcConnStrReaderTest, ReadsAttributesLeniently) {
  using Pairs = std::vector<ConnStrPair>;
  // A name runs up to the next "=", which is how "a=b;c;d=e" yields the name "c;d". A last piece
  // without "=" is dropped, and text straight after a closing brace ends the reading with the
  // earlier pairs kept.
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"", {}},
      {"a", {}},
      {"a=b", {{"a", "b"}}},
      {"a=", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"a=b;c=d", {{"a", "b"}, {"c", "d"}}},
      {"a=b;", {{"a", "b"}}},
      {"a=b;c", {{"a", "b"}}},
      {"a=b;c;d=e", {{"a", "b"}, {"c;d", "e"}}},
      {"a=b;;c=d", {{"a", "b"}, {";c", "d"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a={x;y};b=c", {{"a", "x;y"}, {"b", "c"}}},
      {"a={}", {{"a", ""}}},
      {"a={x", {{"a", "{x"}}},
      {"a={x;y", {{"a", "{x"}}},
      {"a={x}y;b=c", {{"a", "x"}}},
      {"a={x}};b=c", {{"a", "x"}}},
      {"a=x}y", {{"a", "x}y"}}},
      {"a=b{c}d", {{"a", "b{c}d"}}},
      {"{a}={b}", {{"{a}", "b"}}},
      {"a=1;a=2", {{"a", "1"}, {"a", "2"}}},
      {" a = b ", {{" a ", " b "}}},
  };
  for (const auto& [text, pairs] : cases) EXPECT_EQ(parseConnStr(text), pairs) << text;
}

TEST(OdbcConnStrReaderTest, ReadsBackWhateverTheWriterWrites) {
  // The fixed seed and the plain remainders below give the same rounds on each run.
  std::mt19937 random(7);
  const std::string alphabet = "{};= ax";
  for (int round = 0; round < 2000; ++round) {
    std::vector<ConnStrPair> pairs;
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      std::string value;
      const int length = static_cast<int>(random() % 6);
      for (int j = 0; j < length; ++j) value += alphabet[random() % alphabet.size()];
      pairs.emplace_back("k" + std::to_string(i), value);
    }
    const auto result = renderPairs(pairs);
    // Refused lists are skipped, since a value such as "{};" cannot be written.
    if (const auto* text = std::get_if<std::string>(&result)) {
      EXPECT_EQ(parseConnStr(*text), pairs) << *text;
    }
  }
}

}  // namespace
}  // namespace lumra::sql
