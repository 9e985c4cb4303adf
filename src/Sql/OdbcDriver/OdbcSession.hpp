#pragma once
// One open ODBC connection as the MySQL and SQL Server drivers use it: statements as cancellable
// row streams, a run-for-success probe, and close. ODBC failures of statements and streams come
// back as failure values holding odbcErrorMessage's text (or the rules' clearer one); connect
// failures are exceptions. Every binding call event goes to the log function as a RawLogEvent
// stamped with the time the wrapped operation (connect, statement start, one fetch, close...)
// began.
//
// The dialect's rules (OdbcSessionRules.hpp) say which failures lose the session: a lost session
// sends nothing more to the driver (statements fail with "Connection lost", the probe with it)
// until it is closed. Each statement, and each of a text the rules read as several, goes by the
// road StatementRoads.hpp states for it, which the rules and the session's one mode (what the
// statement before left on the driver connection) choose.
// Every statement reports what the database did with it (sql::StatementEnd): whether it ran to its
// end (its rows and the further results of its batch all handed over, or, for a driver that reads
// results whole, its result come), the result sets left out, an error after its rows, and whether
// the session went while the server had it (outcomeUnknown). The session words none of it.
//
// Threads: one statement runs at a time (a second one fails with "Connection in use"); a
// statement's cancel action, and cutOff(), may run on any thread, any number of times, before,
// during or after its result. The session must outlive its streams (they hold it by shared
// ownership).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Entity/Types/DbType.hpp"
#include "Logging/LogEvent.hpp"
#include "Odbc/OdbcType.hpp"
#include "Sql/Core/RowStream.hpp"
#include "Sql/OdbcDriver/OdbcSessionRules.hpp"
#include "Sql/OdbcDriver/StatementPieces.hpp"
#include "Sql/OdbcDriver/StatementRoads.hpp"
#include "Support/Error.hpp"

namespace lumra::support {
class WorkerSet;
}  // namespace lumra::support

namespace lumra::odbc {
class OdbcCancel;
class OdbcConnection;
struct OdbcServer;
}  // namespace lumra::odbc

namespace lumra::sql {

// The connect failure of an ODBC connection; what() is the user's message alone.
class OdbcConnectionError : public support::Error {
 public:
  explicit OdbcConnectionError(const std::string& message)
      : support::Error(support::ErrorKind::External, message) {}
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

  // From now on the session follows rules. Requires: no statement runs.
  void follow(OdbcSessionRules rules);
  // Whether the rules cap results (OdbcSessionRules::capRows).
  bool boundsRows() const noexcept { return static_cast<bool>(rules_.capRows); }

  // Returns at once; nothing reaches the database until the result runs. A cancel before the
  // result starts gives a result without columns or rows and no call to the driver, and so does
  // one that comes before the driver is asked to run the text (while it is prepared), its end
  // Unsent::Canceled; a later one asks the driver to cancel. A stream closed before its end drops
  // the rest of the result, so the connection takes the next statement. With rowLimit (and
  // boundsRows()), the session's results are capped at rowLimit rows before the statement runs,
  // unless they are already, and again after a statement that may have set the cap itself; the cap
  // statement's failure loses the session and fails the statement.
  QueryStart query(const std::string& sql, std::optional<std::int64_t> rowLimit = std::nullopt);

  // Runs sql and discards its rows; the failure message, or nullopt on success.
  std::optional<std::string> execute(const std::string& sql);

  // Runs the status probe sql: whether the session answers, which it does when sql succeeds or
  // fails in a way the rules read as an answer (OdbcSessionRules::answers). False at once for a
  // lost session.
  bool answersProbe(const std::string& sql);

  // Runs setUp on the session now and again each time the session opens a new driver connection,
  // before any other statement: for what a dialect learns of the connection it talks to (the
  // MySQL driver's cancel names the connection's id). Requires: no statement runs.
  void setUpEachConnection(std::function<void(OdbcSession&)> setUp);

