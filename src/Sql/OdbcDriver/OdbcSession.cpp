/*
 * Runs one session over an ODBC connection that can be replaced underneath it. Settings for dates,
 * doubles and execution live in the session, so configure can apply them again to a new
 * connection, and the set-up function is run again there as well. Driver errors pass through
 * failureOf, which updates the lost and answered flags before it words the message. connMutex_
 * guards the connection pointer and cancelMutex_ the side-cancel settings, so cutting off or
 * cancelling can come from another thread.
 */
#include "Sql/OdbcDriver/OdbcSession.hpp"

#include <charconv>
#include <mutex>
#include <utility>

#include "Sql/OdbcDriver/CutStatementKill.hpp"
#include "Sql/OdbcDriver/OdbcConnStrFor.hpp"
#include "Sql/OdbcDriver/OdbcSessionParts.hpp"
#include "Sql/OdbcDriver/StatementRoads.hpp"

namespace lumra::sql {

namespace {

// The server of the connection when it is reached over TCP at a port the settings name (or the
// kind's default port); none for a port text that is no port.
std::optional<odbc::OdbcServer> tcpServerOf(entity::DBType kind,
                                            const std::optional<std::string>& host,
                                            const std::optional<std::string>& port) {
  constexpr int kMySqlPort = 3306;
  constexpr int kSqlServerPort = 1433;
  constexpr int kMaxPort = 65535;
  // Holds the default port until from_chars overwrites it; a missing or empty port text leaves it
  // in place.
  int number = kind == entity::DBType::DBMySQL ? kMySqlPort : kSqlServerPort;
  if (port && !port->empty()) {
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    // The whole text must be the number: "3306x" stops before the end and is refused, as is a
    // number too large for int.
    if (error != std::errc{} || end != port->data() + port->size()) return std::nullopt;
  }
  // Also refuses "0" and "-1", which parse as numbers, and must come before the narrowing to 16
  // bits, where 65537 would turn into 1.
  if (number < 1 || number > kMaxPort) return std::nullopt;
  return odbc::OdbcServer{host.value_or(""), static_cast<std::uint16_t>(number)};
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
  // Outside the try block: a failure to build the string reaches the caller as OdbcConnStrError,
  // while a failed connect becomes OdbcConnectionError.
  const std::string connStr = odbcConnStrFor(nickname, kind, host, port, database, user, password);
  std::vector<std::string> secrets;
  // The session keeps this list and passes it along with each further connection it opens.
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

// Returns shared ownership taken under the lock, so a caller's connection stays alive even if
// reopenAfterDroppedRows replaces conn_ meanwhile.
std::shared_ptr<odbc::OdbcConnection> OdbcSession::connection() const {
  std::lock_guard<std::mutex> lock(connMutex_);
  return conn_;
}

// Applies the session's stored settings to a connection. The setters call it for the current one
// and reopenAfterDroppedRows for a new one, so a setting made directly on a connection would be
// lost on reopening.
void OdbcSession::configure(odbc::OdbcConnection& conn) const noexcept {
  conn.readDates(dates_);
  conn.readDoubles(rules_.doublesAsDriverText ? odbc::DoubleColumns::DriverText
                                              : odbc::DoubleColumns::Values);
  conn.executeAs(rules_.prepareStatements ? odbc::Execution::Prepared : odbc::Execution::Direct);
}

void OdbcSession::close() { connection()->disconnect(stampedNow(log_)); }

void OdbcSession::follow(OdbcSessionRules rules) {
  rules_ = std::move(rules);
  configure(*connection());
}

// Runs setUp at once on the current connection and keeps it for those opened later. An empty
// function removes the earlier one.
void OdbcSession::setUpEachConnection(std::function<void(OdbcSession&)> setUp) {
  setUp_ = std::move(setUp);
  if (setUp_) setUp_(*this);
}

void OdbcSession::cancelThroughSideConnection(std::string extraAttributes, std::string cancelSql,
                                              support::WorkerSet* cutKills) {
  std::lock_guard<std::mutex> lock(cancelMutex_);
  // The side connection uses the session's own string plus the extra attributes; a second call
  // replaces the first. cutKills is kept as a plain pointer, so the worker set must outlive its
  // use in cutOff; null means cutOff sends no server cancel.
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
  // Asked before the cut, so the answer tells whether a statement was under way at that moment. An
  // idle connection leaves nothing to cancel on the server.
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

// Without side-cancel settings this is the default signal. Otherwise the signal carries copies of
// the log, secrets and settings, so firing it needs neither the session nor its mutex.
std::shared_ptr<odbc::OdbcCancel> OdbcSession::newCancelSignal() const {
  std::lock_guard<std::mutex> lock(cancelMutex_);
  if (!sideCancel_) return std::make_shared<odbc::OdbcCancel>();
  return std::make_shared<odbc::OdbcCancel>(
      [log = log_, secrets = secrets_, side = *sideCancel_]() noexcept {
        // The lambda is noexcept, so an exception leaving it would end the process.
        try {
          const odbc::OdbcLogger logger = stampedNow(log);
          // Each cancel opens a connection of its own and closes it again; the session's
          // connection, occupied by the statement to be cancelled, is not used.
          auto conn = odbc::OdbcConnection::connect(side.first, logger, secrets);
          conn->execute(side.second, logger);
          conn->disconnect(logger);
        } catch (const std::exception&) {
          // Logged as its calls failed; the statement's cancel limit covers a server that is gone.
        }
      });
}

// Updates the session's state before wording the message. lost_ is only set here, never cleared,
// while lastFailureAnswered_ is overwritten by each failure and is false without an answers rule.
// The explain rule may supply its own text; when it has none, the general wording is used.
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

// The returned text is the failure and nullopt means success, so a caller that tests the result as
// a condition is testing for failure.
std::optional<std::string> OdbcSession::execute(const std::string& sql) {
  if (isLost()) return lostFailure().message;
  try {
    connection()->execute(sql, stampedNow(log_), nullptr, executionOf({}, left_));
    return std::nullopt;
  } catch (const odbc::OdbcError& e) {
    return failureOf(e).message;
  }
}

bool OdbcSession::answersProbe(const std::string& sql) {
  if (isLost()) return false;
  try {
    connection()->execute(sql, stampedNow(log_), nullptr, executionOf({}, left_));
    return true;
  } catch (const odbc::OdbcError& e) {
    (void)failureOf(e);  // a failure the rules say ends the session loses it
    // An error can still prove that the server is there: when the rules count it as an answer and
    // it did not end the session, the probe succeeds. Both flags were just updated by failureOf.
    return lastFailureAnswered_ && !isLost();
  }
}

std::optional<Failure> OdbcSession::capRowsAt(std::int64_t rowLimit) {
  // nullopt means the query may go ahead. Asking for a cap of 1000 twice sends one statement,
  // because the second call finds it in cappedAt_.
  if (!rules_.capRows || cappedAt_ == rowLimit) return std::nullopt;
  // The session's own statement: its failure leaves the driver's state unknown.
  if (execute(rules_.capRows(rowLimit))) {
    lost_ = true;
    return lostFailure();
  }
  // Recorded only after the server accepted it; otherwise the next call with this limit would skip
  // a statement that never took effect.
  cappedAt_ = rowLimit;
  return std::nullopt;
}

// Sends the recorded cap again. capRowsAt would not do, since it skips a limit equal to cappedAt_.
// A cap of 0 means none is recorded and sends nothing.
void OdbcSession::recapRows() {
  const std::int64_t cap = cappedAt_;
  if (cap > 0 && rules_.capRows && execute(rules_.capRows(cap))) lost_ = true;
}

// Replaces the connection when rows were left unread on it: ends the old one, opens and configures
// a new one, then brings the session's bookkeeping and set-up in line with it. It returns nothing;
// a failure shows in lost_.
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
    // Configured before it is published, so another thread calling connection() gets either the
    // old connection or a ready one.
    configure(*fresh);
    {
      std::lock_guard<std::mutex> lock(connMutex_);
      conn_ = std::move(fresh);
    }
    // The new connection knows no cap. With the old number kept, capRowsAt would skip the
    // statement and the next query would run uncapped.
    cappedAt_ = 0;
    userSetRowCap_ = false;
    left_ = LeftOnConnection::Nothing;  // a connection that has run nothing
    // Comes last because setUp_ works through the session: its statements must reach the new
    // connection and find the state above already reset.
    if (setUp_) setUp_(*this);
  } catch (const odbc::OdbcError&) {
    // If connecting failed, conn_ still points to the old connection, which was given up above, so
    // the session must not be used again.
    lost_ = true;
  }
}

}  // namespace lumra::sql
