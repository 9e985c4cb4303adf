#pragma once
// The libpq side of the PostgreSQL driver: the owner of one PGconn, the checked execution every
// statement goes through, the driver's failure type, and the cancellation of a running statement.
//
// Ownership: a PgConnection owns its PGconn and the PGcancel made for it right after connecting;
// both are released exactly once, by close() or the destructor. The driver record, its
// statements and their row streams share the connection through std::shared_ptr.
// Threads: statements run on one thread at a time (exec() serialises them). cancel() and
// close() may be called from any thread at any time: a mutex orders them against each other,
// and close() waits for a running exec() (after asking the server to cancel it), so the PGconn
// is never finished while libpq uses it.
#include <libpq-fe.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sql/Core/QueryContext.hpp"
#include "Sql/Postgres/PgConnectError.hpp"
#include "Support/Error.hpp"

namespace lumra::sql {

struct PgResultClear {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultClear>;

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

// "host='h' port='p' dbname='d' user='u' password='x' connect_timeout=20": absent settings leave
// empty segments (always four separating blanks); backslashes and single quotes are escaped with a
// backslash.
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

inline constexpr std::string_view kMultipleStatementsText =
    "Sql.query does not accept multiple statements.";

// "EmptyQuery", "CommandOk", ... "FatalError"; "Status<n>" for statuses outside the eight.
std::string pgResultStatusName(ExecStatusType status);

// The flags of one statement handle. inProgress is true while the statement may be running on
// the server; canceled is set by the first cancel and never reset.
struct PgStatementFlags {
  std::atomic<bool> inProgress{false};
  std::atomic<bool> canceled{false};
};

class PgConnection {
 public:
  // Connects with the conninfo text, then asks for UTF-8 and ISO dates. Throws PgConnectError
  // with libpq's message when the connection is not established (the handle is finished first).
  static std::shared_ptr<PgConnection> open(const std::string& conninfo);

  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection();

  // The result of sending one SQL text: the last result, or none with the connection's error.
  struct ExecResult {
    PgResultPtr result;
    std::string connectionError;  // PQerrorMessage when result is null
  };
  // Sends sql and waits for its results (as PQexec does). A COPY result is returned after the
  // copy has been ended, so the connection stays usable. After close(), gives no result.
  ExecResult exec(const std::string& sql);

  // Asks the server to cancel whatever this connection runs; nothing after close().
  void cancel();
  // Finishes the connection; later calls do nothing.
  void close();

  // PQstatus; CONNECTION_BAD after close().
  ConnStatusType status() const;
  // PQtransactionStatus; PQTRANS_UNKNOWN after close().
  PGTransactionStatusType transactionStatus() const;

 private:
  PgConnection(PGconn* conn, PGcancel* cancel) : conn_(conn), cancel_(cancel) {}

  // Held for the whole of a statement, so close() cannot finish the PGconn under it.
  std::mutex execMutex_;
  mutable std::mutex stateMutex_;
  // Guarded by stateMutex_ (and conn_ also by execMutex_ when it is set to null):
  PGconn* conn_;
  PGcancel* cancel_;
};

// Sends sql and checks the result status against accepted. The failure texts:
//   "missing result in <label>: <libpq's connection message or <no libpq error>>";
//   libpq's result error message for a fatal error (or "FatalError" when it has none);
//   "unexpected result status in <label>: <status name>" for any other status.
Outcome<PgResultPtr> execChecked(std::string_view label,
                                 std::initializer_list<ExecStatusType> accepted,
                                 PgConnection& connection, const std::string& sql);

// The same, with the SQLSTATE of a rejected statement beside the failure (empty otherwise).
std::pair<Outcome<PgResultPtr>, std::string> execCheckedWithState(
    std::string_view label, std::initializer_list<ExecStatusType> accepted,
    PgConnection& connection, const std::string& sql);

// The SQLSTATE of a result, or empty.
std::string_view pgSqlState(const PGresult* result);

// The cancel action of a statement handle: the first call sets the canceled flag and, only if
// the statement is in progress, asks the server to cancel it; later calls do nothing.
void cancelStatement(PgStatementFlags& flags, PgConnection& connection);

}  // namespace lumra::sql
