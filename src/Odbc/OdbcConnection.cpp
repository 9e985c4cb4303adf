/*
 * Hands the driver calls of one connection to its call thread as lambdas, after the ConnectionCell
 * has decided on the caller's thread whether the operation may start. connect() holds fresh
 * handles in a local guard and gives them up once the driver has connected; query() and prepare()
 * claim the cell first, and disconnect() marks it closed before its first driver call. Failed
 * return codes turn into OdbcError inside those lambdas. The socket has a mutex of its own, so
 * cutOff() works while the call thread is stuck in the driver.
 */
#include "Odbc/OdbcConnection.hpp"

#include <sys/socket.h>

#include <string>

#include "Odbc/OdbcCalls.hpp"
#include "Odbc/OdbcLoggedCall.hpp"
#include "Odbc/OdbcSocket.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::odbc {
namespace {

// A refusal made before the driver manager is called, shaped like its own HY090 answer.
[[noreturn]] void refuseConnectionString(std::string message) {
  // Wrapped as a system error directly: no handle exists yet whose diagnostics could be read and
  // classified.
  throw OdbcError(OdbcSystemError{
      RawOdbcError{OdbcRoutine::SQLDriverConnect, SQL_ERROR, {{"HY090", 0, std::move(message)}}}});
}

void replaceAll(std::string& text, std::string_view secret) {
  // An empty secret would match at every position, and the text would grow by one mask per round
  // without end.
  if (secret.empty()) return;
  // The search resumes behind the inserted mask. Otherwise a secret such as "hidden" would be
  // found again inside "<hidden>" forever.
  for (auto pos = text.find(secret); pos != std::string::npos;
       pos = text.find(secret, pos + support::kDisplayMask.size())) {
    text.replace(pos, secret.size(), support::kDisplayMask);
  }
}

// Works on a copy of the error's value and changes message texts alone; SQLSTATE, native code and
// routine stay. Alternatives that hold no raw error pass through unchanged.
OdbcError redacted(const OdbcError& error, const std::vector<std::string>& secrets) {
  OdbcErrorValue value = error.value();
  auto scrub = [&](RawOdbcError& raw) {
    for (auto& record : raw.diagRecords) {
      for (const auto& secret : secrets) replaceAll(record.message, secret);
    }
  };
  if (auto* e = std::get_if<OdbcSystemError>(&value)) scrub(e->raw);
  if (auto* e = std::get_if<OdbcUserError>(&value)) scrub(e->raw);
  return OdbcError(std::move(value));
}

// Frees what an open that failed had allocated; its diagnostics were read already.
struct PendingHandles {
  SQLHANDLE env = SQL_NULL_HENV;
  SQLHANDLE dbc = SQL_NULL_HDBC;
  ~PendingHandles() {
    // The connection handle goes first, because ODBC does not free an environment that still has
    // connections allocated on it.
    if (dbc != SQL_NULL_HDBC) calls::freeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) calls::freeHandle(SQL_HANDLE_ENV, env);
  }
};

}  // namespace

