// A query's text as the session sends it: its statements one at a time, each by its road
// (StatementRoads.hpp), and what the database did with the text as a whole.
#include <mutex>
#include <utility>

#include "Sql/OdbcDriver/OdbcCells.hpp"
#include "Sql/OdbcDriver/OdbcDateText.hpp"
#include "Sql/OdbcDriver/OdbcSession.hpp"
#include "Sql/OdbcDriver/OdbcSessionParts.hpp"
#include "Sql/OdbcDriver/StatementRoads.hpp"

namespace lumra::sql {

// Coordinates one statement with its cancel action.
struct OdbcSession::CancelState {
  explicit CancelState(std::shared_ptr<odbc::OdbcCancel> cancelSignal)
      : signal(std::move(cancelSignal)) {}
  std::mutex mutex;
  // Guarded by mutex:
  bool cancelRequested = false;
  bool queryStarted = false;
  // The binding's signal: skips an execution not begun yet, cancels a running one, and does
  // nothing once the statement is released, so a late cancel never reaches the next statement.
  const std::shared_ptr<odbc::OdbcCancel> signal;
};

namespace {

// The failure of a statement whose rows the driver left unread, for a caller that reads no end
// (the run words it from StatementEnd::sessionReplaced).
constexpr std::string_view kRowsLeftUnread = "the ODBC driver left the statement's rows unread";

// A statement that sends nothing: no columns, no rows.
StartedStatement notRun() {
  StartedStatement none;
  none.result.rows = makeStream<Row>(
      []() -> Outcome<std::optional<RowBatch>> { return std::optional<RowBatch>{}; });
  return none;
}

// Whether a failure of routine came while the server may have had the statement: its execution,
// or a read of what it returns.
bool whileTheServerHadIt(odbc::OdbcRoutine routine) noexcept {
  switch (routine) {
    case odbc::OdbcRoutine::SQLExecDirect:
    case odbc::OdbcRoutine::SQLExecute:
    case odbc::OdbcRoutine::SQLFetch:
    case odbc::OdbcRoutine::SQLMoreResults:
      return true;
    default:
      return false;
  }
}

}  // namespace

QueryStart OdbcSession::query(const std::string& sql, std::optional<std::int64_t> rowLimit) {
  auto state = std::make_shared<CancelState>(newCancelSignal());
  auto self = shared_from_this();
  // What the start found of the text as a whole, and the end of the statement its result shows.
  struct Ends {
    StatementEnd facts;
    std::function<StatementEnd()> shown;
  };
  auto ends = std::make_shared<Ends>();
  QueryStart start;
  start.cancel = [state]() {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->cancelRequested = true;
      if (!state->queryStarted) return;
    }
    state->signal->request();
  };
  start.result = [self, state, ends, sql, rowLimit](ResourceScope&) -> Outcome<QueryResult> {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->queryStarted = true;
      if (state->cancelRequested) {
        ends->facts.unsent = Unsent::Canceled;
        return std::move(notRun().result);
      }
    }
    // A lost session's driver state no longer matches the server's: nothing more goes to it.
    if (self->isLost()) return lostFailure();
    if (rowLimit) {
      if (std::optional<Failure> failure = self->capRowsAt(*rowLimit)) return *failure;
    }
    auto first = std::make_shared<bool>(true);
    // Held weakly: the text's end, which holds the statements after the first (and so this), holds
    // the facts.
    const StartStatement startOne = [self, state, weakEnds = std::weak_ptr<Ends>(ends),
                                     first](const std::string& text) {
      StatementEnd found;
      Outcome<StartedStatement> started = self->startStatement(text, state->signal, found);
      const std::shared_ptr<Ends> ends = weakEnds.lock();
      if (!ends) return started;
      StatementEnd& facts = ends->facts;
      // The text is unsent when its first statement is; a later one left unsent is one of the
      // text's statements that did not run (its end says so).
      if (std::exchange(*first, false)) facts.unsent = found.unsent;
      facts.outcomeUnknown = facts.outcomeUnknown || found.outcomeUnknown;
      facts.sessionReplaced = facts.sessionReplaced || found.sessionReplaced;
      return started;
    };
    std::vector<std::string_view> pieces;
    if (self->rules_.statementsOf) pieces = self->rules_.statementsOf(sql);
    Outcome<StartedStatement> started = Failure{};
    if (pieces.size() < 2) {
      started = startOne(sql);
    } else {
      PiecesStarted text =
          runStatementPieces(std::vector<std::string>(pieces.begin(), pieces.end()), startOne,
                             [signal = state->signal] { return signal->requested(); });
      ends->facts.pieces = pieces.size();
      ends->facts.piecesRanToEnd = text.ranToEndBefore;
      started = std::move(text.started);
    }
    if (started.isFailure()) return std::move(started).failure();
    ends->shown = std::move(started.result().end);
    return std::move(started.result().result);
  };
  start.end = [ends] {
    const StatementEnd& facts = ends->facts;
    StatementEnd end = ends->shown ? ends->shown() : StatementEnd{};
    if (!ends->shown) {
      end.pieces = facts.pieces;
      end.piecesRanToEnd = facts.piecesRanToEnd;
    }
    end.unsent = facts.unsent;
    end.outcomeUnknown = end.outcomeUnknown || facts.outcomeUnknown;
    end.sessionReplaced = facts.sessionReplaced;
    if (end.unsent != Unsent::No || end.outcomeUnknown || end.sessionReplaced) end.ranToEnd = false;
    return end;
  };
  return start;
}

