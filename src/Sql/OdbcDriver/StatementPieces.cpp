#include "Sql/OdbcDriver/StatementPieces.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace lumra::sql {

namespace {

// Reads a statement's rows to their end and closes them; the failure that ended it, if any.
std::optional<std::string> runToItsEnd(StartedStatement& started) {
  QueryResult& result = started.result;
  if (result.rows) {
    for (;;) {
      Outcome<std::optional<RowBatch>> batch = result.rows->next();
      if (batch.isFailure()) return std::move(batch).failure().message;
      if (!batch.result()) break;
    }
    Outcome<Unit> closed = result.rows->close();
    if (closed.isFailure()) return std::move(closed).failure().message;
  }
  if (result.failedAfterRows) return result.failedAfterRows();
  return std::nullopt;
}

// The statements after the one whose result the text shows, run once its rows are done with.
struct Rest {
  std::vector<std::string> pieces;
  StartStatement start;
  std::function<bool()> cancelled;
  StartedStatement first;
  bool failed = false;  // a pull of the first statement's rows failed: nothing more runs
  bool ran = false;
  std::size_t sets = 0;
  std::optional<std::string> failure;

  void run() {
    if (ran || failed) return;
    ran = true;
    // The first statement's own failure after its rows ended the text there.
    if (first.result.failedAfterRows && first.result.failedAfterRows()) return;
    for (const std::string& piece : pieces) {
      if (cancelled()) return;
      Outcome<StartedStatement> started = start(piece);
      if (started.isFailure()) {
        failure = std::move(started).failure().message;
        return;
      }
      StartedStatement statement = std::move(started).result();
      const bool hasSet = !statement.result.header.empty();
      failure = runToItsEnd(statement);
      if (hasSet) ++sets;
      sets += statement.leftOutSets();
      if (failure) return;
    }
  }
};

}  // namespace

Outcome<StartedStatement> runStatementPieces(std::vector<std::string> pieces,
                                             const StartStatement& start,
                                             const std::function<bool()>& cancelled) {
  std::size_t index = 0;
  Outcome<StartedStatement> started = start(pieces[index]);
  // The statements before the first with a result set run to their end, one after another.
  while (started.isResult() && started.result().result.header.empty() &&
         index + 1 < pieces.size()) {
    if (std::optional<std::string> failure = runToItsEnd(started.result())) {
      return Failure{std::move(*failure)};
    }
    if (cancelled()) return started;
    started = start(pieces[++index]);
  }
  if (started.isFailure() || index + 1 == pieces.size()) return started;

  auto rest = std::make_shared<Rest>();
  rest->pieces.assign(
      std::make_move_iterator(pieces.begin() + static_cast<std::ptrdiff_t>(index) + 1),
      std::make_move_iterator(pieces.end()));
  rest->start = start;
  rest->cancelled = cancelled;
  rest->first = std::move(started).result();
  StartedStatement text;
  QueryResult& result = text.result;
  result.header = rest->first.result.header;
  result.notices = rest->first.result.notices;
  result.failedAfterRows = [rest]() -> std::optional<std::string> {
    if (rest->first.result.failedAfterRows) {
      if (std::optional<std::string> own = rest->first.result.failedAfterRows()) return own;
    }
    return rest->failure;
  };
  text.leftOutSets = [rest] { return rest->first.leftOutSets() + rest->sets; };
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
  return text;
}

}  // namespace lumra::sql
