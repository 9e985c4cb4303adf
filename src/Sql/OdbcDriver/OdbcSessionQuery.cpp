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

  // The cancel action: before the start it keeps the text unsent, after it the driver cancels.
  void cancel() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      cancelRequested = true;
      if (!queryStarted) return;
    }
    signal->request();
  }
  // Marks the text started; whether a cancel came before.
  bool startCancelled() {
    std::lock_guard<std::mutex> lock(mutex);
    queryStarted = true;
    return cancelRequested;
  }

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

// The start of a statement whose cancel came before the driver was asked to run its text.
StartedStatement unsentByCancel(StatementEnd& facts) {
  facts.unsent = Unsent::Canceled;
  return notRun();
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

// The start of a query's text: what it found of the text as a whole, and the end of the statement
// its result shows, which make the text's end.
struct OdbcSession::TextStart {
  StatementEnd facts;
  std::function<StatementEnd()> shown;
  bool firstStarted = false;  // the text's first statement has started

  // Takes in what the start of one of the text's statements found. The text is unsent when its
  // first statement is; a later one left unsent is one of the text's statements that did not run
  // (its end says so).
  void note(const StatementEnd& found) {
    if (!std::exchange(firstStarted, true)) facts.unsent = found.unsent;
    facts.outcomeUnknown = facts.outcomeUnknown || found.outcomeUnknown;
    facts.sessionReplaced = facts.sessionReplaced || found.sessionReplaced;
  }

  // The text's end: the shown statement's (or the pieces' count the start found), with what the
  // start found.
  StatementEnd end() const {
    StatementEnd end = shown ? shown() : StatementEnd{};
    if (!shown) {
      end.pieces = facts.pieces;
      end.piecesRanToEnd = facts.piecesRanToEnd;
    }
    end.unsent = facts.unsent;
    end.outcomeUnknown = end.outcomeUnknown || facts.outcomeUnknown;
    end.sessionReplaced = facts.sessionReplaced;
    if (end.unsent != Unsent::No || end.outcomeUnknown || end.sessionReplaced) end.ranToEnd = false;
    return end;
  }

  // Starts each statement of the text on session, noting what its start found. Holds the text's
  // start weakly: the text's end, which holds the statements after the first (and so this),
  // holds it.
  static StartStatement starter(std::shared_ptr<OdbcSession> session,
                                std::shared_ptr<CancelState> state,
                                const std::shared_ptr<TextStart>& text) {
    return [session = std::move(session), state = std::move(state),
            weak = std::weak_ptr<TextStart>(text)](const std::string& sql) {
      StatementEnd found;
      Outcome<StartedStatement> started = session->startStatement(sql, state->signal, found);
      if (const std::shared_ptr<TextStart> text = weak.lock()) text->note(found);
      return started;
    };
  }

  // Starts sql's statements with startOne: one, or those the rules read in it one at a time.
  static Outcome<StartedStatement> startPieces(OdbcSession& session, const std::string& sql,
                                               const StartStatement& startOne,
                                               const CancelState& state, TextStart& text) {
    std::vector<std::string_view> pieces;
    if (session.rules_.statementsOf) pieces = session.rules_.statementsOf(sql);
    if (pieces.size() < 2) return startOne(sql);
    PiecesStarted started =
        runStatementPieces(std::vector<std::string>(pieces.begin(), pieces.end()), startOne,
                           [signal = state.signal] { return signal->requested(); });
    text.facts.pieces = pieces.size();
    text.facts.piecesRanToEnd = started.ranToEndBefore;
    return std::move(started.started);
  }

  // The text's result: its statements started on session, first capped to rowLimit.
  static Outcome<QueryResult> result(const std::shared_ptr<OdbcSession>& session,
                                     const std::string& sql, std::optional<std::int64_t> rowLimit,
                                     const std::shared_ptr<CancelState>& state,
                                     const std::shared_ptr<TextStart>& text) {
    if (state->startCancelled()) {
      text->facts.unsent = Unsent::Canceled;
      return std::move(notRun().result);
    }
    // A lost session's driver state no longer matches the server's: nothing more goes to it.
    if (session->isLost()) return lostFailure();
    if (rowLimit) {
      if (std::optional<Failure> failure = session->capRowsAt(*rowLimit)) return *failure;
    }
    Outcome<StartedStatement> started =
        startPieces(*session, sql, starter(session, state, text), *state, *text);
    if (started.isFailure()) return std::move(started).failure();
    text->shown = std::move(started.result().end);
    return std::move(started.result().result);
  }
};

QueryStart OdbcSession::query(const std::string& sql, std::optional<std::int64_t> rowLimit) {
  auto state = std::make_shared<CancelState>(newCancelSignal());
  auto text = std::make_shared<TextStart>();
  QueryStart start;
  start.cancel = [state] { state->cancel(); };
  start.result = [self = shared_from_this(), state, text, sql,
                  rowLimit](ResourceScope&) -> Outcome<QueryResult> {
    return TextStart::result(self, sql, rowLimit, state, text);
  };
  start.end = [text] { return text->end(); };
  return start;
}

Outcome<StartedStatement> OdbcSession::startStatement(
    const std::string& statement, const std::shared_ptr<odbc::OdbcCancel>& cancel,
    StatementEnd& facts) {
  if (isLost()) return lostFailure();
  if (std::optional<std::string> why = rules_.refusal ? rules_.refusal(statement) : std::nullopt) {
    facts.unsent = Unsent::Refused;
    return Failure{std::move(*why)};
  }
  const std::optional<std::string> given =
      rules_.driverText ? rules_.driverText(statement) : std::nullopt;
  const std::string& sql = given ? *given : statement;
  const StatementTraits traits = rules_.traitsOf ? rules_.traitsOf(sql) : StatementTraits{};
  if (traits.setsRowCap) userSetRowCap_ = true;
  if (!traits.dropsRows) {
    Started started = start(connection(), sentText(sql), traits, cancel);
    if (std::holds_alternative<NotRun>(started)) return unsentByCancel(facts);
    if (std::optional<Failure> failure = failureOf(started, traits, facts)) return *failure;
    return resultOf(std::get<std::shared_ptr<Running>>(std::move(started)), traits, 0);
  }
  // The driver would leave the statement's rows unread on its connection: read them by a road that
  // hands them over, where there is one.
  if (std::optional<RowsRoad> road = rules_.rowsRoadOf ? rules_.rowsRoadOf(sql) : std::nullopt) {
    std::optional<Outcome<StartedStatement>> onRoad = startOnRoad(*road, traits, cancel, facts);
    if (onRoad) return std::move(*onRoad);
  }
  return startDroppingRows(sql, traits, cancel, facts);
}

std::optional<Outcome<StartedStatement>> OdbcSession::startOnRoad(
    RowsRoad& road, const StatementTraits& traits, const std::shared_ptr<odbc::OdbcCancel>& cancel,
    StatementEnd& facts) {
  // The road's text is read as far as the driver may be asked of it.
  StatementTraits onRoad = traits;
  onRoad.furtherResultsUntilStatus = rules_.traitsOf(road.text).furtherResultsUntilStatus;
  Started started = road.sideAttributes
                        ? startOnSide(road.text, *road.sideAttributes, onRoad, cancel)
                        : start(connection(), road.text, onRoad, cancel);
  if (auto* running = std::get_if<std::shared_ptr<Running>>(&started)) {
    return resultOf(std::move(*running), traits, road.ownResultSets,
                    road.sideAttributes ? std::string() : std::move(road.afterRows));
  }
  if (std::holds_alternative<NotRun>(started)) return unsentByCancel(facts);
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
  return std::nullopt;
}

Outcome<StartedStatement> OdbcSession::startDroppingRows(
    const std::string& sql, const StatementTraits& traits,
    const std::shared_ptr<odbc::OdbcCancel>& cancel, StatementEnd& facts) {
  Started started = start(connection(), sentText(sql), traits, cancel);
  if (std::holds_alternative<NotRun>(started)) return unsentByCancel(facts);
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

std::string OdbcSession::sentText(const std::string& sql) const {
  if (!rules_.uncappedText || cappedAt_ == 0 || userSetRowCap_) return sql;
  return rules_.uncappedText(sql).value_or(sql);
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
  configure(*side);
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
