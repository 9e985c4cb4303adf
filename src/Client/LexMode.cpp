#include "Client/LexMode.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "Entity/Types/DbType.hpp"
#include "Sql/Lex/ScriptStatements.hpp"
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

}  // namespace

int runLexMode(std::string_view kindWord, std::istream& in, std::ostream& out, std::ostream& err,
               std::size_t chunkBytes) {
  const std::optional<entity::DBType> kind = entity::readDBType(kindWord);
  if (!kind) {
    err << "lumra: Invalid database type name: " << kindWord << support::kLineTerminator;
    return 1;
  }
  const sql::ScriptDialect dialect = sql::scriptDialectFor(*kind);

  // pending holds the text from the start of the first statement not yet written, and state is
  // the split's state there. A statement ended by its semicolon or delimiter before the end of
  // what has been read is final: nothing before its end looks past it, and what comes after it
  // starts the next statement. So such statements are written as soon as they are read, and
  // only the unfinished tail is split again, once it has at least doubled, which keeps the total
  // work linear. No token is kept, and each round's blocks go out in one write.
  std::string pending;
  std::string output;
  sql::SplitState state = sql::splitStateAt({});
  bool wroteAny = false;  // a statement is out, so a vacuous rest is none
  std::size_t relexAt = chunkBytes;
  std::vector<char> buffer(chunkBytes);
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    pending.append(buffer.data(), got);
    if (pending.size() < relexAt) continue;
    std::size_t written = 0;
    {
      sql::ScriptStatements statements(dialect, pending, state, wroteAny);
      while (const std::optional<sql::StatementSpan> statement = statements.next()) {
        if (!statement->terminated) break;
        appendBlock(output, kStatementLine, sql::spanText(pending, *statement));
        written = statements.position();
        state = statements.state();
        wroteAny = true;
      }
    }
    out.write(output.data(), static_cast<std::streamsize>(output.size()));
    out.flush();
    output.clear();
    pending.erase(0, written);
    relexAt = std::max(chunkBytes, 2 * pending.size());
  }

  sql::ScriptStatements statements(dialect, pending, state, wroteAny);
  while (const std::optional<sql::StatementSpan> statement = statements.next()) {
    appendBlock(output, kStatementLine, sql::spanText(pending, *statement));
  }
  if (const std::optional<sql::FragmentSpan>& stopped = statements.fragment()) {
    appendBlock(output, kFailedLine, std::string_view(pending).substr(stopped->begin));
  }
  output += kEndLine;
  output += support::kLineTerminator;
  out.write(output.data(), static_cast<std::streamsize>(output.size()));
  out.flush();
  return 0;
}

}  // namespace lumra::client
