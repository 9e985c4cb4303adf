#include "Sql/MySql/MySqlRowLimit.hpp"

namespace lumra::sql {

// LEAST() is not used: it mixes the variable's unsigned maximum with a signed literal and gives
// 0, which would make every SELECT empty.
std::string mysqlLimitRowsSql(std::int64_t rowLimit) {
  const std::string n = std::to_string(rowLimit);
  return "SET @lumra_select_limit = @@SESSION.sql_select_limit, SESSION sql_select_limit = "
         "IF(@@SESSION.sql_select_limit > " +
         n + ", " + n + ", @@SESSION.sql_select_limit)";
}

// The CAST keeps the expression unsigned when the user variable was never set (a fresh session
// after a reconnect); untyped, the server refuses the assignment.
std::string mysqlUnlimitRowsSql(std::int64_t rowLimit) {
  const std::string n = std::to_string(rowLimit);
  return "SET SESSION sql_select_limit = IF(@@SESSION.sql_select_limit = "
         "IF(@lumra_select_limit > " +
         n + ", " + n +
         ", @lumra_select_limit), CAST(@lumra_select_limit AS UNSIGNED), "
         "@@SESSION.sql_select_limit)";
}

}  // namespace lumra::sql
