#include "Sql/Postgres/PgConnection.hpp"

#include <algorithm>
#include <array>

#include "Support/Display/Display.hpp"
#include "Support/Utf8.hpp"

namespace lumra::sql {
namespace {

constexpr int kCancelErrorBufferSize = 256;
void appendConnInfoSegment(std::string& out, std::string_view keyword,
                           const std::optional<std::string>& value) {
  if (!value) return;
  out += keyword;
  out += "='";
  for (char c : *value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
}

std::string trimmedMessage(const char* message) {
  std::string text = support::lossyUtf8(message ? message : "");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Ends a COPY that a statement started, so the connection can take the next statement.
void finishCopy(PGconn* conn, ExecStatusType status) {
  if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
    char* buffer = nullptr;
    while (PQgetCopyData(conn, &buffer, 0) > 0) {
      PQfreemem(buffer);
      buffer = nullptr;
    }
  } else if (status == PGRES_COPY_IN) {
    PQputCopyEnd(conn, "COPY FROM STDIN is not supported by this client");
  }
}

bool isCopy(ExecStatusType status) {
  return status == PGRES_COPY_OUT || status == PGRES_COPY_IN || status == PGRES_COPY_BOTH;
}

// As PQexec: the last result, except that an error is kept over later results, and so is a COPY
// (what follows it only reports the end this client forced on it).
PgConnection::ExecResult execOn(PGconn* conn, const std::string& sql) {
  if (PQsendQuery(conn, sql.c_str()) == 0) {
    return {nullptr, support::lossyUtf8(PQerrorMessage(conn))};
  }
  PgResultPtr kept;
  while (PgResultPtr next{PQgetResult(conn)}) {
    const ExecStatusType status = PQresultStatus(next.get());
    finishCopy(conn, status);
    if (kept) {
      const ExecStatusType keptStatus = PQresultStatus(kept.get());
      if (keptStatus == PGRES_FATAL_ERROR || isCopy(keptStatus)) continue;
    }
    kept = std::move(next);
  }
  if (!kept) return {nullptr, support::lossyUtf8(PQerrorMessage(conn))};
  return {std::move(kept), {}};
}

void runSessionSetting(PGconn* conn, const char* sql) {
  PgResultPtr result{PQexec(conn, sql)};
  if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    throw PgConnectError(result ? trimmedMessage(PQresultErrorMessage(result.get()))
                                : trimmedMessage(PQerrorMessage(conn)));
  }
}

// A failed request is not reported: the statement simply runs on.
void sendCancel(PGcancel& cancel) {
  std::array<char, kCancelErrorBufferSize> error{};
  PQcancel(&cancel, error.data(), kCancelErrorBufferSize);
}

}  // namespace

std::string postgresConnInfo(const PgConnectSettings& settings) {
  std::string out;
  appendConnInfoSegment(out, "host", settings.host);
  out += ' ';
  appendConnInfoSegment(out, "port", settings.port);
  out += ' ';
  appendConnInfoSegment(out, "dbname", settings.dbname);
  out += ' ';
  appendConnInfoSegment(out, "user", settings.user);
  out += ' ';
  appendConnInfoSegment(out, "password", settings.password);
  // Without a bound libpq waits forever on a server that accepts and never answers, so a connect
  // the caller has already given up on would hold its thread and socket for the process's life.
  out += " connect_timeout=";
  out += std::to_string(settings.connectTimeoutSeconds);
  // A network path that stops answering mid-statement must fail the statement instead of leaving
  // it (and the connection lock) waiting for ever: probe an idle socket and give up on data that
  // stays unacknowledged.
  out += kPgKeepaliveSettings;
  return out;
}

PgError::PgError(Kind kind, std::string text)
    : support::Error(
          support::ErrorKind::External,
          std::string(kind == Kind::LibpqError ? "LibpqError " : "MultipleStatementsPassed ") +
              support::displayText(text)),
      kind_(kind),
      text_(std::move(text)) {}

std::string pgResultStatusName(ExecStatusType status) {
  switch (status) {
    case PGRES_EMPTY_QUERY:
      return "EmptyQuery";
    case PGRES_COMMAND_OK:
      return "CommandOk";
    case PGRES_TUPLES_OK:
      return "TuplesOk";
    case PGRES_COPY_OUT:
      return "CopyOut";
    case PGRES_COPY_IN:
      return "CopyIn";
    case PGRES_BAD_RESPONSE:
      return "BadResponse";
    case PGRES_NONFATAL_ERROR:
      return "NonfatalError";
    case PGRES_FATAL_ERROR:
      return "FatalError";
    default:
      return "Status" + std::to_string(static_cast<int>(status));
  }
}

std::shared_ptr<PgConnection> PgConnection::open(const std::string& conninfo) {
  PgConnPtr conn{PQconnectdb(conninfo.c_str())};
  if (!conn) throw PgConnectError("libpq failed to allocate a PGconn structure");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw PgConnectError(trimmedMessage(PQerrorMessage(conn.get())));
  }
  // Cells are decoded as UTF-8 text and ISO dates whatever the server's defaults are.
  if (PQsetClientEncoding(conn.get(), "UTF8") != 0) {
    throw PgConnectError(trimmedMessage(PQerrorMessage(conn.get())));
  }
  runSessionSetting(conn.get(), "set DateStyle to 'ISO'");
  PgCancelPtr cancel{PQgetCancel(conn.get())};
  return std::make_shared<PgConnection>(OpenKey{}, std::move(conn), std::move(cancel));
}

