#pragma once
// An open ODBC connection through the driver manager: statements run on it one at a time.
//
// Every operation takes the logger that receives its call events (OdbcEvent.hpp) and keeps it
// no longer than the operation (a statement keeps its own until it is released).
// Threads: any thread may call any member; a second statement while one runs, or a close while
// one runs, fails at once with ConnectionInUse instead of waiting. Whichever thread calls, the
// driver calls on the connection's handles are all made by one thread of the connection's own
// (OdbcCallThread.hpp), from connect to disconnect, except the SQLCancel of a cancel request.
// Cancel a running statement through its OdbcCancel (passed to query(), or
// OdbcQuery::cancelSignal()).
//
//   auto conn = OdbcConnection::connect(connectionString, logger, {password});
//   auto cancel = std::make_shared<OdbcCancel>();      // hand to the thread that may cancel
//   auto query = conn->query("SELECT ...", logger, cancel);
//   for (const ColDescr& c : query->columns()) { ... }
//   while (auto batch = query->next()) { for (const OdbcRow& row : *batch) { ... } }
//   query.reset();                                     // the connection is Ready again
//   conn->disconnect(logger);
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Odbc/OdbcCallThread.hpp"
#include "Odbc/OdbcCancel.hpp"
#include "Odbc/OdbcConnectionCell.hpp"
#include "Odbc/OdbcEvent.hpp"
#include "Odbc/OdbcQuery.hpp"
#include "Support/OwnedFd.hpp"

namespace lumra::odbc {

// The longest connection string SQLDriverConnect's 16-bit length can carry.
inline constexpr std::size_t kMaxConnectionStringBytes = 32767;

// The server a connection reaches over TCP, as the connection string names it.
struct OdbcServer {
  std::string host;
  std::uint16_t port = 0;
};

class OdbcConnection {
 public:
  // Opens a connection with SQLDriverConnect (never prompting): allocates an environment, asks
  // for ODBC 3 behaviour, allocates a connection handle and connects, logging the Call and
  // Return of each step. connectionString is UTF-8. Every text in secrets (the password) is
  // replaced by "<hidden>" in the diagnostic messages of a failure, in case a driver echoes it.
  // Throws OdbcError: the failed step's error with its diagnostics (SQLAllocEnvHandle,
  // SQLSetEnvAttr, SQLAllocHandle or SQLDriverConnect), or, before any call, a SQLDriverConnect
  // error with SQLSTATE HY090 for a string longer than kMaxConnectionStringBytes or holding a
  // NUL. Handles allocated before a failure are freed.
  // With server, the driver's socket to it is found (OdbcSocket.hpp), so that cutOff() can shut
  // it down; connects to that server then wait for each other.
  static std::unique_ptr<OdbcConnection> connect(std::string_view connectionString,
                                                 const OdbcLogger& logger,
                                                 const std::vector<std::string>& secrets = {},
                                                 const std::optional<OdbcServer>& server = {});

  // Closes the connection if no statement is running (errors then only logged nowhere).
  // Requires: no OdbcQuery of this connection is alive.
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // Starts a statement: allocates its handle, executes sql (UTF-8) as executeAs() says
  // (SQLExecDirect unless told otherwise) and describes and binds its result columns; further
  // says how far its further results are asked for (FurtherResults). A cancel already requested
  // skips the execution and gives a statement without rows. Throws OdbcError: ConnectionInUse
  // while another statement runs, ConnectionLost once closed, or the failed call's error (the
  // connection is then Ready).
  // execution, when given, instead of executeAs()'s for this statement alone.
  std::unique_ptr<OdbcQuery> query(std::string_view sql, const OdbcLogger& logger,
                                   std::shared_ptr<OdbcCancel> cancel = nullptr,
                                   FurtherResults further = FurtherResults::Take,
                                   std::optional<Execution> execution = std::nullopt);

  // From now on, the statements started execute their texts as execution says.
  // Requires: no statement runs; called from the thread that starts them.
  void executeAs(Execution execution) noexcept { execution_ = execution; }

  // From now on, the statements started read DATE and TIMESTAMP columns as dates says.
  // Requires: no statement runs; called from the thread that starts them.
  void readDates(DateColumns dates) noexcept { dates_ = dates; }
  // From now on, the statements started read DOUBLE and FLOAT columns as doubles says.
  // Requires: no statement runs; called from the thread that starts them.
  void readDoubles(DoubleColumns doubles) noexcept { doubles_ = doubles; }

  // Prepares sql (SQLPrepare) on a statement handle of its own, freed at once, and runs nothing:
  // a driver that prepares on the server has the server read the text, and refuse it, as it
  // would to run it. Throws OdbcError like query().
  void prepare(std::string_view sql, const OdbcLogger& logger);

  // Runs a statement and discards its rows. Throws like query() and OdbcQuery::next(), and
  // OdbcQuery::failedAfterRows() once the rows have ended.
  void execute(std::string_view sql, const OdbcLogger& logger,
               std::shared_ptr<OdbcCancel> cancel = nullptr,
               std::optional<Execution> execution = std::nullopt);

  // Disconnects and frees the handles, logging each step. The connection counts as closed from
  // the start, even when a step fails. Closing again does nothing. Throws OdbcError:
  // ConnectionInUse while a statement runs (nothing is done then), or the failed step's error
  // (SQLDisconnect, SQLFreeDBCHandle, SQLFreeEnvHandle).
  void disconnect(const OdbcLogger& logger);

  ConnectionState state() const noexcept { return cell_.state(); }

  // Shuts the driver's socket down, so that a call waiting on the server fails at once (and so
  // do later ones); false when the socket is not known (or the connection is closed). Any thread,
  // also while a statement runs.
  bool cutOff();

 private:
  OdbcConnection(void* env, void* dbc, support::OwnedFd socket,
                 std::unique_ptr<OdbcCallThread> calls)
      : calls_(std::move(calls)), cell_(env, dbc), socket_(std::move(socket)) {}

  // Makes every driver call on the connection's handles (OdbcCallThread.hpp); its statements
  // borrow it. First, so that it is joined only once everything else is gone.
  std::unique_ptr<OdbcCallThread> calls_;
  ConnectionCell cell_;
  DateColumns dates_ = DateColumns::Records;
  DoubleColumns doubles_ = DoubleColumns::Values;
  Execution execution_ = Execution::Direct;
  std::mutex socketMutex_;
  // Guarded by socketMutex_: a duplicate of the driver's socket, closed when the connection is
  // (the server sees the connection end only once every descriptor of its socket is closed).
  support::OwnedFd socket_;
};

}  // namespace lumra::odbc
