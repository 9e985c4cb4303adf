#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Sql/Lex/Lexer.hpp"
#include "Sql/Lex/MySqlLexer.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {
namespace {

using entity::DBType;

// Pieces that exercise every token kind and the places where kinds overlap, plus characters
// outside the BMP, non-letters and ill-formed UTF-8.
constexpr std::string_view kPieces[] = {
    "select", " ", "\n", "\r\n", "\t", ";", "'", "''", "\"", "`", "\\", "$", "$$", "$a$", "$1",
    "--", "-", "/*", "*/", "/", "*", "#", "@", "e", "E'", "b'", "x'", "U&", "0x", "0b", "1", "1.5",
    ".", "e5", "_", "(", ")", ",", "+", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xC2\xA0",
    "\xE2\x80\xA8", "\xD9\xA3", "\xFF", "\xC3", "\\N", "N", "%",
    // Where the dialects' quick steps take shortcuts.
    "U&\"", "u&'", "0b1", "0x1f", "-- ", "--\xC2\xA0", "@a.b", "@`", "B'01'", "e'\\''", "1e+",
    "+.5", "$_a$", "\x00", "\xE3\x80\x80", "\xE2\x82\xAC",
    // Where the MySQL lexer reads on past forms the server refuses.
    "\\;", "\\g", "\\x", "@@", "b'2'", "x'G'", "` `", "\x01", "\x7F"};

std::string randomText(std::mt19937& rng);

bool sameStep(const TokenStepResult& a, const TokenStepResult& b) {
  if (a.match.ok() != b.match.ok()) return false;
  if (a.match.ok()) return a.match.end() == b.match.end() && a.token == b.token;
  return a.match.message() == b.match.message() && a.match.labels() == b.match.labels();
}

// The dialects' lexers answer most positions with a hand-written quick step (and, in next(),
// with the runs they name); at every position of every text they must give what their tables
// alone give, failures included.
TEST(LexPropertyTest, QuickStepsAgreeWithTheTablesEverywhere) {
  const StatementLexer pgTable = mkStatementLexer(pgTokenTable());
  const StatementLexer myTable = mkStatementLexer(myTokenTable());
  const StatementLexer pgBackslashTable = mkStatementLexer(pgBackslashStringsTokenTable());
  const std::pair<const StatementLexer*, const StatementLexer*> pairs[] = {
      {&postgresStatementLexer(), &pgTable},
      {&postgresBackslashStringsLexer(), &pgBackslashTable},
      {&mysqlStatementLexer(), &myTable}};
  std::mt19937 rng(20261219);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = randomText(rng);
    for (const auto& [quick, table] : pairs) {
      for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        const TokenStepResult expected = table->step(text, pos);
        ASSERT_TRUE(sameStep(quick->step(text, pos), expected))
            << showQuotedText(text) << " at " << pos;
        const TokenEnd read = quick->next(text, pos);
        ASSERT_EQ(read.end, expected.match.ok() ? expected.match.end() : pos)
            << showQuotedText(text) << " at " << pos;
        if (expected.match.ok()) {
          ASSERT_EQ(read.category, expected.token.category)
              << showQuotedText(text) << " at " << pos;
        }
      }
      ASSERT_EQ(lexSqlWith(*quick, text), lexSqlWith(*table, text)) << showQuotedText(text);
    }
  }
}