std::unique_ptr<OdbcConnection> OdbcConnection::connect(std::string_view connectionString,
                                                        const OdbcLogger& logger,
                                                        const std::vector<std::string>& secrets,
                                                        const std::optional<OdbcServer>& server) {
  // The length is later cast to the 16-bit SQLSMALLINT: 32767 still fits, while 32768 would turn
  // negative.
  if (connectionString.size() > kMaxConnectionStringBytes) {
    refuseConnectionString("connection string longer than " +
                           std::to_string(kMaxConnectionStringBytes) + " bytes");
  }
  // Code that reads the text as a C string would stop at the NUL and lose the settings behind it.
  if (connectionString.find('\0') != std::string_view::npos) {
    refuseConnectionString("connection string holds a NUL character");
  }
  auto callThread = std::make_unique<OdbcCallThread>();
  // Carries the results from the call thread to the caller. Its two handles are plain values that
  // it does not free; the socket closes itself.
  struct Opened {
    SQLHANDLE env = SQL_NULL_HENV;
    SQLHANDLE dbc = SQL_NULL_HDBC;
    support::OwnedFd socket;
  };
  Opened opened = callThread->run([&]() -> Opened {
    // Declared outside the try, so the handles are freed after the catch blocks have run, and
    // still on the call thread.
    PendingHandles pending;
    support::OwnedFd socket;
    try {
      SQLRETURN rc = loggedCall(logger, OdbcRoutine::SQLAllocHandle, [&] {
        return calls::allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &pending.env);
      });
      if (!sqlSucceeded(rc)) {
        // The handle written on failure is only good for reading its diagnostics.
        const OdbcHandle diag{OdbcHandleKind::Env, pending.env};
        // Cleared after diag took its copy, so that PendingHandles does not free a handle that was
        // never validly allocated.
        pending.env = SQL_NULL_HENV;
        throwOdbcError(OdbcRoutine::SQLAllocEnvHandle, rc, diag);
      }
      const OdbcHandle envDiag{OdbcHandleKind::Env, pending.env};
      // Must precede the connection handle: the driver manager refuses to allocate one on an
      // environment without a declared version. The version is an integer passed in the pointer
      // argument, hence the length 0.
      rc = loggedCall(logger, OdbcRoutine::SQLSetEnvAttr, [&] {
        return calls::setEnvAttr(pending.env, SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(calls::kOdbcVersion3), 0);
      });
      checkCall(rc, OdbcRoutine::SQLSetEnvAttr, envDiag);
      rc = loggedCall(logger, OdbcRoutine::SQLAllocHandle, [&] {
        return calls::allocHandle(SQL_HANDLE_DBC, pending.env, &pending.dbc);
      });
      if (!sqlSucceeded(rc)) {
        // As with the environment, a failed allocation leaves nothing to free; its diagnostics are
        // on the parent handle, envDiag.
        pending.dbc = SQL_NULL_HDBC;
        throwOdbcError(OdbcRoutine::SQLAllocHandle, rc, envDiag);
      }
      // A view may be unterminated and is read-only, while SQLDriverConnect takes a mutable
      // buffer.
      std::string text(connectionString);
      std::optional<ConnectWindow> window;
      // Opened before the connect and asked after it, so that it spans the call that creates the
      // socket. Without server the socket stays empty and cutOff() returns false.
      if (server) window.emplace(server->host, server->port);
      rc = loggedCall(logger, OdbcRoutine::SQLDriverConnect, [&] {
        return calls::driverConnect(pending.dbc, reinterpret_cast<SQLCHAR*>(text.data()),
                                    static_cast<SQLSMALLINT>(text.size()));
      });
      checkCall(rc, OdbcRoutine::SQLDriverConnect, {OdbcHandleKind::Dbc, pending.dbc});
      if (window) socket = window->newSocket();
    } catch (const OdbcError& e) {
      // Nothing to hide, so the same exception goes on uncopied.
      if (secrets.empty()) throw;
      throw redacted(e, secrets);
    }
    Opened handles{pending.env, pending.dbc, std::move(socket)};
    // The handles now belong to the result; left set, they would be freed by PendingHandles on
    // return and the caller would get dead ones.
    pending.env = SQL_NULL_HENV;
    pending.dbc = SQL_NULL_HDBC;
    return handles;
  });
  // std::make_unique cannot reach the private constructor. The thread that opened the handles
  // moves in with them, so later calls run on it too.
  return std::unique_ptr<OdbcConnection>(
      new OdbcConnection(opened.env, opened.dbc, std::move(opened.socket), std::move(callThread)));
}

OdbcConnection::~OdbcConnection() {
  try {
    // After an explicit disconnect() the cell answers AlreadyClosed and no driver call is made.
    disconnect(nullptr);
  } catch (...) {  // nothing left to report to; the handles are released where possible
  }
}

std::unique_ptr<OdbcQuery> OdbcConnection::query(std::string_view sql, const OdbcLogger& logger,
                                                 std::shared_ptr<OdbcCancel> cancel,
                                                 FurtherResults further,
                                                 std::optional<Execution> execution) {
  // Claims the connection before a statement is built, so a second caller fails here without
  // touching the driver. On success the cell is still QueryActive when query() returns; the
  // statement received cell_ to end that later.
  const ConnectionHandles handles = cell_.beginQuery();
  auto statement = std::make_unique<OdbcQuery>(OdbcQuery::Token{}, cell_, *calls_, handles.dbc,
                                               logger, std::move(cancel), dates_,
                                               execution.value_or(execution_), further, doubles_);
  calls_->run([&] { statement->start(sql); });
  return statement;
}

