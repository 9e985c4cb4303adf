#include "Sql/MySql/MySqlRowLimit.hpp"

namespace lumra::sql {

// LEAST() is not used: it mixes the variable's unsigned maximum with a signed literal and gives
// 0, which would make every SELECT empty.
std::string mysqlCapRowsSql(std::int64_t rowLimit) {
  const std::string n = std::to_string(rowLimit);
  return "SET SESSION sql_select_limit = IF(@@SESSION.sql_select_limit > " + n + ", " + n +
         ", @@SESSION.sql_select_limit)";
}

}  // namespace lumra::sql