Outcome<StartedStatement> OdbcSession::startStatement(
    const std::string& sql, const std::shared_ptr<odbc::OdbcCancel>& cancel, StatementEnd& facts) {
  if (isLost()) return lostFailure();
  const StatementTraits traits = rules_.traitsOf ? rules_.traitsOf(sql) : StatementTraits{};
  // The cancel came before the driver was asked to run the text.
  const auto unsent = [&facts] {
    facts.unsent = Unsent::Canceled;
    return notRun();
  };
  if (!traits.dropsRows) {
    Started started = start(connection(), sql, traits, cancel);
    if (std::holds_alternative<NotRun>(started)) return unsent();
    if (std::optional<Failure> failure = failureOf(started, traits, facts)) return *failure;
    return resultOf(std::get<std::shared_ptr<Running>>(std::move(started)), traits, 0);
  }
  // The driver would leave the statement's rows unread on its connection: read them by a road that
  // hands them over, where there is one.
  if (std::optional<RowsRoad> road = rules_.rowsRoadOf ? rules_.rowsRoadOf(sql) : std::nullopt) {
    // The road's text is read as far as the driver may be asked of it.
    StatementTraits onRoad = traits;
    onRoad.furtherResultsUntilStatus = rules_.traitsOf(road->text).furtherResultsUntilStatus;
    Started started = road->sideAttributes
                          ? startOnSide(road->text, *road->sideAttributes, onRoad, cancel)
                          : start(connection(), road->text, onRoad, cancel);
    if (auto* running = std::get_if<std::shared_ptr<Running>>(&started)) {
      return resultOf(std::move(*running), traits, road->ownResultSets,
                      road->sideAttributes ? std::string() : std::move(road->afterRows));
    }
    if (std::holds_alternative<NotRun>(started)) return unsent();
    const odbc::OdbcError& error = std::get<odbc::OdbcError>(started);
    switch (rules_.roadFailure ? rules_.roadFailure(error.value()) : RoadFailure::OfTheStatement) {
      case RoadFailure::OfTheStatement:
        return *failureOf(started, traits, facts);
      case RoadFailure::Refused:
        facts.unsent = Unsent::RowsUnreadable;
        return Failure{odbcErrorMessage(error.value())};
      case RoadFailure::Unread:
        break;  // the statement itself, which the server reads on its own or refuses in its words
    }
  }
  Started started = start(connection(), sql, traits, cancel);
  if (std::holds_alternative<NotRun>(started)) return unsent();
  if (std::optional<Failure> failure = failureOf(started, traits, facts)) return *failure;
  std::shared_ptr<Running> running = std::get<std::shared_ptr<Running>>(std::move(started));
  if (!running->statement->columns().empty()) return resultOf(std::move(running), traits, 0);
  try {
    running->statement->finish();
  } catch (const odbc::OdbcError&) {
    // Logged as its calls failed; the connection is replaced all the same.
  }
  running.reset();
  reopenAfterDroppedRows();
  facts.sessionReplaced = true;
  return Failure{std::string(kRowsLeftUnread)};
}

