#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "Client/LexMode.hpp"
#include "Entity/Types/DbType.hpp"
#include "Sql/Lex/ScriptStatements.hpp"

namespace lumra::client {
namespace {

const std::string kSeparator(80, '-');
const std::string kEnd(80, '=');
const std::string kBanner = "-- Failed to Lex " + std::string(63, '-');

std::string lexMode(std::string_view word, const std::string& input, int* status = nullptr,
                    std::size_t chunk = kLexModeChunkBytes) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int rc = runLexMode(word, in, out, err, chunk);
  if (status != nullptr) *status = rc;
  return out.str() + err.str();
}

TEST(LexModeTest, WritesStatementsBannerAndEndLine) {
  int rc = -1;
  EXPECT_EQ(lexMode("DBPostgres", "", &rc), kEnd + "\n");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(lexMode("DBPostgres", "select 1; select 2;"),
            kSeparator + "\nselect 1;\n" + kSeparator + "\n select 2;\n" + kEnd + "\n");
  EXPECT_EQ(lexMode("DBRedshift", "select 1; select 'x"),
            kSeparator + "\nselect 1;\n" + kBanner + "\n select 'x\n" + kEnd + "\n");
  EXPECT_EQ(kBanner.size(), 80u);
  // "#" starts a comment only in MySQL.
  EXPECT_EQ(lexMode("(DBMySQL)", "select 1 # c;\n"),
            kSeparator + "\nselect 1 # c;\n\n" + kEnd + "\n");
  // Vacuous pieces are no statements, as in a run; a text of nothing else is one.
  EXPECT_EQ(lexMode("DBPostgres", "select 1;;select 2; -- c\n"),
            kSeparator + "\nselect 1;\n" + kSeparator + "\nselect 2;\n" + kEnd + "\n");
  EXPECT_EQ(lexMode("DBMySQL", "   ;  ; -- c"), kSeparator + "\n   ;  ; -- c\n" + kEnd + "\n");
}

TEST(LexModeTest, RejectsWordsThatAreNotConstructorNames) {
  int rc = 0;
  EXPECT_EQ(lexMode("mysql", "select 1;", &rc), "lumra: Invalid database type name: mysql\n");
  EXPECT_EQ(rc, 1);
}

// What lex mode writes for text, rendered from the statements and fragment of a run's split.
std::string renderedLexResult(entity::DBType kind, std::string_view text) {
  const sql::StatementSpans spans = sql::scriptStatements(sql::scriptDialectFor(kind), text);
  std::string out;
  for (const sql::StatementSpan& s : spans.statements) {
    out += kSeparator + "\n" + std::string(sql::spanText(text, s)) + "\n";
  }
  if (spans.fragment) {
    out += kBanner + "\n" + std::string(text.substr(spans.fragment->begin)) + "\n";
  }
  return out + kEnd + "\n";
}

// Reading in small chunks must give exactly what lexing the whole text at once gives, which is
// the rendering of the run's split.
TEST(LexModeTest, ChunkedReadingMatchesWholeText) {
  const std::string_view pieces[] = {
      "select ", "1", ";", " ", "'a;b'", "$$ ; $$", "/* ; */", "-- ;\n", "$a$", "\\", "\xC3\xA9",
      "\"", "e1", "\n",
      // What carries over from one statement to the next: a delimiter, a setting, and blocks.
      "\nDELIMITER $$\n", "\ndelimiter ;\n", "\nDELIMITER",
      "set standard_conforming_strings = off;", "reset all;", "'a\\'b'", "create procedure p() ",
      "begin ", "end ", "(",
      // The mysql client's own forms, and vacuous pieces.
      "\\g", "\\d //\n", "\\d", "--x", "DELIMITER \n", "\nsource a.sql", "\nstatus ", "\nquit\n",
      ";;", "  "};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += pieces[pick(rng)];
    for (std::string_view word : {"DBPostgres", "DBMySQL"}) {
      const std::string whole = lexMode(word, text, nullptr, text.size() + 1);
      const auto kind = word == "DBMySQL" ? entity::DBType::DBMySQL : entity::DBType::DBPostgres;
      ASSERT_EQ(whole, renderedLexResult(kind, text)) << text;
      for (std::size_t chunk : {1, 3, 7}) {
        ASSERT_EQ(lexMode(word, text, nullptr, chunk), whole) << text << " chunk " << chunk;
      }
    }
  }
}

}  // namespace
}  // namespace lumra::client
