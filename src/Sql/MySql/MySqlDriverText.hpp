#pragma once
// The text the MariaDB ODBC driver is given for a MySQL statement where, given the statement as
// written, it would refuse it or send the server a copy of its own; the server then runs the
// statement as written.
//
// - SET NAMES, which the driver refuses itself ("SQL command SET NAMES is not allowed") when NAMES
//   is its second word: NAMES goes in an executable comment, "SET /*!NAMES*/ utf8mb4", which the
//   driver passes over and the server reads as NAMES (whether the statement is sent at all is
//   MySqlCharsetRule.hpp's).
// - A CREATE or ALTER that the driver splits into statements of its own at the ";" inside it (a
//   trigger's, event's, package's or aggregate function's body of several statements, and with
//   OR REPLACE a procedure's or function's too; never one that begins CREATE PROCEDURE, CREATE
//   FUNCTION or CREATE DEFINER, nor one whose only ";" is before its END): the driver would
//   prepare the text from a copy of its own with every comment blanked, so that the stored body
//   loses its comments and the line breaks after its "--" and "#" ones, an executable comment in
//   it is not run, and a "--" the server reads as two minuses ("1--1") blanks the rest of its
//   line. On MariaDB 10.6.2 and later, which prepares every statement, the text goes inside
//   "/*!EXECUTE*/ IMMEDIATE X'...'" (the text as the driver sends a text, without the blanks
//   before it and the blanks and semicolons after it, in hexadecimal): the driver passes over the
//   executable comment and sends it as plain text, and the server runs the text itself, byte for
//   byte and read in the session's character set as the client's statement is, as a prepared
//   statement of the session (its general log shows the EXECUTE IMMEDIATE, then Prepare and
//   Execute of the text as written). A text with a "?" the server reads, which EXECUTE IMMEDIATE
//   would take for a parameter, is left to the driver. On any other server, which prepares no
//   CREATE TRIGGER, a TRIGGER, EVENT, AGGREGATE FUNCTION or PACKAGE [BODY] gets
//   "DEFINER=CURRENT_USER " before its kind (the definer the server gives one without the clause,
//   which SHOW CREATE shows either way), as the driver sends CREATE DEFINER ... as written; with
//   OR REPLACE, which the clause must follow, and for ALTER, there is no such road.
// Threads: pure.
#include <optional>
#include <string>
#include <string_view>

#include "Sql/MySql/MySqlStatementTraits.hpp"

namespace lumra::sql {

// The driver's text for sql on server; nullopt: sql itself.
std::optional<std::string> mysqlDriverText(std::string_view sql, const MySqlServer& server = {});

}  // namespace lumra::sql