  // From now on, statements started later are cancelled by running cancelSql on a connection of
  // its own, made with this session's connection string followed by extraAttributes (";"-led;
  // they should bound the side connection's waits), instead of by the driver's SQLCancel. The
  // side connection's failure is logged like any call and otherwise dropped. cutKills, which may
  // be null (then none is made), takes the kills of statements cut off (cutOff()); its owner
  // stops and joins them, and it must outlive the session.
  void cancelThroughSideConnection(std::string extraAttributes, std::string cancelSql,
                                   support::WorkerSet* cutKills);

  // From now on, statements read DATE and TIMESTAMP columns as the server's own text of each
  // value (odbc::DateColumns::ServerText), made into their values by dateOfServerText
  // (Sql/OdbcDriver/OdbcDateText.hpp); the columns stay date columns. Requires: no statement
  // runs.
  void readDatesAsServerText();

  // Cuts the connection off (OdbcConnection::cutOff); a statement waiting on the server fails
  // at once. From then on the session counts as lost, also when the driver's socket was not
  // known and nothing could be shut down. A statement that was running is cancelled on the
  // server through the side connection (cancelThroughSideConnection) once it answers again
  // (CutStatementKill.hpp), on a thread of the kills' worker set.
  void cutOff();
  // Cut off, or lost by a failure the rules name (OdbcSessionRules::endsSession).
  bool isLost() const noexcept { return cutOff_ || lost_; }
  // Whether the last failure of a statement on the session was one the rules read as an answer
  // (OdbcSessionRules::answers). Any thread.
  bool lastFailureAnswered() const noexcept { return lastFailureAnswered_; }
  // Throws odbc::OdbcError unchanged (ConnectionInUse while a stream is open).
  void close();

 private:
  struct CancelState;
  struct Running;
  struct ResultParts;
  struct TextStart;
  // A cancel that came before the driver was asked to run the text: nothing of it ran.
  struct NotRun {};
  // A statement started on a driver connection, the driver's failure, or none sent.
  using Started = std::variant<std::shared_ptr<Running>, odbc::OdbcError, NotRun>;

  OdbcSession(logging::LogFn log, std::shared_ptr<odbc::OdbcConnection> conn,
              std::string connectionString, std::vector<std::string> secrets,
              std::shared_ptr<const odbc::OdbcServer> server);

  // One statement of a query's text, by the road its traits call for; what its start found of
  // the text as a whole (a cancel that kept it unsent, a road refused, a session replaced or lost
  // while the server had it) goes into facts.
  Outcome<StartedStatement> startStatement(const std::string& sql,
                                           const std::shared_ptr<odbc::OdbcCancel>& cancel,
                                           StatementEnd& facts);
  // A statement whose rows the driver drops, on the rules' road for them; nullopt where the road's
  // failure leaves the statement to be sent itself.
  std::optional<Outcome<StartedStatement>> startOnRoad(
      RowsRoad& road, const StatementTraits& traits,
      const std::shared_ptr<odbc::OdbcCancel>& cancel, StatementEnd& facts);
  // A statement whose rows the driver drops, sent itself: a result without columns replaces the
  // driver connection and fails the statement (StatementRoads.hpp, 3).
  Outcome<StartedStatement> startDroppingRows(const std::string& sql, const StatementTraits& traits,
                                              const std::shared_ptr<odbc::OdbcCancel>& cancel,
                                              StatementEnd& facts);
  // The text sql is sent as: without the session's cap where the rules have a text for that and the
  // cap in force is the session's own (OdbcSessionRules::uncappedText).
  std::string sentText(const std::string& sql) const;
  // Sends text on conn.
  Started start(std::shared_ptr<odbc::OdbcConnection> conn, const std::string& text,
                const StatementTraits& traits, const std::shared_ptr<odbc::OdbcCancel>& cancel);
  // Sends text on a driver connection of its own: the session's settings and attributes.
  Started startOnSide(const std::string& text, const std::string& attributes,
                      const StatementTraits& traits,
                      const std::shared_ptr<odbc::OdbcCancel>& cancel);
  // After text failed on conn, sent in one exchange: prepares it alone again when the server's
  // diagnostics show its failure buried (OdbcSessionRules::failureBuried).
  void restoreDiagnostics(odbc::OdbcConnection& conn, const std::string& text);
  // After text, which holds a parameter marker, failed on conn: the refusal of the text the rules
  // give for it (OdbcSessionRules::plainTextRefusal), prepared there; nullopt where there is none.
  std::optional<odbc::OdbcError> refusedAsPlainText(odbc::OdbcConnection& conn,
                                                    const std::string& text,
                                                    const odbc::OdbcError& failure);
  // The started statement's result; ownResultSets of its further result sets are not the
  // statement's own, and afterRows (unless empty) runs once its rows are done with.
  StartedStatement resultOf(std::shared_ptr<Running> running, const StatementTraits& traits,
                            std::size_t ownResultSets, std::string afterRows = {});
  // The failure of a start that failed, its facts in facts; nullopt for one that started or was
  // not run.
  std::optional<Failure> failureOf(Started& started, const StatementTraits& traits,
                                   StatementEnd& facts);

