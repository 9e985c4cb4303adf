#include "Sql/Postgres/PgConnection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "Sql/Core/CancelLimit.hpp"
#include "Support/Display/Display.hpp"
#include "Support/Utf8.hpp"

namespace lumra::sql {
namespace {

using Clock = std::chrono::steady_clock;

// libpq counts a connect_timeout below this as this.
constexpr int kLibpqShortestConnectTimeout = 2;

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

bool isCopy(ExecStatusType status) {
  return status == PGRES_COPY_OUT || status == PGRES_COPY_IN || status == PGRES_COPY_BOTH;
}

// Whether a result of status next takes the place of the one kept so far. An error is kept over
// later results, and so is a COPY, since what follows it reports only the end this client gave
// it: the rows it sent were dropped, or the input it asked for was refused. A COPY's rows can
// still fail on the server while it sends them (a division by zero in its query): that failure
// is what became of it.
bool replacesKept(const PGresult* kept, ExecStatusType next) {
  const ExecStatusType keptStatus = PQresultStatus(kept);
  if (keptStatus == PGRES_FATAL_ERROR) return false;
  if (keptStatus == PGRES_COPY_OUT || keptStatus == PGRES_COPY_BOTH) {
    return next == PGRES_FATAL_ERROR;
  }
  return !isCopy(keptStatus);
}

// As PQexec: the last result, except as replacesKept says.
PgConnection::ExecResult execOn(PGconn* conn, const char* sql) {
  if (PQsendQuery(conn, sql) == 0) {
    return {nullptr, support::lossyUtf8(PQerrorMessage(conn))};
  }
  PgResultPtr kept;
  while (PgResultPtr next{PQgetResult(conn)}) {
    const ExecStatusType status = PQresultStatus(next.get());
    endPgCopy(conn, status);
    if (kept && !replacesKept(kept.get(), status)) continue;
    kept = std::move(next);
  }
  if (!kept) return {nullptr, support::lossyUtf8(PQerrorMessage(conn))};
  return {std::move(kept), {}};
}

// A server whose client has gone (its connection cut off after a cancel it did not act on, the
// SSH session that carried it ended) finds out only when it next writes to it, so a statement
// busy on the server (a sleep, a long sort) would run on to its end after the user stopped it.
// PostgreSQL 14 and later can look every second instead; older servers (and the kinds built on
// them) have no such setting, and a server that refuses it is used without.
void endStatementsOfAGoneClient(PGconn* conn) {
  constexpr int kFirstVersionThatChecks = 140000;
  if (PQserverVersion(conn) < kFirstVersionThatChecks) return;
  const PgResultPtr ignored{PQexec(conn, "set client_connection_check_interval to 1000")};
}

// libpq's protocol trace of one connection's start, kept in memory for the backend's key; the
// memory is cleared before it is freed, since the start exchanges credentials.
class StartTrace {
 public:
  explicit StartTrace(PGconn* conn) : conn_(conn), stream_(::open_memstream(&buffer_, &size_)) {
    if (stream_ == nullptr) return;
    PQtrace(conn_, stream_);
    PQsetTraceFlags(conn_, PQTRACE_SUPPRESS_TIMESTAMPS);
  }
  StartTrace(const StartTrace&) = delete;
  StartTrace& operator=(const StartTrace&) = delete;
  ~StartTrace() {
    stop();
    if (buffer_ != nullptr) std::memset(buffer_, 0, size_);
    std::free(buffer_);
  }

  // Ends the trace; what it holds stays readable until the trace is destroyed.
  std::string_view stop() {
    if (stream_ != nullptr) {
      PQuntrace(conn_);
      std::fclose(stream_);
      stream_ = nullptr;
    }
    return buffer_ != nullptr ? std::string_view(buffer_, size_) : std::string_view();
  }

