#include "Sql/OdbcDriver/OdbcSession.hpp"

#include <charconv>
#include <mutex>
#include <utility>

#include "Odbc/OdbcConnection.hpp"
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

// Coordinates one statement with its cancel action.
struct CancelState {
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

// A statement and the driver connection it borrows, which must outlive it also once the session
// has moved to a new connection: declared first, the connection goes last.
struct Running {
  std::shared_ptr<odbc::OdbcConnection> connection;
  std::unique_ptr<odbc::OdbcQuery> statement;
};

}  // namespace

std::string furtherResultSetsNotice(std::size_t leftOut) {
  return "This statement returned " + std::to_string(leftOut + 1) +
         " result sets; only the first is shown.";
}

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

void OdbcSession::cancelThroughSideConnection(std::string extraAttributes, std::string cancelSql) {
  std::lock_guard<std::mutex> lock(cancelMutex_);
  sideCancel_.emplace(connectionString_ + extraAttributes, std::move(cancelSql));
}

void OdbcSession::readDatesAsServerText() {
  dates_ = odbc::DateColumns::ServerText;
  configure(*connection());
}

void OdbcSession::cutOff() {
  cutOff_ = true;
  connection()->cutOff();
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

Failure OdbcSession::failureOf(const odbc::OdbcError& error, const StatementTraits& traits) {
  if (rules_.endsSession && rules_.endsSession(error.value())) lost_ = true;
  if (rules_.explain) {
    if (std::optional<std::string> text = rules_.explain(error.value(), traits)) {
      return Failure{*text};
    }
  }
  return Failure{odbcErrorMessage(error.value())};
}

std::optional<std::string> OdbcSession::execute(const std::string& sql) {
  if (isLost()) return lostFailure().message;
  try {
    connection()->execute(sql, stampedNow(log_));
    return std::nullopt;
  } catch (const odbc::OdbcError& e) {
    return failureOf(e).message;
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

Failure OdbcSession::reopenAfterDroppedRows() {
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
    if (setUp_) setUp_(*this);
  } catch (const odbc::OdbcError&) {
    lost_ = true;
  }
  return Failure{std::string(kRowsDroppedMessage)};
}

QueryStart OdbcSession::query(const std::string& sql, std::optional<std::int64_t> rowLimit) {
  auto state = std::make_shared<CancelState>(newCancelSignal());
  auto self = shared_from_this();
  QueryStart start;
  start.cancel = [state]() {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->cancelRequested = true;
      if (!state->queryStarted) return;
    }
    state->signal->request();
  };
  start.result = [self, state, sql, rowLimit](ResourceScope&) -> Outcome<QueryResult> {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->queryStarted = true;
      if (state->cancelRequested) return Failure{std::string(kQueryCanceledMessage)};
    }
    // A lost session's driver state no longer matches the server's: nothing more goes to it.
    if (self->isLost()) return lostFailure();
    const StatementTraits traits =
        self->rules_.traitsOf ? self->rules_.traitsOf(sql) : StatementTraits{};
    if (rowLimit) {
      if (std::optional<Failure> failure = self->capRowsAt(*rowLimit)) return *failure;
    }
    auto clock = std::make_shared<OperationClock>();
    auto running = std::make_shared<Running>();
    running->connection = self->connection();
    try {
      running->statement = running->connection->query(
          sql, forwardTo(self->log_, clock), state->signal,
          traits.furtherResultsUntilStatus ? odbc::FurtherResults::UntilStatus
                                           : odbc::FurtherResults::Take);
    } catch (const odbc::OdbcError& e) {
      return self->failureOf(e, traits);
    }
    // The cancel came before the driver was asked to run it: the database never saw it run.
    if (!running->statement->executed()) return Failure{std::string(kQueryCanceledMessage)};
    if (traits.dropsRows && running->statement->columns().empty()) {
      try {
        running->statement->finish();
      } catch (const odbc::OdbcError&) {
        // Logged as its calls failed; the connection is replaced all the same.
      }
      running.reset();
      return self->reopenAfterDroppedRows();
    }
    QueryResult result;
    for (const odbc::ColDescr& column : running->statement->columns()) {
      result.header.push_back(HeaderColumn{column.name, odbcColumnType(column.dataType)});
    }
    result.notices = [running]() -> std::vector<std::string> {
      const std::size_t leftOut = running->statement->furtherResultSets();
      if (leftOut == 0) return {};
      return {furtherResultSetsNotice(leftOut)};
    };
    result.failedAfterRows = [self, running, traits]() -> std::optional<std::string> {
      const std::optional<odbc::OdbcError>& failure = running->statement->failedAfterRows();
      if (!failure) return std::nullopt;
      return self->failureOf(*failure, traits).message;
    };
    const std::size_t width = result.header.size();
    std::vector<ColumnType> types;
    for (const HeaderColumn& column : result.header) types.push_back(column.type);
    result.rows = makeStream<Row>(
        [self, running, clock, width, types, traits]() -> Outcome<std::optional<RowBatch>> {
          clock->restart();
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
              for (std::size_t i = 0; i < n; ++i)
                row.push_back(convertOdbcCell(types[i], cells[i]));
              rows.push_back(std::move(row));
            }
            // Its rows are read over by the next batch.
            statement.recycle(std::move(*batch));
            return rows;
          };
          try {
            return statement.onCallThread(readBatch);
          } catch (const odbc::OdbcError& e) {
            return self->failureOf(e, traits);
          } catch (...) {
            // Whatever went wrong, the statement must not keep the connection busy.
            try {
              statement.finish();
            } catch (...) {
            }
            throw;
          }
        },
        [self, running, traits]() -> Outcome<Unit> {
          // Dropping the cursor discards what the driver still holds of the result.
          try {
            running->statement->finish();
          } catch (const odbc::OdbcError& e) {
            return self->failureOf(e, traits);
          }
          if (traits.setsRowCap) self->recapRows();
          return Unit{};
        });
    return result;
  };
  return start;
}

}  // namespace lumra::sql