void OdbcConnection::prepare(std::string_view sql, const OdbcLogger& logger) {
  const ConnectionHandles handles = cell_.beginQuery();
  // Declared outside the lambda, so the connection turns Ready only after the statement handle is
  // freed, on success and on a throw alike.
  struct EndQuery {
    ConnectionCell& cell;
    ~EndQuery() { cell.endQuery(); }
  } endQuery{cell_};
  calls_->run([&] {
    SQLHANDLE stmt = SQL_NULL_HSTMT;
    checkCall(loggedCall(logger, OdbcRoutine::SQLAllocStmtHandle,
                         [&] { return calls::allocHandle(SQL_HANDLE_STMT, handles.dbc, &stmt); }),
              OdbcRoutine::SQLAllocStmtHandle, {OdbcHandleKind::Dbc, handles.dbc});
    // Set up only after the allocation was checked, so a failed one frees nothing. If SQLPrepare
    // fails, its diagnostics are read first and unwinding frees the handle afterwards.
    struct FreeStatement {
      SQLHANDLE stmt;
      ~FreeStatement() { calls::freeHandle(SQL_HANDLE_STMT, stmt); }
    } freeStatement{stmt};
    std::string text(sql);  // the driver manager wants a mutable, terminated buffer
    checkCall(loggedCall(logger, OdbcRoutine::SQLPrepare,
                         [&] {
                           return calls::prepare(stmt, reinterpret_cast<SQLCHAR*>(text.data()),
                                                 static_cast<SQLINTEGER>(text.size()));
                         }),
              OdbcRoutine::SQLPrepare, {OdbcHandleKind::Stmt, stmt});
  });
}

void OdbcConnection::execute(std::string_view sql, const OdbcLogger& logger,
                             std::shared_ptr<OdbcCancel> cancel,
                             std::optional<Execution> execution) {
  auto statement = query(sql, logger, std::move(cancel), FurtherResults::Take, execution);
  // Drops each batch as it comes; reading to the end also brings out errors raised after the first
  // rows.
  while (statement->next()) {
  }
  // The throw copies the error, which therefore outlives the statement destroyed during unwinding.
  if (statement->failedAfterRows()) throw *statement->failedAfterRows();
}

void OdbcConnection::disconnect(const OdbcLogger& logger) {
  // A plain variable, not a structured binding: the lambdas below capture it.
  const auto marked = cell_.markDisconnected();
  const auto& handles = marked.second;
  switch (marked.first) {
    case ConnectionCell::CloseStep::AlreadyClosed:
      return;
    case ConnectionCell::CloseStep::InUse:
      // Thrown before ReleaseSocket exists, so the running statement's connection keeps its socket
      // and can still be cut off.
      throw OdbcError(ConnectionInUse{});
    case ConnectionCell::CloseStep::CloseHandles:
      break;
  }
  // Closes the duplicate socket after the driver calls, also when one throws. The mutex is taken
  // only then, so cutOff() can still break a SQLDisconnect that hangs.
  struct ReleaseSocket {
    OdbcConnection& connection;
    ~ReleaseSocket() {
      std::lock_guard<std::mutex> lock(connection.socketMutex_);
      connection.socket_.reset();
    }
  } releaseSocket{*this};
  // ODBC demands this order: disconnect, then free the connection handle, then its environment.
  calls_->run([&] {
    const OdbcHandle dbc{OdbcHandleKind::Dbc, handles.dbc};
    checkCall(loggedCall(logger, OdbcRoutine::SQLDisconnect,
                         [&] { return calls::disconnect(handles.dbc); }),
              OdbcRoutine::SQLDisconnect, dbc);
    checkCall(loggedCall(logger, OdbcRoutine::SQLFreeDBCHandle,
                         [&] { return calls::freeHandle(SQL_HANDLE_DBC, handles.dbc); }),
              OdbcRoutine::SQLFreeDBCHandle, dbc);
    checkCall(loggedCall(logger, OdbcRoutine::SQLFreeEnvHandle,
                         [&] { return calls::freeHandle(SQL_HANDLE_ENV, handles.env); }),
              OdbcRoutine::SQLFreeEnvHandle, {OdbcHandleKind::Env, handles.env});
  });
}

// Runs on the caller's thread, since the call thread may be the one waiting. shutdown() acts on
// the socket itself, not on one descriptor, so using the duplicate also ends the driver's own. The
// lock keeps disconnect() from closing the descriptor between the test and the call.
bool OdbcConnection::cutOff() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_ && ::shutdown(socket_.get(), SHUT_RDWR) == 0;
}

}  // namespace lumra::odbc
