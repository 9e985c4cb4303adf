#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Sql/Lex/Lexer.hpp"

namespace lumra::sql {
namespace {

using entity::DBType;

// Pieces that exercise every token kind and the places where kinds overlap, plus characters
// outside the BMP, non-letters and ill-formed UTF-8.
constexpr std::string_view kPieces[] = {"select",
                                        " ",
                                        "\n",
                                        "\r\n",
                                        "\t",
                                        ";",
                                        "'",
                                        "''",
                                        "\"",
                                        "`",
                                        "\\",
                                        "$",
                                        "$$",
                                        "$a$",
                                        "$1",
                                        "--",
                                        "-",
                                        "/*",
                                        "*/",
                                        "/",
                                        "*",
                                        "#",
                                        "@",
                                        "e",
                                        "E'",
                                        "b'",
                                        "x'",
                                        "U&",
                                        "0x",
                                        "0b",
                                        "1",
                                        "1.5",
                                        ".",
                                        "e5",
                                        "_",
                                        "(",
                                        ")",
                                        ",",
                                        "+",
                                        "\xC3\xA9",
                                        "\xE4\xB8\xAD",
                                        "\xF0\x9F\x98\x80",
                                        "\xC2\xA0",
                                        "\xE2\x80\xA8",
                                        "\xD9\xA3",
                                        "\xFF",
                                        "\xC3",
                                        "\\N",
                                        "N",
                                        "%"};

std::string randomText(std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> count(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string text;
  for (std::size_t i = count(rng); i > 0; --i) text += kPieces[pick(rng)];
  return text;
}

TEST(LexPropertyTest, EveryLexRebuildsItsInputAndEndsStatementsAtSemicolons) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = randomText(rng);
    for (DBType kind : {DBType::DBPostgres, DBType::DBMySQL}) {
      const LexResult r = lexSqlFor(kind, text);
      std::string rebuilt;
      for (std::size_t i = 0; i < r.statements.size(); ++i) {
        const Statement& s = r.statements[i];
        ASSERT_FALSE(s.empty()) << text;
        for (std::size_t t = 0; t + 1 < s.size(); ++t) {
          ASSERT_NE(s[t].category, TokenCategory::TokSem) << text;
          ASSERT_FALSE(s[t].text.empty()) << text;
        }
        const bool last = i + 1 == r.statements.size();
        if (!last || r.fragment) {
          ASSERT_EQ(s.back().category, TokenCategory::TokSem) << text;
        }
        rebuilt += tokensToText(s);
      }
      if (r.fragment) {
        ASSERT_FALSE(r.fragment->remainder.empty()) << text;
        rebuilt += lexResultToText(*r.fragment);
      }
      ASSERT_EQ(rebuilt, text);
    }
  }
}

}  // namespace
}  // namespace lumra::sql
