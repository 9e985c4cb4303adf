#pragma once
// The libpq side of the PostgreSQL driver: the owners of libpq's handles, the owner of one
// connection, the checked execution every statement goes through, the driver's failure type, and
// the cancellation of a running statement.
//
// Ownership: a PgConnection owns its PGconn and a duplicate of the PGconn's socket descriptor
// (which lets any thread shut the socket down without racing libpq's own use and close of the
// descriptor). Both are released together, exactly once: by close(), by the statement that was
// running when close() came (as it returns), or by the destructor. The driver record,
// its statements and their row streams share the connection through std::shared_ptr.
// The server's notices and warnings never go to standard error: those that come while a
// statement collects them (openNotices) are kept for it, bounded, and the rest are dropped.
// Threads: libpq forbids two threads inside one PGconn at once. Statements run on one thread at
// a time (exec() and every Hold serialise them), and the running call is the only caller of libpq
// on the PGconn: status(), transactionStatus(), cancel(), cutOff() and close() may be called from
// any thread at any time and then answer from what the running statement left, send the cancel
// request on a connection of their own, shut the socket down, and leave the PGconn for the
// running call to finish when it returns.
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/RawConnection.hpp"
#include "Sql/Postgres/PgCancelRequest.hpp"
#include "Sql/Postgres/PgClientEncoding.hpp"
#include "Sql/Postgres/PgConnectError.hpp"
#include "Support/Error.hpp"
#include "Support/OwnedFd.hpp"

namespace lumra::sql {

struct PgResultClear {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultClear>;

struct PgConnFinish {
  void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnFinish>;

// How long libpq may take to establish a session. libpq counts in whole seconds and may end up to
// a second early, so this stays well above the dispatch's 10-second limit: the dispatch's own
// time-out answers first, and this only ends the abandoned attempt.
inline constexpr int kPgConnectTimeoutSeconds = 20;

// The five connection settings the driver passes to libpq, and libpq's connect time-out (whole
// seconds; libpq takes values below 2 as 2).
struct PgConnectSettings {
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::optional<std::string> dbname;
  std::optional<std::string> user;
  std::optional<std::string> password;
  int connectTimeoutSeconds = kPgConnectTimeoutSeconds;
};

// Keepalive probes after 10 s of silence, every 5 s, and a 25 s bound on unacknowledged data, so
// a dead path fails the statement within about half a minute.
inline constexpr std::string_view kPgKeepaliveSettings =
    " keepalives=1 keepalives_idle=10 keepalives_interval=5 keepalives_count=3"
    " tcp_user_timeout=25000";

// "host='h' port='p' dbname='d' user='u' password='x' connect_timeout=20", the keepalive settings
// and "client_encoding=UTF8": absent settings leave empty segments (always four separating
// blanks); backslashes and single quotes are escaped with a backslash.
std::string postgresConnInfo(const PgConnectSettings& settings);

// The driver's failure: LibpqError (a libpq failure text) or MultipleStatementsPassed.
// what() is the display form, "LibpqError \"...\"".
class PgError : public support::Error {
 public:
  enum class Kind { LibpqError, MultipleStatementsPassed };
  PgError(Kind kind, std::string text);
  Kind pgKind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }

 private:
  Kind kind_;
  std::string text_;
};

// The connection error of a statement sent after close() or cutOff().
inline constexpr std::string_view kPgClosedText = "connection is closed";

inline constexpr std::string_view kMultipleStatementsText =
    "Sql.query does not accept multiple statements.";

// "EmptyQuery", "CommandOk", ... "FatalError", and "PipelineAborted" for a statement a pipeline
// skipped; "Status<n>" for any other status.
std::string pgResultStatusName(ExecStatusType status);

// The flags of one statement handle. inProgress is true while the statement may be running on
// the server; canceled is set by the first cancel and never reset.
struct PgStatementFlags {
  std::atomic<bool> inProgress{false};
  std::atomic<bool> canceled{false};
  // Held while the statement's cancel request is on its way, and by the statement's end
  // (endStatement), which so waits for the request to be taken: a request the server took only
  // after the statement had ended could stop the connection's next statement.
  std::mutex requestMutex;
  bool requestSent = false;  // guarded by requestMutex: a statement sends one request at most
};

// What the server said beside the results of one statement, as libpq formats it for the
// database's own client (NOTICE:  table "t" does not exist, skipping, with its DETAIL and HINT
// lines), in the session's client encoding: at most kPgKeptNotices of them, each cut at
// kPgNoticeKeptBytes.
struct PgNotices {
  std::vector<std::string> kept;
  std::size_t leftOut = 0;  // notices beyond kPgKeptNotices, or that found no memory to be kept in
};
inline constexpr std::size_t kPgKeptNotices = 100;
// A longer notice is shown as its first bytes in UTF-8, cut between characters, and "…".
inline constexpr std::size_t kPgNoticeBytes = 4096;
// What is kept of a notice in its encoding: no character shrinks in UTF-8, so these bytes hold
// more than kPgNoticeBytes of it whole, whatever the last one they cut.
inline constexpr std::size_t kPgNoticeKeptBytes = kPgNoticeBytes + 8;

class PgConnection {
  struct OpenKey {};

