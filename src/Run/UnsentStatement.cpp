/*
 * Sorts each split statement into text to send or a kind that ends without the server, and
 * supplies that ending: an error text for refusals and client commands, an empty result for
 * nothing to run.
 */
#include "Run/UnsentStatement.hpp"

#include <memory>
#include <vector>

#include "Run/DatasetTexts.hpp"

namespace lumra::run {

Sending sendingOf(const sql::StatementSpan& span) noexcept {
  // Tested first, so a client command keeps this answer whatever its refusal and nonVacuous hold.
  if (span.clientCommand) return Sending::ClientCommand;
  switch (span.refusal) {
    case sql::DelimiterRefusal::None:
      // nonVacuous counts only without a refusal: a script of just semicolons gives NothingToRun.
      return span.nonVacuous ? Sending::Text : Sending::NothingToRun;
    case sql::DelimiterRefusal::NoDelimiter:
      return Sending::RefusedNoDelimiter;
    case sql::DelimiterRefusal::Backslash:
      return Sending::RefusedDelimiterBackslash;
  }
  return Sending::Text;
}

std::optional<std::string> refusedCommandText(Sending sending) {
  switch (sending) {
    case Sending::Text:
    case Sending::NothingToRun:
      return std::nullopt;
    case Sending::RefusedNoDelimiter:
      return std::string(kNoDelimiterText);
    case Sending::RefusedDelimiterBackslash:
      return std::string(kDelimiterBackslashText);
    case Sending::ClientCommand:
      return std::string(kClientCommandText);
  }
  return std::nullopt;
}

QueryCells nothingToRun() {
  QueryCells cells;
  cells.result = [](support::ResourceScope&) -> support::Outcome<CellResult> {
    CellResult result;
    result.rows =
        support::makeStream<CellRow>([]() -> support::Outcome<std::optional<CellStream::Batch>> {
          // The first pull already yields no batch, which ends the stream without a row.
          return std::optional<CellStream::Batch>{};
        });
    return result;
  };
  cells.end = [] {
    sql::StatementEnd end;
    end.ranToEnd = true;
    return end;
  };
  return cells;
}

}  // namespace lumra::run
