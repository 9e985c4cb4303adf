#include "Sql/OdbcDriver/OdbcSession.hpp"

#include <charconv>
#include <mutex>
#include <utility>

#include "Odbc/OdbcConnection.hpp"
#include "Sql/OdbcDriver/CutStatementKill.hpp"
#include "Sql/OdbcDriver/OdbcCells.hpp"
#include "Sql/OdbcDriver/OdbcConnStrFor.hpp"
#include "Sql/OdbcDriver/OdbcDateText.hpp"
#include "Sql/OdbcDriver/OdbcErrorMessage.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::sql {

namespace {

logging::Level levelOf(odbc::OdbcLogLevel level) noexcept {
  switch (level) {
    case odbc::OdbcLogLevel::DEBUG:
      return logging::Level::DEBUG;
    case odbc::OdbcLogLevel::WARN:
      return logging::Level::WARN;
    case odbc::OdbcLogLevel::ERROR:
      return logging::Level::ERROR;
  }
  return logging::Level::ERROR;
}

// The start time of the wrapped operation in progress, shared by a statement's logger and the
// code that runs its operations one after another.
class OperationClock {
 public:
  void restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = support::utcNow();
  }
  support::UtcTime started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  support::UtcTime started_ = support::utcNow();
};

odbc::OdbcLogger forwardTo(const logging::LogFn& log, std::shared_ptr<OperationClock> clock) {
  if (!log) return {};
  return [log, clock = std::move(clock)](const odbc::OdbcLogRecord& record) {
    log(logging::RawLogEvent{record.eventData, clock->started(), record.eventType,
                             levelOf(record.level)});
  };
}

// One operation's logger, stamped now.
odbc::OdbcLogger stampedNow(const logging::LogFn& log) {
  auto clock = std::make_shared<OperationClock>();
  return forwardTo(log, std::move(clock));
}

}  // namespace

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

// A statement and the driver connection it borrows, which must outlive it also once the session
// has moved to a new connection: declared first, the connection goes last.
struct OdbcSession::Running {
  std::shared_ptr<odbc::OdbcConnection> connection;
  std::unique_ptr<odbc::OdbcQuery> statement;
  // The start time of the statement's wrapped operation in progress, for its call events.
  std::shared_ptr<OperationClock> clock = std::make_shared<OperationClock>();
  bool side = false;  // the connection is the statement's own, closed with it
  ~Running() {
    statement.reset();
    if (side && connection) {
      try {
        connection->disconnect(nullptr);
      } catch (...) {  // logged nowhere: the connection was the statement's alone
      }
    }
  }
};

