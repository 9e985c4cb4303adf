#pragma once
// What a dialect knows of how its ODBC driver treats statements, for the session (OdbcSession.hpp)
// to act on: how texts reach the driver, which texts the driver mishandles and how (with the roads
// around it), which failures leave the driver's session unusable, clearer words for the driver's
// unclear refusals, and how the server bounds a result for a driver that reads results whole.
// Which road each statement then takes, and why: StatementRoads.hpp.
// Threads: plain values; the functions are pure and may run on any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Odbc/OdbcError.hpp"
#include "Sql/Core/CellValue.hpp"

namespace lumra::sql {

// What a dialect reads in one statement's text.
struct StatementTraits {
  // The driver runs the statement but does not hand over the rows the server returns for it, and
  // leaves them unread on the connection, where they garble whatever the driver reads next: once
  // such a statement has succeeded, its session is never used again.
  bool dropsRows = false;
  // The driver is asked for the text's results after its first only up to its closing status
  // (odbc::FurtherResults::UntilStatus).
  bool furtherResultsUntilStatus = false;
  // The statement may set the session's cap on a result's rows itself.
  bool setsRowCap = false;
  // The server runs the statement only as plain text, and the driver prepares it all the same, so
  // that the server's refusal is the driver's doing.
  bool preparedAgainstTheServer = false;
  // The text holds a parameter marker ("?"), which the driver counts: it is prepared and then
  // executed whatever the session's execution (OdbcSessionRules::prepareStatements), so that the
  // driver refuses it for its parameters, which it does not when it sends both steps at once.
  bool holdsParameterMarker = false;
  // The driver sends the text as plain text and reads only the server's first answer, so that rows
  // the dialect did not foresee would be left on the connection: the statement after it is
  // prepared and then executed (LeftOnConnection::PerhapsRows, StatementRoads.hpp).
  bool sentAsText = false;
  friend bool operator==(const StatementTraits&, const StatementTraits&) = default;
};

// A road by which the rows of a statement that the driver drops (StatementTraits::dropsRows) are
// read with the session kept: a text that runs the statement itself and hands its rows over, sent
// on the session, or, for a statement that holds no state of the session's, on a driver connection
// of its own.
struct RowsRoad {
  std::string text;
  // Appended to the session's connection string for the connection of its own; none: on the
  // session.
  std::optional<std::string> sideAttributes;
  // The result sets after the statement's that are the road's own, not the statement's.
  std::size_t ownResultSets = 0;
  // Sent on the session once the road's rows are done with, where the road leaves the session
  // otherwise than the statement alone would (empty: nothing); what it changes is that alone, and
  // its failure is dropped.
  std::string afterRows;
};

// What a failure of a road's text tells.
enum class RoadFailure : std::uint8_t {
  OfTheStatement,  // the statement ran there and failed: its own failure
  Refused,         // the server would not run the statement that way: nothing ran
  Unread,          // the server could not read the road's text: nothing ran, and the statement's
                   // own text may say why
};

// Every member may be left empty: then the session sends texts with SQLExecDirect, reads nothing
// into them, keeps its session after any failure, words every failure with odbcErrorMessage, does
// not bound results, sends every text whole, has no road for dropped rows and keeps a parameter
// marker's failure as it is.
struct OdbcSessionRules {
  // SQLPrepare and SQLExecute rather than SQLExecDirect (odbc::Execution).
  bool prepareStatements = false;
  // DOUBLE and FLOAT columns are read from the driver's text of their values
  // (odbc::DoubleColumns::DriverText), for a driver whose text is the server's own, written with
  // the decimals a result column declares, where its double is not rounded to them.
  bool doublesAsDriverText = false;
  // For a driver that sends SQLExecDirect's prepare and execute in one exchange, whose failed
  // execute of a text that did not prepare buries the text's own failure in the server's
  // diagnostics: the statement that reads the diagnostics without changing them, and whether its
  // rows show a failure so buried. After a failed statement whose diagnostics show it, the session
  // prepares the text alone again, which fails again and this time leaves its own failure there.
  std::string diagnosticsSql;
  std::function<bool(const std::vector<std::vector<SqlValue>>& diagnostics)> failureBuried;
  std::function<StatementTraits(std::string_view sql)> traitsOf;
  // A statement the session does not send, and why: its failure's message, its end
  // Unsent::Refused. nullopt: sent.
  std::function<std::optional<std::string>(std::string_view sql)> refusal;
  // The text the driver is given for a statement in place of sql, where given sql as written the
  // driver would refuse it or send the server a copy of its own (nullopt: sql itself); the server
  // runs the statement as written. Its traits (traitsOf) are read from that text.
  std::function<std::optional<std::string>(std::string_view sql)> driverText;
  // For a statement whose rows the session's cap (capRows) need not bound but whose result the cap
  // would change: the text that runs it without the cap (nullopt: as it is). Used while the cap
  // in force is the session's own: no statement of the user's has set it since the session's
  // driver connection opened.
  std::function<std::optional<std::string>(std::string_view sql)> uncappedText;
  // True for a failure after which the driver's session no longer matches the server's, so that
  // it must not be used again (not even for a check): the session then counts as lost.
  std::function<bool(const odbc::OdbcErrorValue&)> endsSession;
  // True for a failure by which the server shows that the session answers and takes statements,
  // although it refused this one for want of something the statement needed (a prepared
  // statement): a status probe that fails so still finds the session good.
  std::function<bool(const odbc::OdbcErrorValue&)> answers;
  // The user's message for a failure the driver words unclearly, given the traits of the
  // statement that failed (none for the session's own); nullopt keeps odbcErrorMessage's.
  std::function<std::optional<std::string>(const odbc::OdbcErrorValue&, const StatementTraits&)>
      explain;
  // The driver reads a result set whole before it hands over its first row, so that the server has
  // sent the statement's last row (and, but for the batch's further results, its end) once the
  // result has come.
  bool wholeResults = false;
  // The statement that caps the session's results at rowLimit rows and keeps a smaller cap the
  // session already has (rowLimit > 0), for a driver that reads a whole result before handing out
  // its first row. Empty when the driver's rows stream.
  std::function<std::string(std::int64_t rowLimit)> capRows;
  // The road for a statement whose rows the driver drops; nullopt: none (the statement is sent
  // itself, and the session replaced after it).
  std::function<std::optional<RowsRoad>(std::string_view sql)> rowsRoadOf;
  std::function<RoadFailure(const odbc::OdbcErrorValue&)> roadFailure;
  // The statements the server would run for a text sent whole, when it holds more than one (a
  // client sends a DELIMITER section so): the session runs them one at a time
  // (StatementPieces.hpp), since the driver's session runs one statement per text. Views of sql;
  // one, or none, for a text that is one statement.
  std::function<std::vector<std::string_view>(std::string_view sql)> statementsOf;
  // For a statement that holds a parameter marker (StatementTraits::holdsParameterMarker) and
  // failed so (the server's refusal of its prepare, or the driver's of its parameters), where the
  // server refuses it otherwise as plain text, which the driver never sends it as: a text the
  // server refuses to prepare in the words it would refuse the statement with as plain text
  // (nullopt: the failure stands). The session prepares it, running nothing, and a refusal the
  // rules read as one of a text the server cannot parse (roadFailure: Unread) is the statement's.
  std::function<std::optional<std::string>(std::string_view sql, const odbc::OdbcErrorValue&)>
      plainTextRefusal;
};

}  // namespace lumra::sql
