#pragma once
// One open ODBC connection as the MySQL and SQL Server drivers use it: statements as cancellable
// row streams, a run-for-success probe, and close. ODBC failures of statements and streams come
// back as failure values holding odbcErrorMessage's text; connect failures are exceptions.
// Every binding call event goes to the log function as a RawLogEvent stamped with the time the
// wrapped operation (connect, statement start, one fetch, close...) began.
//
// Threads: one statement runs at a time (a second one fails with "Connection in use"); a
// statement's cancel action, and cutOff(), may run on any thread, any number of times, before,
// during or after its result. The session must outlive its streams (they hold it by shared
// ownership).
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Entity/Types/DbType.hpp"
#include "Logging/LogEvent.hpp"
#include "Sql/Core/RowStream.hpp"
#include "Support/Error.hpp"

namespace lumra::odbc {
class OdbcCancel;
class OdbcConnection;
}  // namespace lumra::odbc

namespace lumra::sql {

// The connect failure of an ODBC connection; what() is the user's message alone.
class OdbcConnectionError : public support::Error {
 public:
  explicit OdbcConnectionError(const std::string& message)
      : support::Error(support::ErrorKind::External, message) {}
};

inline constexpr std::string_view kQueryCanceledMessage = "query was canceled";

// The notice of a statement that shows only the first of the result sets its batch gave (a CALL
// whose procedure selects more than once, a SQL Server batch of several selects), given the number
// left out: "This statement returned 3 result sets; only the first is shown."
// Requires: leftOut > 0.
std::string furtherResultSetsNotice(std::size_t leftOut);

// Two statements that bound the rows of one result on the server, for a driver that reads the
// whole result before handing out its first row: `before` runs just ahead of the statement and
// `after` once the statement has been released. Neither one's failure is the statement's: a
// failed `before` leaves the result unbounded, a failed `after` leaves the bound in place.
struct ResultBound {
  std::string before;
  std::string after;
};

class OdbcSession : public std::enable_shared_from_this<OdbcSession> {
 public:
  // Builds the connection string (OdbcConnStrFor.hpp) and connects; sends no statement.
  // Throws OdbcConnStrError, or OdbcConnectionError with odbcErrorMessage of the failure.
  static std::shared_ptr<OdbcSession> connect(
      logging::LogFn log, const std::optional<std::string>& nickname, entity::DBType kind,
      const std::optional<std::string>& host, const std::optional<std::string>& port,
      const std::optional<std::string>& database, const std::optional<std::string>& user,
      const std::optional<std::string>& password);

  ~OdbcSession();

  // Returns at once; nothing reaches the database until the result runs. The result's notices
  // name the further result sets the statement left out (furtherResultSetsNotice). A cancel before
  // the result starts makes it fail with "query was canceled" without a call to the driver; a later
  // one asks the driver to cancel. A stream closed before its end drops the rest of the result,
  // so the connection takes the next statement. With a bound, its two statements run around
  // the statement when the result runs (none when a cancel came first).
  QueryStart query(const std::string& sql, std::optional<ResultBound> bound = std::nullopt);

  // Runs sql and discards its rows; the failure message, or nullopt on success.
  std::optional<std::string> execute(const std::string& sql);

  // From now on, statements started later are cancelled by running cancelSql on a connection of
  // its own, made with this session's connection string followed by extraAttributes (";"-led;
  // they should bound the side connection's waits), instead of by the driver's SQLCancel. The
  // side connection's failure is logged like any call and otherwise dropped.
  void cancelThroughSideConnection(std::string extraAttributes, std::string cancelSql);

  // From now on, statements read DATE and TIMESTAMP columns as the server's own text of each
  // value (odbc::DateColumns::ServerText), made into their values by dateOfServerText
  // (Sql/OdbcDriver/OdbcDateText.hpp); the columns stay date columns. Requires: no statement
  // runs.
  void readDatesAsServerText();

  // Cuts the connection off (OdbcConnection::cutOff); a statement waiting on the server fails
  // at once. From then on the session counts as broken (isCutOff()), also when the driver's socket
  // was not known and nothing could be shut down.
  void cutOff();
  bool isCutOff() const noexcept { return cutOff_; }

  // Throws odbc::OdbcError unchanged (ConnectionInUse while a stream is open).
  void close();

 private:
  OdbcSession(logging::LogFn log, std::unique_ptr<odbc::OdbcConnection> conn,
              std::string connectionString, std::vector<std::string> secrets);

  // The cancel signal of a new statement.
  std::shared_ptr<odbc::OdbcCancel> newCancelSignal() const;

  logging::LogFn log_;
  std::unique_ptr<odbc::OdbcConnection> conn_;
  const std::string connectionString_;
  const std::vector<std::string> secrets_;
  std::atomic<bool> cutOff_{false};
  mutable std::mutex cancelMutex_;
  // Guarded by cancelMutex_: how statements are cancelled on the server (none: SQLCancel).
  std::optional<std::pair<std::string, std::string>> sideCancel_;  // (connection string, SQL)
};

}  // namespace lumra::sql