namespace {

// The server of the connection when it is reached over TCP at a port the settings name (or the
// kind's default port); none for a port text that is no port.
std::optional<odbc::OdbcServer> tcpServerOf(entity::DBType kind,
                                            const std::optional<std::string>& host,
                                            const std::optional<std::string>& port) {
  constexpr int kMySqlPort = 3306;
  constexpr int kSqlServerPort = 1433;
  constexpr int kMaxPort = 65535;
  int number = kind == entity::DBType::DBMySQL ? kMySqlPort : kSqlServerPort;
  if (port && !port->empty()) {
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (error != std::errc{} || end != port->data() + port->size()) return std::nullopt;
  }
  if (number < 1 || number > kMaxPort) return std::nullopt;
  return odbc::OdbcServer{host.value_or(""), static_cast<std::uint16_t>(number)};
}

Failure lostFailure() { return Failure{odbcErrorMessage(odbc::ConnectionLost{})}; }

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

OdbcSession::OdbcSession(logging::LogFn log, std::shared_ptr<odbc::OdbcConnection> conn,
                         std::string connectionString, std::vector<std::string> secrets,
                         std::shared_ptr<const odbc::OdbcServer> server)
    : log_(std::move(log)),
      connectionString_(std::move(connectionString)),
      secrets_(std::move(secrets)),
      server_(std::move(server)),
      conn_(std::move(conn)) {}

OdbcSession::~OdbcSession() = default;

std::shared_ptr<OdbcSession> OdbcSession::connect(
    logging::LogFn log, const std::optional<std::string>& nickname, entity::DBType kind,
    const std::optional<std::string>& host, const std::optional<std::string>& port,
    const std::optional<std::string>& database, const std::optional<std::string>& user,
    const std::optional<std::string>& password) {
  const std::string connStr = odbcConnStrFor(nickname, kind, host, port, database, user, password);
  std::vector<std::string> secrets;
  if (password && !password->empty()) secrets.push_back(*password);
  std::shared_ptr<const odbc::OdbcServer> server;
  if (auto tcp = tcpServerOf(kind, host, port)) {
    server = std::make_shared<const odbc::OdbcServer>(std::move(*tcp));
  }
  try {
    std::shared_ptr<odbc::OdbcConnection> conn = odbc::OdbcConnection::connect(
        connStr, stampedNow(log), secrets, server ? std::optional(*server) : std::nullopt);
    return std::shared_ptr<OdbcSession>(new OdbcSession(std::move(log), std::move(conn), connStr,
                                                        std::move(secrets), std::move(server)));
  } catch (const odbc::OdbcError& e) {
    throw OdbcConnectionError(odbcErrorMessage(e.value()));
  }
}

std::shared_ptr<odbc::OdbcConnection> OdbcSession::connection() const {
  std::lock_guard<std::mutex> lock(connMutex_);
  return conn_;
}

void OdbcSession::configure(odbc::OdbcConnection& conn) const noexcept {
  conn.readDates(dates_);
  conn.executeAs(rules_.prepareStatements ? odbc::Execution::Prepared : odbc::Execution::Direct);
}

void OdbcSession::close() { connection()->disconnect(stampedNow(log_)); }

void OdbcSession::follow(OdbcSessionRules rules) {
  rules_ = std::move(rules);
  configure(*connection());
}

void OdbcSession::setUpEachConnection(std::function<void(OdbcSession&)> setUp) {
  setUp_ = std::move(setUp);
  if (setUp_) setUp_(*this);
}

void OdbcSession::cancelThroughSideConnection(std::string extraAttributes, std::string cancelSql,
                                              support::WorkerSet* cutKills) {
  std::lock_guard<std::mutex> lock(cancelMutex_);
  sideCancel_.emplace(connectionString_ + extraAttributes, std::move(cancelSql));
  cutKills_ = cutKills;
}

void OdbcSession::readDatesAsServerText() {
  dates_ = odbc::DateColumns::ServerText;
  configure(*connection());
}

void OdbcSession::cutOff() {
  cutOff_ = true;
  const std::shared_ptr<odbc::OdbcConnection> conn = connection();
  const bool running = conn->state() == odbc::ConnectionState::QueryActive;
  conn->cutOff();
  // The server runs the statement on once it answers again; a server cancel ends it there.
  std::lock_guard<std::mutex> lock(cancelMutex_);
  if (running && sideCancel_ && cutKills_ != nullptr) {
    killCutStatement(
        *cutKills_, CutStatementKill{sideCancel_->first, sideCancel_->second, secrets_,
                                     [log = log_] { return stampedNow(log); }, rules_.endsSession});
  }
}

std::shared_ptr<odbc::OdbcCancel> OdbcSession::newCancelSignal() const {
  std::lock_guard<std::mutex> lock(cancelMutex_);
  if (!sideCancel_) return std::make_shared<odbc::OdbcCancel>();
  return std::make_shared<odbc::OdbcCancel>(
      [log = log_, secrets = secrets_, side = *sideCancel_]() noexcept {
        try {
          const odbc::OdbcLogger logger = stampedNow(log);
          auto conn = odbc::OdbcConnection::connect(side.first, logger, secrets);
          conn->execute(side.second, logger);
          conn->disconnect(logger);
        } catch (const std::exception&) {
          // Logged as its calls failed; the statement's cancel limit covers a server that is gone.
        }
      });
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

Failure OdbcSession::failureOf(const odbc::OdbcError& error, const StatementTraits& traits) {
  if (rules_.endsSession && rules_.endsSession(error.value())) lost_ = true;
  lastFailureAnswered_ = rules_.answers && rules_.answers(error.value());
  if (rules_.explain) {
    if (std::optional<std::string> text = rules_.explain(error.value(), traits)) {
      return Failure{*text};
    }
  }
  return Failure{odbcErrorMessage(error.value())};
}

namespace {

// The execution of the session's own statement: rows left after a statement sent as plain text
// would crash the driver's one-exchange road.
std::optional<odbc::Execution> ownExecution(bool prepare) {
  if (prepare) return odbc::Execution::Prepared;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> OdbcSession::execute(const std::string& sql) {
  if (isLost()) return lostFailure().message;
  try {
    connection()->execute(sql, stampedNow(log_), nullptr, ownExecution(prepareOwnStatements()));
    return std::nullopt;
  } catch (const odbc::OdbcError& e) {
    return failureOf(e).message;
  }
}

bool OdbcSession::answersProbe(const std::string& sql) {
  if (isLost()) return false;
  try {
    connection()->execute(sql, stampedNow(log_), nullptr, ownExecution(prepareOwnStatements()));
    return true;
  } catch (const odbc::OdbcError& e) {
    (void)failureOf(e);  // a failure the rules say ends the session loses it
    return lastFailureAnswered_ && !isLost();
  }
}

std::optional<Failure> OdbcSession::capRowsAt(std::int64_t rowLimit) {
  if (!rules_.capRows || cappedAt_ == rowLimit) return std::nullopt;
  // The session's own statement: its failure leaves the driver's state unknown.
  if (execute(rules_.capRows(rowLimit))) {
    lost_ = true;
    return lostFailure();
  }
  cappedAt_ = rowLimit;
  return std::nullopt;
}

void OdbcSession::recapRows() {
  const std::int64_t cap = cappedAt_;
  if (cap > 0 && rules_.capRows && execute(rules_.capRows(cap))) lost_ = true;
}

void OdbcSession::reopenAfterDroppedRows() {
  const odbc::OdbcLogger logger = stampedNow(log_);
  std::shared_ptr<odbc::OdbcConnection> old = connection();
  try {
    // SQLDisconnect sends the server no more than the end of the session, which the rows left
    // unread do not disturb.
    old->disconnect(logger);
  } catch (const odbc::OdbcError&) {
    // Logged as its calls failed; the old connection is dropped all the same.
  }
  try {
    std::shared_ptr<odbc::OdbcConnection> fresh = odbc::OdbcConnection::connect(
        connectionString_, logger, secrets_, server_ ? std::optional(*server_) : std::nullopt);
    configure(*fresh);
    {
      std::lock_guard<std::mutex> lock(connMutex_);
      conn_ = std::move(fresh);
    }
    cappedAt_ = 0;
    afterPlainText_ = false;  // nothing was left on a connection that has run nothing
    if (setUp_) setUp_(*this);
  } catch (const odbc::OdbcError&) {
    lost_ = true;
  }
}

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
    // A text holding a parameter marker is prepared first, for the driver to refuse it, and so is
    // any text after one sent as plain text, in case rows were left after that.
    const bool prepareFirst = traits.holdsParameterMarker || afterPlainText_;
    afterPlainText_ = traits.sentAsText;
    running->statement = running->connection->query(
        text, forwardTo(log_, running->clock), cancel,
        traits.furtherResultsUntilStatus ? odbc::FurtherResults::UntilStatus
                                         : odbc::FurtherResults::Take,
        prepareFirst ? std::optional(odbc::Execution::Prepared) : std::nullopt);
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
}  // namespace lumra::sql
