#pragma once
// How the MariaDB ODBC driver (Connector/ODBC 3.1, as Debian 12 ships it) treats one statement's
// text, read from the text's MySQL tokens, for the session to work around the driver's faults.
//
// The driver picks its road from the text's first keyword, comments and opening parentheses
// skipped (executable comments "/*!...*/" too): a statement that begins with SELECT, WITH, SHOW,
// DESC, DESCRIBE, EXPLAIN, CALL, CHECK, CHECKSUM, ANALYZE or EXECUTE, an INSERT, REPLACE or DELETE
// with RETURNING, and a text it splits into statements of its own (one with a ";" inside) it
// prepares on the server and reads whole; every other statement it sends as plain text and then
// reads only the server's first answer. When the server answers such a statement with rows
// (OPTIMIZE, REPAIR, HELP, VALUES, CACHE INDEX, LOAD INDEX, HANDLER ... READ, XA RECOVER, SET
// STATEMENT ... FOR a statement with rows, an executable comment holding one), the rows are left on
// the connection and garble the next answer the driver reads: dropsRows (MySqlRowsRoad.hpp reads
// them otherwise), as for a block of sql_mode=ORACLE's (BEGIN ... END without NOT ATOMIC), which
// the driver sends as plain text or prepares as several statements. The driver also crashes when it
// is asked for a result past the closing status of a text it split itself, as a compound IF ... END
// IF is (BEGIN ... END it walks): furtherResultsUntilStatus. The server runs an executable comment
// only when the version it names is not above its own ("/*!999999 ... */" is a plain comment to
// every server of today's), and MariaDB none that names MySQL 5.7 or later ("/*!50700" to
// "/*!99999"): a comment it does not run gives no rows. A SET of sql_select_limit: setsRowCap.
// EXECUTE (and EXECUTE IMMEDIATE), which the server runs only as plain text:
// preparedAgainstTheServer. A "?" outside quotes and comments, which the driver takes for a
// parameter marker: holdsParameterMarker.
// Threads: pure.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "Sql/OdbcDriver/OdbcSessionRules.hpp"

namespace lumra::sql {

// The server a text goes to, as its executable comments see it: its version as they name it
// (major * 10000 + minor * 100 + patch: MariaDB 10.11.6 is 101106; the default runs every
// executable comment), and whether it is MariaDB's; and its default character set.
struct MySqlServer {
  std::uint32_t version = std::numeric_limits<std::uint32_t>::max();
  bool mariaDb = false;
  // Its default character set for clients (@@global.character_set_client, what SET NAMES DEFAULT
  // sets) is utf8mb4.
  bool defaultCharsetUtf8mb4 = false;
  friend bool operator==(const MySqlServer&, const MySqlServer&) = default;
};

// The server of a VERSION() text ("10.11.6-MariaDB-0+deb12u1", "8.0.36"); nullopt for a text that
// does not begin with three numbers.
std::optional<MySqlServer> mysqlServerOf(std::string_view versionText);

StatementTraits mysqlStatementTraits(std::string_view sql, const MySqlServer& server = {});

// Whether the driver splits the text into statements of its own (and so prepares it on the
// server, its comments blanked when it holds no statement with rows): a ";" with more after it.
bool mysqlDriverSplits(std::string_view sql);

// A statement's text up to the end of the last token the server reads (its semicolon, and blanks
// and plain comments after that, left out; an executable comment counts), and its first word.
// Views of sql; empty for a text of nothing the server reads.
struct MySqlStatementBody {
  std::string_view text;
  std::string_view firstWord;
};
MySqlStatementBody mysqlStatementBody(std::string_view sql);

// Where the first "?" is that the server reads (outside quotes and comments, inside an executable
// comment too), which it refuses as a syntax error in a statement sent as plain text; nullopt for
// a text without one.
std::optional<std::size_t> mysqlParameterMarkerAt(std::string_view sql);

}  // namespace lumra::sql
