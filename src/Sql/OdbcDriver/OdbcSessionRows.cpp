// The rows and the end of a statement the session started, read a batch at a time on the
// connection's call thread.
#include <algorithm>
#include <utility>

#include "Sql/OdbcDriver/OdbcCells.hpp"
#include "Sql/OdbcDriver/OdbcDateText.hpp"
#include "Sql/OdbcDriver/OdbcSession.hpp"
#include "Sql/OdbcDriver/OdbcSessionParts.hpp"

namespace lumra::sql {

// The parts of a started statement's result: its end, its next batch and its close, each on what
// the reads of its rows found.
struct OdbcSession::ResultParts {
  // What the reads found that the statement's end tells.
  struct Reads {
    bool lostWhileRead = false;  // a read failed, and the session went with it
    // The failure after the rows, worded once: wording it loses the session when it ends it.
    std::optional<std::optional<std::string>> failedAfterRows;
  };

  std::shared_ptr<OdbcSession> self;
  std::shared_ptr<Running> running;
  StatementTraits traits;
  std::shared_ptr<Reads> reads = std::make_shared<Reads>();

  // The columns of the statement's result set, as the header shows them.
  static std::vector<HeaderColumn> headerOf(const odbc::OdbcQuery& statement) {
    std::vector<HeaderColumn> header;
    for (const odbc::ColDescr& column : statement.columns()) {
      header.push_back(HeaderColumn{column.name, odbcColumnType(column.dataType)});
    }
    return header;
  }

  // The statement's end, once its rows have ended or its stream has been closed; ownResultSets of
  // its further result sets are the road's.
  StatementEnd end(std::size_t ownResultSets) const {
    const odbc::OdbcQuery& statement = *running->statement;
    if (!reads->failedAfterRows) {
      const std::optional<odbc::OdbcError>& failure = statement.failedAfterRows();
      reads->failedAfterRows =
          failure ? std::optional(self->failureOf(*failure, traits).message) : std::nullopt;
    }
    StatementEnd end;
    end.ranToEnd = statement.handedOverItsEnd(self->rules_.wholeResults);
    end.outcomeUnknown = reads->lostWhileRead;
    const std::size_t sets = statement.furtherResultSets();
    end.furtherResultSets = sets > ownResultSets ? sets - ownResultSets : 0;
    end.failedAfterRows = *reads->failedAfterRows;
    return end;
  }

  // The next batch of rows, each cell of types as the header has them.
  Outcome<std::optional<RowBatch>> next(const std::vector<ColumnType>& types) const {
    running->clock->restart();
    odbc::OdbcQuery& statement = *running->statement;
    try {
      // Read and converted on the connection's call thread, so that the rows are made by the
      // thread that also holds the driver's buffers: made there and freed here, every batch
      // would go back to the system and be faulted in again.
      return statement.onCallThread(
          [&statement, &types] { return convertedBatch(statement, types); });
    } catch (const odbc::OdbcError& e) {
      Failure failure = self->failureOf(e, traits);
      // Rows still to come when the session went: the server may have had the statement on.
      reads->lostWhileRead = self->isLost() && !statement.handedOverItsEnd(false);
      return failure;
    } catch (...) {
      // Whatever went wrong, the statement must not keep the connection busy.
      try {
        statement.finish();
      } catch (...) {
      }
      throw;
    }
  }

  // The statement's next batch as rows of cells. Requires: on its connection's call thread.
  static std::optional<RowBatch> convertedBatch(odbc::OdbcQuery& statement,
                                                const std::vector<ColumnType>& types) {
    std::optional<odbc::OdbcRowBatch> batch = statement.next();
    if (!batch) return std::nullopt;
    RowBatch rows;
    rows.reserve(batch->size());
    for (const odbc::OdbcRow& cells : *batch) {
      Row row;
      const std::size_t n = std::min(types.size(), cells.size());
      row.reserve(n);
      for (std::size_t i = 0; i < n; ++i) row.push_back(convertOdbcCell(types[i], cells[i]));
      rows.push_back(std::move(row));
    }
    // Its rows are read over by the next batch.
    statement.recycle(std::move(*batch));
    return rows;
  }

  // Closes the rows: drops what the driver still holds of the result, then caps the session again
  // after a statement that may have set the cap, and runs afterRows (unless empty).
  Outcome<Unit> close(const std::string& afterRows) const {
    try {
      running->statement->finish();
    } catch (const odbc::OdbcError& e) {
      return self->failureOf(e, traits);
    }
    if (traits.setsRowCap) self->recapRows();
    if (!afterRows.empty()) (void)self->execute(afterRows);
    return Unit{};
  }
};

StartedStatement OdbcSession::resultOf(std::shared_ptr<Running> running,
                                       const StatementTraits& traits, std::size_t ownResultSets,
                                       std::string afterRows) {
  const ResultParts parts{shared_from_this(), std::move(running), traits};
  StartedStatement started;
  QueryResult& result = started.result;
  result.header = ResultParts::headerOf(*parts.running->statement);
  started.end = [parts, ownResultSets] { return parts.end(ownResultSets); };
  std::vector<ColumnType> types;
  for (const HeaderColumn& column : result.header) types.push_back(column.type);
  result.rows =
      makeStream<Row>([parts, types = std::move(types)] { return parts.next(types); },
                      [parts, afterRows = std::move(afterRows)] { return parts.close(afterRows); });
  return started;
}

}  // namespace lumra::sql
