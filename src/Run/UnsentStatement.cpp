#include "Run/UnsentStatement.hpp"

#include <memory>
#include <vector>

namespace lumra::run {

namespace {

constexpr std::string_view kDelimiterStaysText =
    " The line was not sent, and the statements after it end as those before it did.";

}  // namespace

Sending sendingOf(const sql::StatementSpan& span) noexcept {
  if (span.clientCommand) return Sending::ClientCommand;
  switch (span.refusal) {
    case sql::DelimiterRefusal::None:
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
      return "DELIMITER must be followed by a 'delimiter' character or string." +
             std::string(kDelimiterStaysText);
    case Sending::RefusedDelimiterBackslash:
      return "DELIMITER cannot contain a backslash character." + std::string(kDelimiterStaysText);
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
          return std::optional<CellStream::Batch>{};
        });
    result.notices = [] { return std::vector<std::string>{std::string(kNothingToRunText)}; };
    return result;
  };
  return cells;
}

}  // namespace lumra::run
