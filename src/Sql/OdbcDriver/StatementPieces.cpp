#include "Sql/OdbcDriver/StatementPieces.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace lumra::sql {

namespace {

// Reads a statement's rows to their end and closes them; its end, with the failure that ended it
// among them as its failure after its rows.
StatementEnd runToItsEnd(StartedStatement& started) {
  QueryResult& result = started.result;
  std::optional<std::string> failure;
  if (result.rows) {
    for (;;) {
      Outcome<std::optional<RowBatch>> batch = result.rows->next();
      if (batch.isFailure()) {
        failure = std::move(batch).failure().message;
        break;
      }
      if (!batch.result()) break;
    }
    Outcome<Unit> closed = result.rows->close();
    if (!failure && closed.isFailure()) failure = std::move(closed).failure().message;
  }
  StatementEnd end = started.end();
  if (failure) {
    end.ranToEnd = false;
    end.failedAfterRows = std::move(failure);
  }
  return end;
}

// The statements after the one whose result the text shows, run once its rows are done with.
struct Rest {
  std::vector<std::string> pieces;
  StartStatement start;
  std::function<bool()> cancelled;
  StartedStatement first;
  std::size_t ranToEndBefore = 0;  // the text's statements before the first
  bool failed = false;             // a pull of the first statement's rows failed: nothing more runs
  bool ran = false;
  std::size_t ranToEnd = 0;  // of the pieces, from their first on
  bool allRanToEnd = true;
  std::size_t sets = 0;
  std::optional<std::string> failure;

  void run() {
    if (ran || failed) return;
    ran = true;
    // The first statement's own failure after its rows ended the text there.
    if (first.end().failedAfterRows) return;
    for (const std::string& piece : pieces) {
      if (cancelled()) return;
      Outcome<StartedStatement> started = start(piece);
      if (started.isFailure()) {
        failure = std::move(started).failure().message;
        return;
      }
      StartedStatement statement = std::move(started).result();
      const bool hasSet = !statement.result.header.empty();
      const StatementEnd end = runToItsEnd(statement);
      if (hasSet) ++sets;
      sets += end.furtherResultSets;
      failure = end.failedAfterRows;
      if (failure) return;
      allRanToEnd = allRanToEnd && end.ranToEnd;
      if (allRanToEnd) ++ranToEnd;
    }
  }

  // The text's end: the first statement's, with what the others did.
  StatementEnd end() const {
    StatementEnd end = first.end();
    end.pieces = ranToEndBefore + 1 + pieces.size();
    end.piecesRanToEnd = ranToEndBefore + (end.ranToEnd ? 1 + ranToEnd : 0);
    end.ranToEnd = end.piecesRanToEnd == end.pieces;
    end.furtherResultSets += sets;
    if (!end.failedAfterRows) end.failedAfterRows = failure;
    return end;
  }
};

// The end of a text whose statements ended with the one started, the ranToEndBefore before it
// having run to their end.
std::function<StatementEnd()> endAfter(std::function<StatementEnd()> last, std::size_t pieces,
                                       std::size_t ranToEndBefore) {
  return [last = std::move(last), pieces, ranToEndBefore] {
    StatementEnd end = last();
    end.pieces = pieces;
    end.piecesRanToEnd = ranToEndBefore + (end.ranToEnd ? 1 : 0);
    end.ranToEnd = end.piecesRanToEnd == pieces;
    return end;
  };
}

}  // namespace

PiecesStarted runStatementPieces(std::vector<std::string> pieces, const StartStatement& start,
                                 const std::function<bool()>& cancelled) {
  std::size_t index = 0;
  Outcome<StartedStatement> started = start(pieces[index]);
  // The statements before the first with a result set run to their end, one after another.
  while (started.isResult() && started.result().result.header.empty() &&
         index + 1 < pieces.size()) {
    const StatementEnd end = runToItsEnd(started.result());
    if (end.failedAfterRows) return {Failure{*end.failedAfterRows}, index};
    if (cancelled()) {
      started.result().end = endAfter([end] { return end; }, pieces.size(), index);
      return {std::move(started), index};
    }
    started = start(pieces[++index]);
  }
  if (started.isFailure()) return {std::move(started), index};
  if (index + 1 == pieces.size()) {
    started.result().end = endAfter(std::move(started.result().end), pieces.size(), index);
    return {std::move(started), index};
  }

  auto rest = std::make_shared<Rest>();
  rest->pieces.assign(
      std::make_move_iterator(pieces.begin() + static_cast<std::ptrdiff_t>(index) + 1),
      std::make_move_iterator(pieces.end()));
  rest->start = start;
  rest->cancelled = cancelled;
  rest->first = std::move(started).result();
  rest->ranToEndBefore = index;
  StartedStatement text;
  QueryResult& result = text.result;
  result.header = rest->first.result.header;
  text.end = [rest] { return rest->end(); };
  result.rows = makeStream<Row>(
      [rest]() -> Outcome<std::optional<RowBatch>> {
        Outcome<std::optional<RowBatch>> batch = rest->first.result.rows->next();
        if (batch.isFailure()) rest->failed = true;
        return batch;
      },
      [rest]() -> Outcome<Unit> {
        Outcome<Unit> closed = rest->first.result.rows->close();
        if (closed.isFailure()) return closed;
        rest->run();
        return Unit{};
      });
  return {std::move(text), index};
}

}  // namespace lumra::sql