 private:
  PGconn* conn_;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// The connect_timeout of the connection's settings, in libpq's reading of it, or the driver's
// default when the settings have none.
std::chrono::seconds connectTimeoutOf(PGconn* conn) {
  int seconds = 0;
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
      if (std::strcmp(option->keyword, "connect_timeout") == 0 && option->val != nullptr) {
        seconds = std::atoi(option->val);
      }
    }
    PQconninfoFree(options);
  }
  if (seconds <= 0) seconds = kPgConnectTimeoutSeconds;
  return std::chrono::seconds(std::max(seconds, kLibpqShortestConnectTimeout));
}

// Waits until fd reports one of events (true) or the deadline passes (false).
bool waitUntilReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const auto wait = std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max());
    const int ready = ::poll(&entry, 1, static_cast<int>(wait));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

// Drives libpq's connect until it ends or the connect time-out passes (as PQconnectdb does, but
// with the trace running from the start). Throws PgConnectError when no session was established.
void completeConnect(PGconn* conn) {
  const Clock::time_point deadline = Clock::now() + connectTimeoutOf(conn);
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
    const int fd = PQsocket(conn);
    if (fd >= 0 &&
        !waitUntilReady(fd, polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
      throw PgConnectError("timeout expired");
    }
    polling = PQconnectPoll(conn);
  }
  if (PQstatus(conn) != CONNECTION_OK) throw PgConnectError(trimmedMessage(PQerrorMessage(conn)));
}

// Where the connection's statements are cancelled; none when the start gave no key for this
// backend or the server's address cannot be read.
std::optional<PgCancelTarget> cancelTargetOf(PGconn* conn, int socket,
                                             std::optional<PgBackendKey> key) {
  if (!key || key->backendPid != PQbackendPID(conn) || socket < 0) return std::nullopt;
  PgCancelTarget target;
  target.addressLength = sizeof target.address;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&target.address), &target.addressLength) !=
      0) {
    return std::nullopt;
  }
  target.backendPid = key->backendPid;
  target.secretKey = key->secretKey;
  return target;
}

// Whether the server reports standard_conforming_strings on. Requires: the caller has the PGconn.
bool reportsStandardStrings(const PGconn* conn) {
  const char* value = PQparameterStatus(conn, "standard_conforming_strings");
  return value != nullptr && std::string_view(value) == "on";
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
  // As psql in a UTF-8 terminal asks for it; a SET of the session's own changes it as it
  // changes psql's, and texts are read in whatever encoding the session has.
  out += " client_encoding=UTF8";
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
    case PGRES_PIPELINE_ABORTED:
      return "PipelineAborted";
    default:
      return "Status" + std::to_string(static_cast<int>(status));
  }
}

std::shared_ptr<PgConnection> PgConnection::open(const std::string& conninfo) {
  PgConnPtr conn{PQconnectStart(conninfo.c_str())};
  if (!conn) throw PgConnectError("libpq failed to allocate a PGconn structure");
  // libpq's own receiver writes notices to standard error; until the connection is built they
  // belong to no statement.
  PQsetNoticeReceiver(
      conn.get(), [](void*, const PGresult*) {}, nullptr);
  std::optional<PgBackendKey> key;
  {
    StartTrace trace(conn.get());
    completeConnect(conn.get());
    key = backendKeyFromTrace(trace.stop());
  }
  endStatementsOfAGoneClient(conn.get());
  support::OwnedFd socket(::fcntl(PQsocket(conn.get()), F_DUPFD_CLOEXEC, 0));
  std::optional<PgCancelTarget> target = cancelTargetOf(conn.get(), socket.get(), key);
  return std::make_shared<PgConnection>(OpenKey{}, std::move(conn), std::move(socket),
                                        std::move(target));
}