// splitScript holds the statements and the fragment of lexSqlFor as spans of the text, and hands
// its visitor every token lexSqlFor reads, in order.
TEST(LexPropertyTest, StatementSpansMatchTheStatements) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = randomText(rng);
    for (DBType kind : {DBType::DBPostgres, DBType::DBMySQL, DBType::DBSqlServer}) {
      const LexResult r = lexSqlFor(kind, text);
      std::vector<LexToken> visited;
      StatementSpans spans = splitScript(scriptDialectFor(kind), text, {},
                                         [&](const LexToken& token) { visited.push_back(token); });
      std::vector<LexToken> read;
      std::erase_if(spans.statements,
                    [](const StatementSpan& s) { return s.refusal != DelimiterRefusal::None; });
      ASSERT_EQ(spans.statements.size(), r.statements.size()) << showQuotedText(text);
      for (std::size_t i = 0; i < r.statements.size(); ++i) {
        const StatementSpan& span = spans.statements[i];
        ASSERT_EQ(text.substr(span.begin, span.end - span.begin), tokensToText(r.statements[i]))
            << showQuotedText(text) << " statement " << i;
        ASSERT_EQ(span.nonVacuous, isNonVacuous(r.statements[i])) << showQuotedText(text);
        read.insert(read.end(), r.statements[i].begin(), r.statements[i].end());
      }
      ASSERT_EQ(spans.fragment.has_value(), r.fragment.has_value()) << showQuotedText(text);
      if (r.fragment) {
        const FragmentSpan& fragment = *spans.fragment;
        ASSERT_EQ(text.substr(fragment.begin, fragment.stop - fragment.begin),
                  tokensToText(r.fragment->tokens))
            << showQuotedText(text);
        ASSERT_EQ(text.substr(fragment.stop), r.fragment->remainder) << showQuotedText(text);
        read.insert(read.end(), r.fragment->tokens.begin(), r.fragment->tokens.end());
      }
      ASSERT_EQ(visited, read) << showQuotedText(text);
    }
  }
}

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
    for (const StatementLexer* lexer : {&postgresStatementLexer(), &mysqlStatementLexer()}) {
      const LexResult r = lexSqlWith(*lexer, text);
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

// Without the mysql client's own forms a script's statements tile it, and each ends where
// lexSqlWith ends one: the script split only keeps together what a semicolon token would have cut
// (inside parentheses, a routine's body, a compound statement), and stops where lexSqlWith stops.
// MySQL texts are made without backslashes and hyphens, which make the client's "\\g" and its
// comment of a line that begins with "--".
TEST(LexPropertyTest, ScriptStatementsJoinTheSemicolonSplitsAndTileTheText) {
  // Besides the pieces above, the words the split rules look at.
  constexpr std::string_view kWords[] = {
      "create ",  "function ", "procedure ", "trigger ", "or ",     "replace ", "begin ",
      "atomic ",  "not ",      "end ",       "case ",    "if ",     "then ",    "loop ",
      "while ",   "do ",       "repeat ",    "until ",   "for ",    "each ",    "row ",
      "declare ", "handler ",  "l:",         "set ",     "returns "};
  std::vector<std::string_view> pieces(std::begin(kPieces), std::end(kPieces));
  pieces.insert(pieces.end(), std::begin(kWords), std::end(kWords));
  std::vector<std::string_view> mysqlPieces;
  for (std::string_view piece : pieces) {
    if (piece.find_first_of("\\-") == std::string_view::npos) mysqlPieces.push_back(piece);
  }
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<std::size_t> count(0, 40);
  const auto textOf = [&](const std::vector<std::string_view>& from) {
    std::uniform_int_distribution<std::size_t> pick(0, from.size() - 1);
    std::string text;
    for (std::size_t i = count(rng); i > 0; --i) text += from[pick(rng)];
    return text;
  };
  for (int round = 0; round < 6000; ++round) {
    for (DBType kind : {DBType::DBPostgres, DBType::DBMySQL}) {
      const std::string text = textOf(kind == DBType::DBMySQL ? mysqlPieces : pieces);
      const LexResult bySemicolons = lexSqlWith(statementLexerFor(kind), text);
      std::set<std::size_t> semicolonEnds;
      std::size_t at = 0;
      for (const Statement& s : bySemicolons.statements)
        semicolonEnds.insert(at += tokensToText(s).size());
      const LexResult r = lexSqlFor(kind, text);
      std::string rebuilt;
      for (const Statement& s : r.statements) {
        rebuilt += tokensToText(s);
        ASSERT_TRUE(semicolonEnds.contains(rebuilt.size())) << showQuotedText(text);
      }
      if (r.fragment) rebuilt += lexResultToText(*r.fragment);
      ASSERT_EQ(rebuilt, text);
      ASSERT_EQ(r.fragment.has_value(), bySemicolons.fragment.has_value()) << showQuotedText(text);
      if (r.fragment) {
        ASSERT_EQ(r.fragment->remainder, bySemicolons.fragment->remainder);
      }
    }
  }
}

}  // namespace
}  // namespace lumra::sql