 public:
  // Connects with the conninfo text, then asks (on PostgreSQL 14 and later) for a statement whose
  // client has gone to be ended within a second. libpq's
  // connect_timeout (whole seconds; below 2 counts as 2) bounds the whole connect,
  // kPgConnectTimeoutSeconds when the text has none. Throws PgConnectError with libpq's message
  // when the connection is not established (the handle is finished first).
  static std::shared_ptr<PgConnection> open(const std::string& conninfo);

  // Only open() can make the key; the constructor is public for std::make_shared.
  PgConnection(OpenKey, PgConnPtr conn, support::OwnedFd socket,
               std::optional<PgCancelTarget> cancelTarget);
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // The result of sending one SQL text: the last result, or none with the connection's error.
  struct ExecResult {
    PgResultPtr result;
    std::string connectionError;  // PQerrorMessage when result is null
  };
  // Sends sql and waits for its results (as PQexec does). A COPY ends at once (its data read and
  // dropped, or its input refused) so the connection stays usable, and its CopyOut or CopyIn
  // result is the one returned, except that a COPY TO STDOUT the server failed gives the
  // server's failure. After close() or cutOff(), gives no result.
  ExecResult exec(const char* sql);
  ExecResult exec(const std::string& sql) { return exec(sql.c_str()); }

  // Asks the server to cancel whatever this connection runs, on a connection of its own, and
  // waits until the server has taken the request or the deadline has passed; true when taken.
  // Sends nothing (false) after close() or cutOff(), or when the connection's start gave no key.
  bool cancel(std::chrono::steady_clock::time_point deadline);
  // Shuts the connection's socket down: a statement waiting on the server fails at once, so do
  // later ones, and status() answers CONNECTION_BAD. Sends nothing. Later calls do nothing.
  void cutOff();
  // Finishes the connection; later calls do nothing. While exec() runs on another thread, this
  // sends the server a cancel request (without waiting for it to be taken), cuts the connection
  // off and returns; exec() finishes the PGconn as it returns.
  void close();

  // PQstatus; CONNECTION_BAD after close() or cutOff(). While exec() runs on another thread: the
  // status the previous statement left.
  ConnStatusType status() const;
  // PQtransactionStatus; PQTRANS_UNKNOWN after close() or cutOff(), PQTRANS_ACTIVE while exec()
  // runs.
  PGTransactionStatusType transactionStatus() const;
  // The standard_conforming_strings the server reported when the session started and when the
  // last exec() or Hold left; a server that reports none reads backslashes as escapes (as psql
  // takes it).
  StandardStrings standardStrings() const;
  // The value of a parameter the server reports (PQparameterStatus) as its last report left it;
  // nullopt after close() or cutOff(), or for one it has not reported. Waits for a running exec().
  std::optional<std::string> parameterStatus(const char* name);
  // The values of several, in the order of names, as one report left them.
  std::vector<std::optional<std::string>> parameterStatuses(
      std::initializer_list<const char*> names);

  // Starts keeping the notices the server sends from now on (dropping any kept before).
  void openNotices();
  // The notices kept since openNotices(); later ones are dropped until it is called again.
  PgNotices takeNotices();

  // The PGconn held for one call of the driver's own that speaks libpq directly (a pipeline's, a
  // statement whose results are read across calls), as exec() holds it: no other statement runs
  // meanwhile, and for status(), transactionStatus(), cutOff() and close() the hold is a running
  // exec(). A protocol exchange spread over several holds (a pipeline, a statement's rows) leaves
  // PQtransactionStatus at PQTRANS_ACTIVE between them. Take it on the thread that calls libpq;
  // it must not outlive the connection.
  class Hold {
   public:
    explicit Hold(PgConnection& connection)
        : connection_(connection), execLock_(connection.execMutex_), conn_(connection.enter()) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Leaves before the exec lock goes.
    ~Hold() {
      if (conn_ != nullptr) connection_.leave(conn_);
    }

    // Null when the connection was closed or cut off: then nothing may be sent.
    PGconn* conn() const noexcept { return conn_; }

   private:
    PgConnection& connection_;
    std::lock_guard<std::mutex> execLock_;
    PGconn* const conn_;
  };

 private:
  // Keeps the notices of the statement that collects them. Called by libpq inside a hold of the
  // PGconn, and by the statement's thread between holds.
  class NoticeSink {
   public:
    void open();
    PgNotices take();
    void add(std::string_view text);