PgConnection::PgConnection(OpenKey, PgConnPtr conn, support::OwnedFd socket,
                           std::optional<PgCancelTarget> cancelTarget)
    : cancelTarget_(std::move(cancelTarget)), conn_(std::move(conn)), socket_(std::move(socket)) {
  const bool standard = reportsStandardStrings(conn_.get());
  standardStrings_ = StandardStrings{standard, standard};
  PQsetNoticeReceiver(
      conn_.get(),
      [](void* sink, const PGresult* notice) noexcept {
        const char* text = PQresultErrorMessage(notice);
        static_cast<NoticeSink*>(sink)->add(text != nullptr ? text : "");
      },
      &notices_);
}

void PgConnection::NoticeSink::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  notices_ = PgNotices{};
}

PgNotices PgConnection::NoticeSink::take() {
  std::lock_guard lock(mutex_);
  open_ = false;
  return std::exchange(notices_, PgNotices{});
}

void PgConnection::NoticeSink::add(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  if (notices_.kept.size() >= kPgKeptNotices) {
    ++notices_.leftOut;
    return;
  }
  // libpq ends each with a line break, which the database's client prints as the line's end.
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Called inside libpq, which no exception may cross: a notice that finds no memory to be kept
  // in is one more left out.
  try {
    notices_.kept.emplace_back(text.substr(0, kPgNoticeKeptBytes));
  } catch (const std::bad_alloc&) {
    ++notices_.leftOut;
  }
}

void PgConnection::openNotices() { notices_.open(); }

PgNotices PgConnection::takeNotices() { return notices_.take(); }

PGconn* PgConnection::enter() {
  std::lock_guard lock(stateMutex_);
  if (closed_ || cutOff_) return nullptr;
  inside_ = true;
  return conn_.get();
}

void PgConnection::leave(PGconn* conn) {
  // Read while this thread still has the PGconn to itself.
  const ConnStatusType status = PQstatus(conn);
  const bool standard = reportsStandardStrings(conn);
  PgConnPtr finished;
  support::OwnedFd socket;
  {
    std::lock_guard lock(stateMutex_);
    inside_ = false;
    statusLeft_ = status;
    standardStrings_.now = standard;
    if (closed_) {
      finished = std::move(conn_);
      socket = std::move(socket_);
    }
  }
}

PgConnection::ExecResult PgConnection::exec(const char* sql) {
  const Hold inside(*this);
  if (inside.conn() == nullptr) return {nullptr, std::string(kPgClosedText)};
  return execOn(inside.conn(), sql);
}

bool PgConnection::cancel(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(stateMutex_);
    if (closed_ || cutOff_ || !cancelTarget_) return false;
  }
  return sendPgCancelRequest(*cancelTarget_, deadline, PgCancelWait::ForServer);
}

void PgConnection::cutOffLocked() {
  if (cutOff_) return;
  cutOff_ = true;
  if (socket_) ::shutdown(socket_.get(), SHUT_RDWR);
}

void PgConnection::cutOff() {
  std::lock_guard lock(stateMutex_);
  cutOffLocked();
}

void PgConnection::close() {
  PgConnPtr finished;
  support::OwnedFd socket;
  bool running = false;
  {
    std::lock_guard lock(stateMutex_);
    if (closed_) return;
    closed_ = true;
    running = inside_;
    // A running exec() finishes the PGconn itself when it leaves.
    if (!running) {
      finished = std::move(conn_);
      socket = std::move(socket_);
    }
  }
  if (!running) return;
  // The statement is not waited for: the server is asked to drop it, and its thread is freed
  // at once, also when the server does not answer.
  if (cancelTarget_) {
    sendPgCancelRequest(*cancelTarget_, Clock::now() + cancelTimeLimit(), PgCancelWait::ForSend);
  }
  std::lock_guard lock(stateMutex_);
  cutOffLocked();
}

ConnStatusType PgConnection::status() const {
  std::lock_guard lock(stateMutex_);
  if (closed_ || cutOff_) return CONNECTION_BAD;
  return inside_ ? statusLeft_ : PQstatus(conn_.get());
}