OdbcSession::Started OdbcSession::start(std::shared_ptr<odbc::OdbcConnection> conn,
                                        const std::string& text, const StatementTraits& traits,
                                        const std::shared_ptr<odbc::OdbcCancel>& cancel) {
  auto running = std::make_shared<Running>();
  running->connection = std::move(conn);
  try {
    // The session's mode moves on with every statement it starts, also with a road's on a
    // connection of its own: that statement, whose rows the driver drops, goes as plain text, so
    // the mode errs only towards a prepare.
    const std::optional<odbc::Execution> execution =
        executionOf(traits, left_.exchange(leftBy(traits)));
    running->statement = running->connection->query(text, forwardTo(log_, running->clock), cancel,
                                                    traits.furtherResultsUntilStatus
                                                        ? odbc::FurtherResults::UntilStatus
                                                        : odbc::FurtherResults::Take,
                                                    execution);
  } catch (const odbc::OdbcError& e) {
    if (!rules_.prepareStatements && rules_.failureBuried)
      restoreDiagnostics(*running->connection, text);
    if (traits.holdsParameterMarker && rules_.plainTextRefusal) {
      if (std::optional<odbc::OdbcError> refusal =
              refusedAsPlainText(*running->connection, text, e)) {
        return *refusal;
      }
    }
    return e;
  }
  // The cancel came before the driver was asked to run it: the database never saw it run.
  if (!running->statement->executed()) return NotRun{};
  return running;
}

std::optional<odbc::OdbcError> OdbcSession::refusedAsPlainText(odbc::OdbcConnection& conn,
                                                               const std::string& text,
                                                               const odbc::OdbcError& failure) {
  const std::optional<std::string> refused = rules_.plainTextRefusal(text, failure.value());
  if (!refused) return std::nullopt;
  try {
    conn.prepare(*refused, stampedNow(log_));
  } catch (const odbc::OdbcError& e) {
    if (rules_.roadFailure && rules_.roadFailure(e.value()) == RoadFailure::Unread) return e;
  }
  return std::nullopt;
}

void OdbcSession::restoreDiagnostics(odbc::OdbcConnection& conn, const std::string& text) {
  const odbc::OdbcLogger logger = stampedNow(log_);
  try {
    std::vector<Row> diagnostics;
    {
      const std::unique_ptr<odbc::OdbcQuery> read = conn.query(rules_.diagnosticsSql, logger);
      std::vector<ColumnType> types;
      for (const odbc::ColDescr& column : read->columns()) {
        types.push_back(odbcColumnType(column.dataType));
      }
      while (std::optional<odbc::OdbcRowBatch> batch = read->next()) {
        for (const odbc::OdbcRow& cells : *batch) {
          Row& row = diagnostics.emplace_back();
          for (std::size_t i = 0; i < types.size() && i < cells.size(); ++i) {
            row.push_back(convertOdbcCell(types[i], cells[i]));
          }
        }
      }
    }
    // Refused again, the text leaves its own failure where the diagnostics read it.
    if (rules_.failureBuried(diagnostics)) conn.prepare(text, logger);
  } catch (const odbc::OdbcError&) {
    // Logged as its calls failed; the prepare's refusal is the one wanted.
  }
}

OdbcSession::Started OdbcSession::startOnSide(const std::string& text,
                                              const std::string& attributes,
                                              const StatementTraits& traits,
                                              const std::shared_ptr<odbc::OdbcCancel>& cancel) {
  std::string connectionString;
  {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    connectionString = sideCancel_ ? sideCancel_->first : connectionString_;
  }
  std::shared_ptr<odbc::OdbcConnection> side;
  try {
    side = odbc::OdbcConnection::connect(connectionString + attributes, stampedNow(log_), secrets_);
  } catch (const odbc::OdbcError& e) {
    return e;
  }
  side->readDates(dates_);
  side->executeAs(odbc::Execution::Prepared);
  Started started = start(side, text, traits, cancel);
  if (auto* running = std::get_if<std::shared_ptr<Running>>(&started)) (*running)->side = true;
  return started;
}

std::optional<Failure> OdbcSession::failureOf(Started& started, const StatementTraits& traits,
                                              StatementEnd& facts) {
  auto* error = std::get_if<odbc::OdbcError>(&started);
  if (error == nullptr) return std::nullopt;
  Failure failure = failureOf(*error, traits);
  const odbc::RawOdbcError* raw = error->raw();
  if (isLost() && (raw == nullptr || whileTheServerHadIt(raw->routine))) {
    facts.outcomeUnknown = true;
  }
  return failure;
}

}  // namespace lumra::sql