  // The cancel signal of a new statement.
  std::shared_ptr<odbc::OdbcCancel> newCancelSignal() const;
  std::shared_ptr<odbc::OdbcConnection> connection() const;
  // Gives a driver connection the session's settings (how it reads dates and sends texts), so
  // that the one opened in place of another reads and runs statements as the first did.
  void configure(odbc::OdbcConnection& conn) const noexcept;
  // The failure's message, the session lost when the rules say the failure ends it; traits are
  // those of the statement that failed.
  Failure failureOf(const odbc::OdbcError& error, const StatementTraits& traits = {});
  // Caps the session's results at rowLimit unless they are; the failure that lost the session.
  std::optional<Failure> capRowsAt(std::int64_t rowLimit);
  // Caps the session's results again after a statement that may have set the cap.
  void recapRows();
  // Replaces the driver connection after a statement whose rows it dropped. A new connection that
  // cannot be opened loses the session.
  void reopenAfterDroppedRows();

  logging::LogFn log_;
  const std::string connectionString_;
  const std::vector<std::string> secrets_;
  const std::shared_ptr<const odbc::OdbcServer> server_;  // null: the socket is not looked for
  std::atomic<bool> cutOff_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> lastFailureAnswered_{false};
  // The session's mode: what the last statement started may have left on its driver connection,
  // which decides how the next statement goes (StatementRoads.hpp). On the statements' thread.
  std::atomic<LeftOnConnection> left_{LeftOnConnection::Nothing};
  // Written by follow() and setUpEachConnection() only, before any statement.
  OdbcSessionRules rules_;
  odbc::DateColumns dates_ = odbc::DateColumns::Records;
  std::function<void(OdbcSession&)> setUp_;
  // The cap the session's results have (0: none known), on the thread that runs the statements.
  std::atomic<std::int64_t> cappedAt_{0};
  // A statement of the user's may have set the cap since the driver connection opened, on the
  // thread that runs the statements.
  std::atomic<bool> userSetRowCap_{false};
  mutable std::mutex connMutex_;
  // Guarded by connMutex_: the driver connection; a statement holds the one it started on.
  std::shared_ptr<odbc::OdbcConnection> conn_;
  mutable std::mutex cancelMutex_;
  // Guarded by cancelMutex_: how statements are cancelled on the server (none: SQLCancel), and
  // where the kills of statements cut off run (null: nowhere).
  std::optional<std::pair<std::string, std::string>> sideCancel_;  // (connection string, SQL)
  support::WorkerSet* cutKills_ = nullptr;
};

}  // namespace lumra::sql
