#pragma once
// The properties every dialect lexer keeps on arbitrary bytes: tokens are non-empty consecutive
// spans of the input that rebuild it exactly, statements keep their semicolon rules, and the
// displays and the password masking of the same text do not fail. A script's split keeps its
// statements in order inside the input, each made of the tokens read for it (a refused delimiter
// command of none).
#include <cstddef>
#include <string>
#include <string_view>

#include "FuzzCheck.hpp"
#include "Sql/Lex/LexResult.hpp"
#include "Sql/Lex/Lexer.hpp"
#include "Sql/Lex/PasswordMask.hpp"

namespace lumra::fuzz {

inline void checkLexer(const sql::StatementLexer& lexer, std::string_view text) {
  const sql::LexResult result = sql::lexSqlWith(lexer, text);

  std::size_t at = 0;
  const auto takeToken = [&](const sql::LexToken& token) {
    require(!token.text.empty(), "an empty token");
    require(token.text.data() == text.data() + at, "a token that is not the next span of input");
    at += token.text.size();
  };
  for (std::size_t s = 0; s < result.statements.size(); ++s) {
    const sql::Statement& statement = result.statements[s];
    require(!statement.empty(), "an empty statement");
    for (std::size_t t = 0; t < statement.size(); ++t) {
      const bool semicolon = statement[t].category == sql::TokenCategory::TokSem;
      require(!semicolon || t + 1 == statement.size(), "a semicolon inside a statement");
      takeToken(statement[t]);
    }
    const bool endsWithSemicolon = statement.back().category == sql::TokenCategory::TokSem;
    const bool last = s + 1 == result.statements.size();
    require(endsWithSemicolon || (last && !result.fragment),
            "a statement without a semicolon before others");
  }
  std::string rebuilt;
  for (const sql::Statement& statement : result.statements) rebuilt += sql::tokensToText(statement);
  if (result.fragment) {
    for (const sql::LexToken& token : result.fragment->tokens) takeToken(token);
    require(!result.fragment->remainder.empty(), "an empty fragment remainder");
    require(result.fragment->remainder.data() == text.data() + at,
            "a remainder that is not the rest of the input");
    at += result.fragment->remainder.size();
    rebuilt += sql::lexResultToText(*result.fragment);
  }
  require(at == text.size(), "tokens that stop short of the input");
  require(rebuilt == text, "tokens that do not rebuild the input");

  (void)sql::showLexResult(result);
  (void)sql::maskPasswordLiterals(text);
}

inline void checkScriptSplit(sql::ScriptDialect dialect, std::string_view text) {
  sql::ScriptSplitter splitter(dialect, text);
  std::size_t after = 0;     // where the last statement ended
  std::size_t tokenEnd = 0;  // where the last token read ended
  std::size_t first = text.size();
  const auto visit = [&](const sql::LexToken& token) {
    require(!token.text.empty(), "an empty token");
    const auto begin = static_cast<std::size_t>(token.text.data() - text.data());
    require(begin >= tokenEnd && begin + token.text.size() <= text.size(), "a token out of order");
    if (first == text.size()) first = begin;
    tokenEnd = begin + token.text.size();
  };
  while (const std::optional<sql::StatementSpan> statement = splitter.next(visit)) {
    require(statement->begin >= after && statement->begin <= statement->end &&
                statement->end <= text.size(),
            "a statement out of order");
    if (statement->refusal != sql::DelimiterRefusal::None || statement->clientCommand) {
      // A delimiter command the client refuses, and a command the client carries out itself,
      // are read whole, as no tokens.
      require(first == text.size(), "a client's command read as tokens");
    } else {
      require(first == statement->begin && tokenEnd == statement->end,
              "a statement that is not its tokens");
    }
    after = statement->end;
    first = text.size();
  }
  if (const std::optional<sql::FragmentSpan>& stopped = splitter.fragment()) {
    require(
        stopped->begin >= after && stopped->begin <= stopped->stop && stopped->stop < text.size(),
        "a fragment out of order");
  }
}

}  // namespace lumra::fuzz
