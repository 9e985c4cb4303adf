#include "Client/LexMode.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "Entity/Types/DbType.hpp"
#include "Sql/Lex/Lexer.hpp"
#include "Support/Platform.hpp"

namespace lumra::client {

namespace {

constexpr std::size_t kLineWidth = 80;
constexpr std::string_view kFailedBanner = "-- Failed to Lex ";
const std::string kStatementLine(kLineWidth, '-');
const std::string kEndLine(kLineWidth, '=');
const std::string kFailedLine =
    std::string(kFailedBanner) + std::string(kLineWidth - kFailedBanner.size(), '-');

// One block of output: its line, then the text, each ended by the line terminator.
void appendBlock(std::string& out, std::string_view line, std::string_view text) {
  out += line;
  out += support::kLineTerminator;
  out += text;
  out += support::kLineTerminator;
}

// The blocks of the statements that end with their semicolon; returns where the last one ends.
std::size_t appendCompleteStatements(std::string& out, std::string_view text,
                                     const sql::StatementEnds& ends) {
  std::size_t written = 0;
  for (const std::size_t end : ends.semicolonEnds) {
    appendBlock(out, kStatementLine, text.substr(written, end - written));
    written = end;
  }
  return written;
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
  // again, once it has at least doubled, which keeps the total work linear. Only statement ends
  // are needed, so no token is kept, and each round's blocks go out in one write.
  std::string pending;
  std::string output;
  std::size_t relexAt = chunkBytes;
  std::vector<char> buffer(chunkBytes);
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    pending.append(buffer.data(), got);
    if (pending.size() < relexAt) continue;
    const std::size_t written =
        appendCompleteStatements(output, pending, sql::lexStatementEnds(lexer, pending));
    out.write(output.data(), static_cast<std::streamsize>(output.size()));
    out.flush();
    output.clear();
    pending.erase(0, written);
    relexAt = std::max(chunkBytes, 2 * pending.size());
  }

  const sql::StatementEnds ends = sql::lexStatementEnds(lexer, pending);
  const std::string_view rest =
      std::string_view(pending).substr(appendCompleteStatements(output, pending, ends));
  if (ends.stop < pending.size()) {
    appendBlock(output, kFailedLine, rest);
  } else if (!rest.empty()) {
    appendBlock(output, kStatementLine, rest);
  }
  output += kEndLine;
  output += support::kLineTerminator;
  out.write(output.data(), static_cast<std::streamsize>(output.size()));
  out.flush();
  return 0;
}

}  // namespace lumra::client
