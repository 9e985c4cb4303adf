// The rows and the end of a statement the session started, read a batch at a time on the
// connection's call thread.
#include <algorithm>
#include <utility>

#include "Sql/OdbcDriver/OdbcCells.hpp"
#include "Sql/OdbcDriver/OdbcDateText.hpp"
#include "Sql/OdbcDriver/OdbcSession.hpp"
#include "Sql/OdbcDriver/OdbcSessionParts.hpp"

namespace lumra::sql {

StartedStatement OdbcSession::resultOf(std::shared_ptr<Running> running,
                                       const StatementTraits& traits, std::size_t ownResultSets,
                                       std::string afterRows) {
  auto self = shared_from_this();
  StartedStatement started;
  QueryResult& result = started.result;
  for (const odbc::ColDescr& column : running->statement->columns()) {
    result.header.push_back(HeaderColumn{column.name, odbcColumnType(column.dataType)});
  }
  // What the reads found that the statement's end tells.
  struct Reads {
    bool lostWhileRead = false;  // a read failed, and the session went with it
    // The failure after the rows, worded once: wording it loses the session when it ends it.
    std::optional<std::optional<std::string>> failedAfterRows;
  };
  auto reads = std::make_shared<Reads>();
  started.end = [self, running, traits, ownResultSets, reads] {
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
  };
  const std::size_t width = result.header.size();
  std::vector<ColumnType> types;
  for (const HeaderColumn& column : result.header) types.push_back(column.type);
  result.rows = makeStream<Row>(
      [self, running, width, types, traits, reads]() -> Outcome<std::optional<RowBatch>> {
        running->clock->restart();
        // Read and converted on the connection's call thread, so that the rows are made by the
        // thread that also holds the driver's buffers: made there and freed here, every batch
        // would go back to the system and be faulted in again.
        odbc::OdbcQuery& statement = *running->statement;
        const auto readBatch = [&statement, &types, width]() -> std::optional<RowBatch> {
          std::optional<odbc::OdbcRowBatch> batch = statement.next();
          if (!batch) return std::nullopt;
          RowBatch rows;
          rows.reserve(batch->size());
          for (const odbc::OdbcRow& cells : *batch) {
            Row row;
            const std::size_t n = std::min(width, cells.size());
            row.reserve(n);
            for (std::size_t i = 0; i < n; ++i) row.push_back(convertOdbcCell(types[i], cells[i]));
            rows.push_back(std::move(row));
          }
          // Its rows are read over by the next batch.
          statement.recycle(std::move(*batch));
          return rows;
        };
        try {
          return statement.onCallThread(readBatch);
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
      },
      [self, running, traits, afterRows = std::move(afterRows)]() -> Outcome<Unit> {
        // Dropping the cursor discards what the driver still holds of the result.
        try {
          running->statement->finish();
        } catch (const odbc::OdbcError& e) {
          return self->failureOf(e, traits);
        }
        if (traits.setsRowCap) self->recapRows();
        if (!afterRows.empty()) (void)self->execute(afterRows);
        return Unit{};
      });
  return started;
}

}  // namespace lumra::sql
