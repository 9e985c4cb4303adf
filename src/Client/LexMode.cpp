#include "Client/LexMode.hpp"

#include <string>
#include <vector>

#include "Entity/Types/DbType.hpp"
#include "Sql/Lex/Lexer.hpp"
#include "Support/Platform.hpp"

namespace lumra::client {

namespace {

constexpr std::size_t kLineWidth = 80;
constexpr std::string_view kFailedBanner = "-- Failed to Lex ";

void writeStatement(std::ostream& out, std::span<const sql::LexToken> statement) {
  out << std::string(kLineWidth, '-') << support::kLineTerminator << sql::tokensSpan(statement)
      << support::kLineTerminator;
}

}  // namespace

int runLexMode(std::string_view kindWord, std::istream& in, std::ostream& out, std::ostream& err,
               std::size_t chunkBytes) {
  const std::optional<entity::DBType> kind = entity::readDBType(kindWord);
  if (!kind) {
    err << "lumra: Invalid database type name: " << kindWord << support::kLineTerminator;
    return 1;
  }
  const sql::StatementLexer& lexer = sql::statementLexerFor(*kind);

  // pending holds the text from the start of the first statement not yet written. A statement
  // that ends with its semicolon before the end of what has been read is final: no token before
  // the semicolon looks past it, and the tokens after it start the next statement. So complete
  // statements are written as soon as they are read, and only the unfinished tail is lexed
  // again, once it has at least doubled, which keeps the total work linear.
  std::string pending;
  std::size_t relexAt = chunkBytes;
  std::vector<char> buffer(chunkBytes);
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    pending.append(buffer.data(), got);
    if (pending.size() < relexAt) continue;
    const sql::LexResult partial = sql::lexSqlWith(lexer, pending);
    std::size_t written = 0;
    for (const sql::Statement& statement : partial.statements) {
      if (statement.back().category != sql::TokenCategory::TokSem) break;
      writeStatement(out, statement);
      written += sql::tokensSpan(statement).size();
    }
    out.flush();
    pending.erase(0, written);
    relexAt = std::max(chunkBytes, 2 * pending.size());
  }

  const sql::LexResult result = sql::lexSqlWith(lexer, pending);
  for (const sql::Statement& statement : result.statements) writeStatement(out, statement);
  if (result.fragment) {
    out << kFailedBanner << std::string(kLineWidth - kFailedBanner.size(), '-')
        << support::kLineTerminator << sql::lexResultToText(*result.fragment)
        << support::kLineTerminator;
  }
  out << std::string(kLineWidth, '=') << support::kLineTerminator;
  out.flush();
  return 0;
}

}  // namespace lumra::client
