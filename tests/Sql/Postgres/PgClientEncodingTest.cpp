// The client encodings beside the server's own conversion: every sequence of one and two bytes the
// server reads in an encoding (and EUC_JP's three-byte and GB18030's four-byte ones) reads here
// as the server reads it, and every character so read is written back in bytes the server reads
// as that character again.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Sql/Postgres/PgClientEncoding.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::sql {
namespace {

std::string hexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

std::string bytesOf(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

class PgClientEncodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto server = testsupport::postgresServerFromEnv();
    if (!server) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
    conn_ = PgConnection::open(postgresConnInfo(
        {server->host, server->port, server->database, server->user, server->password}));
    // The server's reading of each sequence of the list it reads at all, as hex of both sides.
    ASSERT_TRUE(conn_
                    ->exec(R"(
      create function pg_temp.readings(enc text, seqs text[]) returns table(b text, t text)
      language plpgsql as $$
      declare s text;
      begin
        foreach s in array seqs loop
          begin
            t := encode(convert_to(convert_from(decode(s, 'hex'), enc), 'UTF8'), 'hex');
            b := s;
            return next;
          exception when others then null;
          end;
        end loop;
      end $$)")
                    .result);
  }
  void TearDown() override {
    if (conn_) conn_->close();
  }

  // (sequence, the server's UTF-8 of it) for each of sequences the server reads in encoding.
  std::vector<std::pair<std::string, std::string>> serverReadings(
      const std::string& encoding, const std::vector<std::string>& sequences) {
    std::string list;
    for (const std::string& s : sequences) list += (list.empty() ? "'" : ",'") + hexOf(s) + "'";
    const std::string sql = "select b, t from pg_temp.readings('" + encoding + "', array[" + list +
                            "]::text[]) order by b";
    PgConnection::ExecResult read = conn_->exec(sql);
    EXPECT_EQ(PQresultStatus(read.result.get()), PGRES_TUPLES_OK)
        << PQresultErrorMessage(read.result.get());
    std::vector<std::pair<std::string, std::string>> readings;
    for (int r = 0; r < PQntuples(read.result.get()); ++r) {
      readings.emplace_back(bytesOf(PQgetvalue(read.result.get(), r, 0)),
                            bytesOf(PQgetvalue(read.result.get(), r, 1)));
    }
    return readings;
  }

  // Whether the server reads bytes in encoding as text.
  bool serverReadsAs(const std::string& encoding, const std::string& bytes,
                     const std::string& text) {
    PgConnection::ExecResult read =
        conn_->exec("select convert_from(decode('" + hexOf(bytes) + "', 'hex'), '" + encoding +
                    "') = convert_from(decode('" + hexOf(text) + "', 'hex'), 'UTF8')");
    return PQresultStatus(read.result.get()) == PGRES_TUPLES_OK &&
           std::string_view(PQgetvalue(read.result.get(), 0, 0)) == "t";
  }

  std::shared_ptr<PgConnection> conn_;
};

