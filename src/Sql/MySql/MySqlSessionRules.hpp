#pragma once
// The MySQL driver's session rules (Sql/OdbcDriver/OdbcSessionRules.hpp) for the MariaDB ODBC
// driver: statements go with SQLExecDirect, which the driver sends as one exchange (prepare and
// execute together: a round trip each, as the server's client needs), and a failure the driver's
// execute buried under "Unknown prepared statement handler" (1243) is put back by a prepare of its
// own, so that SHOW WARNINGS reads the statement's own error afterwards; statement texts are read
// by mysqlStatementTraits (from the text mysqlDriverText gives the driver), a SET of another
// character set refused by mysqlCharsetRefusal, EXPLAIN, SHOW and ANALYZE run without the cap
// (mysqlUncappedText), the rows the driver drops read by mysqlRowsRoad's roads, and a text of
// several statements cut by mysqlStatementPieces; results are capped with mysqlCapRowsSql; DOUBLE
// and FLOAT columns are read from the driver's text, the server's own (a FLOAT(M,D)'s SUM reads
// -0.00 as the server's client prints it, not the unrounded -7.45e-09 of its double); and the
// driver's failures are read as below. Which road each kind of statement takes under these rules,
// and why: Sql/OdbcDriver/StatementRoads.hpp. Threads: pure.
#include <string_view>

#include "Sql/MySql/MySqlStatementTraits.hpp"
#include "Sql/OdbcDriver/OdbcSessionRules.hpp"

namespace lumra::sql {

// Appended to the server's refusal of a statement it cannot run as a prepared statement (error
// 1295: EXECUTE, EXECUTE IMMEDIATE), when the driver prepared it all the same; a PREPARE whose text
// the server refuses so keeps the server's word alone.
inline constexpr std::string_view kPreparedProtocolNote =
    " (the MariaDB ODBC driver sends this statement as a prepared statement, which the server "
    "cannot run; run the statement it names directly instead)";

// Appended to the driver's refusal of a statement that holds a parameter marker (SQLSTATE 07002,
// "COUNT field incorrect") where the server did not refuse the text in its place as below
// (plainTextRefusal): the driver sends no such statement, whose "?" the server would refuse.
inline constexpr std::string_view kParameterMarkerNote =
    " (the MariaDB ODBC driver reads the statement's ? as a parameter marker, and Lumra gives a "
    "statement no parameters, so the statement was not run; the server itself would refuse the ? "
    "as a syntax error)";

// Appended to the server's refusal of a statement the driver prepares when the server's prepared
// statements are all taken (error 1461): the session still answers (a status probe so refused
// finds it good), and statements the driver sends as plain text still run.
inline constexpr std::string_view kNoPreparedStatementNote =
    " (the server has no prepared statement left for this session: the MariaDB ODBC driver "
    "prepares every statement with rows on the server, SELECT, SHOW and CALL among them, while "
    "statements without rows run as text; SET GLOBAL max_prepared_stmt_count = 16382, its "
    "default, gives them back)";

// A road's failure (MySqlRowsRoad.hpp) of the server's refusal to run a statement in a compound
// one (1314) is Refused, one of a text it cannot parse (1064) Unread, any other the statement's.
//
// A statement that holds a parameter marker, which the server's client sends as plain text, the
// server refuses there at its first marker unless at an earlier word (the prepared statement
// takes the marker: "select ??" is refused at its second "?", "select ? as x" not at all): where
// the driver's prepare was refused at the marker or after it, or for what the parsed statement
// names (1146, 1054...), or the driver refused the statement for its parameters, its failure is the
// server's refusal of "SELECT 0" before the statement's text from its first marker on, on the same
// line: "near '??' at line 1" as from the client (plainTextRefusal).
//
// A failure ends the session when its diagnostic names nothing (no record, or error code 0 with
// no text beyond the driver's tags: the driver read an answer it could not parse) or is one of
// the client library's own errors for a connection that is gone or out of step with the server:
// 2006 (gone away), 2013 and 2055 (lost), 2014 (commands out of sync), 2027 (malformed packet).
// Statement texts are read as server reads them (MySqlStatementTraits.hpp).
OdbcSessionRules mysqlSessionRules(const MySqlServer& server = {});

}  // namespace lumra::sql