   private:
    std::mutex mutex_;
    // Guarded by mutex_:
    bool open_ = false;
    PgNotices notices_;
  };

  // The PGconn for exec() to use alone, or null when closed or cut off.
  PGconn* enter();
  // Ends exec()'s use; finishes the PGconn when close() came meanwhile.
  void leave(PGconn* conn);
  // Shuts the socket down. Requires: stateMutex_ is held.
  void cutOffLocked();

  // The cancel request's target; fixed once open() has built the connection.
  const std::optional<PgCancelTarget> cancelTarget_;
  // Before the PGconn, which hands it notices until it is finished.
  NoticeSink notices_;
  // Held for the whole of a statement, so statements never overlap.
  std::mutex execMutex_;
  mutable std::mutex stateMutex_;
  // Guarded by stateMutex_:
  PgConnPtr conn_;           // null once closed (or handed to exec() to finish)
  support::OwnedFd socket_;  // the duplicate, released with conn_
  bool inside_ = false;      // exec() is inside libpq on conn_: no other thread may touch it
  bool closed_ = false;
  bool cutOff_ = false;
  ConnStatusType statusLeft_ = CONNECTION_OK;  // PQstatus when the last exec() left
  StandardStrings standardStrings_;            // as the server last reported it
};

// The user's transaction as a PQtransactionStatus value tells it: Unknown for PQTRANS_ACTIVE (a
// statement is under way) and PQTRANS_UNKNOWN (the connection is bad).
TransactionState transactionStateOf(PGTransactionStatusType status) noexcept;

// The driver's answer for a PQstatus value: ConnectionOk for CONNECTION_OK (0), ConnectionBad for
// 1 to 7 (bad, or a connect still under way). Throws support::Error "user error (Unknown connection
// status N)" for any other value.
ConnectionStatus connectionStatusOf(ConnStatusType status);

// Sends sql and checks the result status against accepted. The failure texts:
//   "missing result in <label>: <libpq's connection message or <no libpq error>>";
//   libpq's result error message for a fatal error (or "FatalError" when it has none);
//   "unexpected result status in <label>: <status name>" for any other status, a COPY to or from
//   the client among them (whose end the statement's road reports: StatementEnd::copy).
// sql is a NUL-terminated text, read while the call runs.
Outcome<PgResultPtr> execChecked(std::string_view label,
                                 std::initializer_list<ExecStatusType> accepted,
                                 PgConnection& connection, const char* sql);
inline Outcome<PgResultPtr> execChecked(std::string_view label,
                                        std::initializer_list<ExecStatusType> accepted,
                                        PgConnection& connection, const std::string& sql) {
  return execChecked(label, accepted, connection, sql.c_str());
}

// The same, with the SQLSTATE of a rejected statement beside the failure (empty otherwise).
std::pair<Outcome<PgResultPtr>, std::string> execCheckedWithState(
    std::string_view label, std::initializer_list<ExecStatusType> accepted,
    PgConnection& connection, const char* sql);
inline std::pair<Outcome<PgResultPtr>, std::string> execCheckedWithState(
    std::string_view label, std::initializer_list<ExecStatusType> accepted,
    PgConnection& connection, const std::string& sql) {
  return execCheckedWithState(label, accepted, connection, sql.c_str());
}

// The result of one statement that was sent, checked as execCheckedWithState checks it; the
// server's error read in encoding (null: UTF-8).
std::pair<Outcome<PgResultPtr>, std::string> checkedResult(std::string_view label,
                                                           std::span<const ExecStatusType> accepted,
                                                           PgConnection::ExecResult sent,
                                                           PgClientEncoding* encoding = nullptr);

// Ends a COPY that a statement started (its data read and dropped, or its input refused with an
// error), so that the connection can take the next statement; does nothing for another status.
// Requires: the caller holds conn.
void endPgCopy(PGconn* conn, ExecStatusType status);

// The SQLSTATE of a result, or empty.
std::string_view pgSqlState(const PGresult* result);

// The cancel action of a statement handle: the first call sets the canceled flag and, only if
// the statement is in progress, asks the server to cancel it, waiting for the server to take the
// request no longer than the giveUp share of the cancel limit (Sql/Core/CancelLimit.hpp); later
// calls do nothing.
void cancelStatement(PgStatementFlags& flags, PgConnection& connection);

// The driver's own stop of a statement it no longer reads: asks the server to cancel it as
// cancelStatement does, unless a request of this statement went already or it is not in
// progress. Leaves the canceled flag as it is.
void stopStatement(PgStatementFlags& flags, PgConnection& connection);

// Marks the statement no longer in progress, once a cancel request on its way has been taken (or
// given up); a cancel from then on sends nothing.
void endStatement(PgStatementFlags& flags);

}  // namespace lumra::sql