PGTransactionStatusType PgConnection::transactionStatus() const {
  std::lock_guard lock(stateMutex_);
  if (closed_ || cutOff_) return PQTRANS_UNKNOWN;
  return inside_ ? PQTRANS_ACTIVE : PQtransactionStatus(conn_.get());
}

StandardStrings PgConnection::standardStrings() const {
  std::lock_guard lock(stateMutex_);
  return standardStrings_;
}

std::optional<std::string> PgConnection::parameterStatus(const char* name) {
  const Hold inside(*this);
  if (inside.conn() == nullptr) return std::nullopt;
  const char* value = PQparameterStatus(inside.conn(), name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::optional<std::string>> PgConnection::parameterStatuses(
    std::initializer_list<const char*> names) {
  std::vector<std::optional<std::string>> values(names.size());
  const Hold inside(*this);
  if (inside.conn() == nullptr) return values;
  std::size_t i = 0;
  for (const char* name : names) {
    if (const char* value = PQparameterStatus(inside.conn(), name)) values[i] = value;
    ++i;
  }
  return values;
}

TransactionState transactionStateOf(PGTransactionStatusType status) noexcept {
  switch (status) {
    case PQTRANS_IDLE:
      return TransactionState::Idle;
    case PQTRANS_INTRANS:
      return TransactionState::Open;
    case PQTRANS_INERROR:
      return TransactionState::Failed;
    default:
      return TransactionState::Unknown;
  }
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

std::pair<Outcome<PgResultPtr>, std::string> checkedResult(std::string_view label,
                                                           std::span<const ExecStatusType> accepted,
                                                           PgConnection::ExecResult sent,
                                                           PgClientEncoding* encoding) {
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
    if (message == nullptr || *message == '\0') {
      return {Outcome<PgResultPtr>(Failure{"FatalError"}), std::move(state)};
    }
    return {Outcome<PgResultPtr>(Failure{encoding != nullptr ? encoding->lossyUtf8(message)
                                                             : support::lossyUtf8(message)}),
            std::move(state)};
  }
  return {Outcome<PgResultPtr>(Failure{"unexpected result status in " + std::string(label) + ": " +
                                       pgResultStatusName(status)}),
          std::move(state)};
}

std::pair<Outcome<PgResultPtr>, std::string> execCheckedWithState(
    std::string_view label, std::initializer_list<ExecStatusType> accepted,
    PgConnection& connection, const char* sql) {
  return checkedResult(label, std::span(accepted.begin(), accepted.size()), connection.exec(sql));
}

Outcome<PgResultPtr> execChecked(std::string_view label,
                                 std::initializer_list<ExecStatusType> accepted,
                                 PgConnection& connection, const char* sql) {
  return execCheckedWithState(label, accepted, connection, sql).first;
}

void endPgCopy(PGconn* conn, ExecStatusType status) {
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

std::string_view pgSqlState(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state ? std::string_view(state) : std::string_view();
}

namespace {

// Requires: flags.requestMutex is held.
void sendCancelRequest(PgStatementFlags& flags, PgConnection& connection) {
  if (!flags.inProgress.load() || flags.requestSent) return;
  flags.requestSent = true;
  // Over by the time the statement's connection is cut off, so that waiting for it adds nothing.
  connection.cancel(Clock::now() + cancelShares(cancelTimeLimit()).giveUp);
}

}  // namespace

void cancelStatement(PgStatementFlags& flags, PgConnection& connection) {
  std::lock_guard lock(flags.requestMutex);
  if (flags.canceled.exchange(true)) return;
  sendCancelRequest(flags, connection);
}

void stopStatement(PgStatementFlags& flags, PgConnection& connection) {
  std::lock_guard lock(flags.requestMutex);
  sendCancelRequest(flags, connection);
}

void endStatement(PgStatementFlags& flags) {
  std::lock_guard lock(flags.requestMutex);
  flags.inProgress = false;
}

}  // namespace lumra::sql
