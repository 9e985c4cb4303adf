#pragma once
// The one rule for the statements that set a MySQL session's character set (SET NAMES, SET
// CHARACTER SET, SET CHARSET, alone or among other assignments of one SET, also in an executable
// comment the server runs): the back end reads every result in utf8mb4, the character set its
// connection string fixes, so a statement that keeps utf8mb4 (NAMES utf8mb4 with any collation,
// CHARACTER SET utf8mb4, DEFAULT where the server's default is utf8mb4) runs as written, and one
// that would set any other is not sent at all, none of its assignments: nothing is half-run.
// Threads: pure.
#include <optional>
#include <string>
#include <string_view>

#include "Sql/MySql/MySqlStatementTraits.hpp"

namespace lumra::sql {

// Why sql is not sent (the statement's failure message), or nullopt for a statement the rule lets
// through; server is the session's, whose default character set DEFAULT names.
std::optional<std::string> mysqlCharsetRefusal(std::string_view sql, const MySqlServer& server);

}  // namespace lumra::sql