std::vector<std::string> sequencesOfUpToTwoBytes() {
  std::vector<std::string> sequences;
  for (int b = 0x80; b <= 0xFF; ++b) sequences.push_back(std::string(1, static_cast<char>(b)));
  for (int a = 0x80; a <= 0xFE; ++a) {
    for (int b = 0x30; b <= 0xFE; ++b) {
      sequences.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
  }
  return sequences;
}

TEST_F(PgClientEncodingTest, EverySequenceReadsAsTheServerReadsItAndWritesBackAsItself) {
  std::vector<std::pair<std::string, std::vector<std::string>>> encodings;
  for (const char* name :
       {"LATIN1",  "LATIN2",  "LATIN3",     "LATIN4",     "LATIN5",     "LATIN6",     "LATIN7",
        "LATIN8",  "LATIN9",  "ISO_8859_5", "ISO_8859_6", "ISO_8859_7", "ISO_8859_8", "WIN866",
        "WIN874",  "WIN1250", "WIN1251",    "WIN1252",    "WIN1253",    "WIN1254",    "WIN1255",
        "WIN1256", "WIN1257", "WIN1258",    "KOI8R",      "KOI8U",      "EUC_CN",     "EUC_KR",
        "SJIS",    "BIG5",    "GBK",        "UHC"}) {
    encodings.emplace_back(name, sequencesOfUpToTwoBytes());
  }
  std::vector<std::string> eucJp = sequencesOfUpToTwoBytes();
  for (int a = 0xA1; a <= 0xFE; ++a) {
    for (int b = 0xA1; b <= 0xFE; ++b) {
      eucJp.push_back(std::string{'\x8F', static_cast<char>(a), static_cast<char>(b)});
    }
  }
  encodings.emplace_back("EUC_JP", std::move(eucJp));
  std::vector<std::string> gb18030 = sequencesOfUpToTwoBytes();
  for (int a = 0x81; a <= 0x84; ++a) {
    for (int b = 0x30; b <= 0x39; ++b) {
      for (int c = 0x81; c <= 0xFE; ++c) {
        for (int d = 0x30; d <= 0x39; ++d) {
          gb18030.push_back(std::string{static_cast<char>(a), static_cast<char>(b),
                                        static_cast<char>(c), static_cast<char>(d)});
        }
      }
    }
  }
  encodings.emplace_back("GB18030", std::move(gb18030));
  for (const auto& [name, sequences] : encodings) {
    std::unique_ptr<PgClientEncoding> encoding = PgClientEncoding::open(name);
    ASSERT_NE(encoding, nullptr) << name;
    const auto readings = serverReadings(name, sequences);
    ASSERT_GT(readings.size(), 50u) << name;
    std::size_t misread = 0;
    std::size_t refused = 0;
    std::string all;
    std::string allBytes;
    for (const auto& [bytes, text] : readings) {
      std::string ours;
      if (!encoding->appendUtf8(bytes, ours) || ours != text) {
        if (++misread <= 5) ADD_FAILURE() << name << " " << hexOf(bytes) << ": " << ours;
        continue;
      }
      // Written back, it is bytes the server reads as the same character (checked below), or it
      // has no place in the encoding.
      const std::optional<std::string> written = encoding->fromUtf8(text);
      if (!written) {
        // The server writes U+FFFD in no encoding but the Unicode ones.
        if (text != "\uFFFD") ++refused;
        continue;
      }
      all += text;
      allBytes += *written;
    }
    EXPECT_EQ(misread, 0u) << name;
    EXPECT_EQ(refused, 0u) << name;
    // Written back whole, a text of them all reads as itself on the server.
    EXPECT_TRUE(serverReadsAs(name, allBytes, all)) << name;
    EXPECT_EQ(encoding->fromUtf8(all), allBytes) << name;
  }
}

// The controls that IBM's tables swap read as themselves; ASCII reads and writes as itself.
TEST_F(PgClientEncodingTest, AsciiAndItsControlsAreThemselvesInEveryEncoding) {
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  for (const char* name : {"UTF8", "SQL_ASCII", "LATIN1", "WIN866", "SJIS", "GB18030", "BIG5"}) {
    std::unique_ptr<PgClientEncoding> encoding = PgClientEncoding::open(name);
    ASSERT_NE(encoding, nullptr) << name;
    std::string read;
    ASSERT_TRUE(encoding->appendUtf8(ascii, read)) << name;
    EXPECT_EQ(read, ascii) << name;
    EXPECT_EQ(encoding->fromUtf8(ascii), ascii) << name;
  }
  // Beside a two-byte character (SJIS 0x82 0xA0 is HIRAGANA LETTER A).
  std::string read;
  ASSERT_TRUE(PgClientEncoding::open("SJIS")->appendUtf8("\x82\xA0\x7F\x1A\x1C", read));
  EXPECT_EQ(read, "\u3042\x7F\x1A\x1C");
}

TEST_F(PgClientEncodingTest, WhatIsNotInTheEncodingIsRefusedOrReplaced) {
  std::unique_ptr<PgClientEncoding> latin1 = PgClientEncoding::open("LATIN1");
  EXPECT_EQ(latin1->fromUtf8("caf\u00e9"), "caf\xE9");
  EXPECT_EQ(latin1->fromUtf8("\u20ac"), std::nullopt);  // no euro sign in LATIN1
  std::unique_ptr<PgClientEncoding> sjis = PgClientEncoding::open("SJIS");
  std::string read;
  EXPECT_FALSE(sjis->appendUtf8("a\x82", read));  // a character cut short
  EXPECT_EQ(sjis->lossyUtf8("a\x82\xA0\x82"), "a\u3042\uFFFD");
  std::unique_ptr<PgClientEncoding> utf8 = PgClientEncoding::open("UTF8");
  read.clear();
  EXPECT_FALSE(utf8->appendUtf8("\xE9", read));
  EXPECT_EQ(utf8->lossyUtf8("\xE9t\xE9"), "\uFFFDt\uFFFD");
  for (const char* name :
       {"EUC_TW", "EUC_JIS_2004", "SHIFT_JIS_2004", "JOHAB", "LATIN10", "MULE_INTERNAL", ""}) {
    EXPECT_EQ(PgClientEncoding::open(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace lumra::sql
