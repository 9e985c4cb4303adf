#pragma once
// The road each statement takes through an ODBC session (OdbcSession.hpp), by what the dialect's
// rules read in its text (StatementTraits and OdbcSessionRules, OdbcSessionRules.hpp), and why.
// A road is taken only where the rules call for it: with none, every text is sent whole with
// SQLExecDirect. The MySQL session's rules (Sql/MySql/MySqlSessionRules.hpp) call for them all,
// around the faults of the MariaDB ODBC driver; which statements have which trait is
// Sql/MySql/MySqlStatementTraits.hpp.
//
// 1. A text the rules read as several statements (statementsOf: a DELIMITER section sent whole)
//    runs one statement at a time (StatementPieces.hpp), each by the roads below: the driver's
//    session runs one statement per text. A statement the rules refuse (refusal) is sent by none
//    of them: it fails unsent (Unsent::Refused). Any other is given to the driver as the rules'
//    driverText has it, where the driver would refuse or change it as written, and its traits are
//    read from that text; while the session's cap is its own, a statement the cap need not bound
//    goes as the rules' uncappedText has it (4).
// 2. A statement whose rows the driver would leave unread on its connection, where they garble
//    whatever it reads next (dropsRows: OPTIMIZE, HELP, VALUES...), goes by the rules' road for its
//    rows (rowsRoadOf, Sql/MySql/MySqlRowsRoad.hpp): a text that runs it and hands its rows over
//    with the session kept, sent on the session (afterRows follows once the rows are done with)
//    or, for a statement that holds nothing of the session's, on a driver connection of its own
//    (sideAttributes), which prepares every statement. The road's failure (roadFailure) is the
//    statement's own, or leaves it unrun because the server runs it no such way (Refused: its end
//    Unsent::RowsUnreadable), or has the statement sent itself (Unread: the server could not read
//    the road, and the statement's own text may say why).
// 3. Such a statement without a road is sent itself, as in 4. When the driver then shows no
//    columns for it, its rows are left on the connection: the session closes that driver
//    connection, opens another in its place (set up again, its cap unknown, nothing left on it)
//    and fails the statement, its end sessionReplaced, so that no later statement runs elsewhere
//    than the user set up unawares.
// 4. Any other statement goes on the session's driver connection with the session's execution
//    (prepareStatements: SQLPrepare then SQLExecute; else SQLExecDirect, which the MariaDB driver
//    sends as one exchange, a round trip as the server's own client costs), except that it is
//    prepared and then executed, two exchanges:
//    - when it holds a parameter marker (holdsParameterMarker), so that the driver refuses it for
//      its parameters, which it does not when it sends both steps at once; the failure is then the
//      server's refusal of the statement as plain text where the rules give one
//      (plainTextRefusal), since the server's client sends it so;
//    - when the statement before it on the connection may have left rows there (LeftOnConnection,
//      below: the session's one mode).
//    Its results are first capped to the caller's row limit where the driver reads results whole
//    (capRows: the cap again after a statement that may set it itself, setsRowCap), and its
//    further results are asked for only up to the closing status where the driver cannot walk
//    past it (furtherResultsUntilStatus). A failure whose own error the one exchange buried in the
//    server's diagnostics (failureBuried) is put back by a prepare of the text alone.
// 5. The session's own statements (the cap, the status probe, a road's afterRows) go with the
//    session's execution, or prepared and then executed where the connection may hold rows left.
// Threads: pure.
#include <cstdint>
#include <optional>

#include "Odbc/OdbcQuery.hpp"
#include "Sql/OdbcDriver/OdbcSessionRules.hpp"

namespace lumra::sql {

// What the statement sent last on a driver connection may have left there, which decides how the
// next one goes (4 and 5 above). Every statement the session starts sets it (leftBy), and a new
// driver connection starts with Nothing.
enum class LeftOnConnection : std::uint8_t {
  Nothing,
  // The statement went as plain text, of which the driver reads only the server's first answer
  // (StatementTraits::sentAsText): rows the dialect did not foresee may still be there. A separate
  // prepare of the next statement finds them and fails, where one exchange of both steps would
  // crash the driver.
  PerhapsRows,
};

// What a statement with traits leaves on its connection.
LeftOnConnection leftBy(const StatementTraits& traits) noexcept;

// How a statement with traits goes on a connection that the statement before left as left:
// Prepared (prepared and then executed), or nullopt for the session's execution. The session's own
// statements have the traits of none (StatementTraits{}).
std::optional<odbc::Execution> executionOf(const StatementTraits& traits,
                                           LeftOnConnection left) noexcept;

}  // namespace lumra::sql
