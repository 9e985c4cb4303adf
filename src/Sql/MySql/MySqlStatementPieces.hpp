#pragma once
// The statements a MySQL server runs for a text sent whole as several (a DELIMITER section of the
// mysql client's holding more than one), cut where the server's parser ends them: at a semicolon
// outside a compound statement (Sql/Lex/MySqlStatementEnd.hpp), those of sql_mode=ORACLE read as
// well, so that the cut is the server's in either mode; the empty ones left out.
// Threads: pure.
#include <string_view>
#include <vector>

namespace lumra::sql {

// Views of sql; empty for a text of one statement, and for one the lexer cannot read to its end
// (sent whole, the server's answer is its own).
std::vector<std::string_view> mysqlStatementPieces(std::string_view sql);

}  // namespace lumra::sql