PgConnection::PgConnection(OpenKey, PgConnPtr conn, PgCancelPtr cancel)
    : conn_(std::move(conn)), cancel_(std::move(cancel)) {}

PGconn* PgConnection::enter() {
  std::lock_guard lock(stateMutex_);
  if (closed_) return nullptr;
  inside_ = true;
  return conn_.get();
}

void PgConnection::leave(PGconn* conn) {
  // Read while this thread still has the PGconn to itself.
  const ConnStatusType status = PQstatus(conn);
  PgConnPtr finished;
  {
    std::lock_guard lock(stateMutex_);
    inside_ = false;
    statusLeft_ = status;
    if (closed_) finished = std::move(conn_);
  }
}

PgConnection::ExecResult PgConnection::exec(const std::string& sql) {
  std::lock_guard execLock(execMutex_);
  PGconn* conn = enter();
  if (conn == nullptr) return {nullptr, "connection is closed"};
  struct Leaving {
    PgConnection& connection;
    PGconn* conn;
    ~Leaving() { connection.leave(conn); }
  } leaving{*this, conn};
  return execOn(conn, sql);
}

void PgConnection::cancel() {
  std::shared_ptr<PGcancel> cancel;
  {
    std::lock_guard lock(stateMutex_);
    cancel = cancel_;
  }
  if (cancel) sendCancel(*cancel);
}

void PgConnection::close() {
  PgConnPtr finished;
  std::shared_ptr<PGcancel> cancel;
  bool running = false;
  {
    std::lock_guard lock(stateMutex_);
    if (closed_) return;
    closed_ = true;
    running = inside_;
    cancel = std::move(cancel_);
    // A running exec() finishes the PGconn itself when it leaves.
    if (!running) finished = std::move(conn_);
  }
  if (running && cancel) sendCancel(*cancel);
}

ConnStatusType PgConnection::status() const {
  std::lock_guard lock(stateMutex_);
  if (closed_) return CONNECTION_BAD;
  return inside_ ? statusLeft_ : PQstatus(conn_.get());
}

PGTransactionStatusType PgConnection::transactionStatus() const {
  std::lock_guard lock(stateMutex_);
  if (closed_) return PQTRANS_UNKNOWN;
  return inside_ ? PQTRANS_ACTIVE : PQtransactionStatus(conn_.get());
}

ConnectionStatus connectionStatusOf(ConnStatusType status) {
  const int value = static_cast<int>(status);
  if (value == CONNECTION_OK) return ConnectionStatus::ConnectionOk;
  if (value >= CONNECTION_BAD && value <= CONNECTION_SSL_STARTUP) {
    return ConnectionStatus::ConnectionBad;
  }
  throw support::Error(support::ErrorKind::External,
                       "user error (Unknown connection status " + std::to_string(value) + ")");
}

std::pair<Outcome<PgResultPtr>, std::string> execCheckedWithState(
    std::string_view label, std::initializer_list<ExecStatusType> accepted,
    PgConnection& connection, const std::string& sql) {
  PgConnection::ExecResult sent = connection.exec(sql);
  if (!sent.result) {
    std::string text = "missing result in " + std::string(label) + ": ";
    text += sent.connectionError.empty() ? "<no libpq error>" : sent.connectionError;
    return {Outcome<PgResultPtr>(Failure{std::move(text)}), std::string()};
  }
  const ExecStatusType status = PQresultStatus(sent.result.get());
  if (std::find(accepted.begin(), accepted.end(), status) != accepted.end()) {
    return {Outcome<PgResultPtr>(std::move(sent.result)), std::string()};
  }
  std::string state(pgSqlState(sent.result.get()));
  if (status == PGRES_FATAL_ERROR) {
    const char* message = PQresultErrorMessage(sent.result.get());
    return {Outcome<PgResultPtr>(Failure{message && *message ? support::lossyUtf8(message)
                                                             : std::string("FatalError")}),
            std::move(state)};
  }
  return {Outcome<PgResultPtr>(Failure{"unexpected result status in " + std::string(label) + ": " +
                                       pgResultStatusName(status)}),
          std::move(state)};
}

Outcome<PgResultPtr> execChecked(std::string_view label,
                                 std::initializer_list<ExecStatusType> accepted,
                                 PgConnection& connection, const std::string& sql) {
  return execCheckedWithState(label, accepted, connection, sql).first;
}

std::string_view pgSqlState(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state ? std::string_view(state) : std::string_view();
}

void cancelStatement(PgStatementFlags& flags, PgConnection& connection) {
  if (flags.canceled.exchange(true)) return;
  if (!flags.inProgress.load()) return;
  connection.cancel();
}

}  // namespace lumra::sql
