#include "Sql/MySql/MySqlRowsRoad.hpp"

#include <string>

#include "Sql/Lex/Keyword.hpp"
#include "Sql/MySql/MySqlStatementTraits.hpp"
#include "Sql/OdbcConnStr/OdbcConnStr.hpp"

namespace lumra::sql {

namespace {

// The driver's splitting of a text into statements, each prepared on the server.
constexpr std::uint32_t kMultiStatementsBit = 67108864;

}  // namespace

std::optional<RowsRoad> mysqlRowsRoad(std::string_view sql) {
  // Without what follows its last word: a "--" comment there would hide what the road puts after.
  const MySqlStatementBody body = mysqlStatementBody(sql);
  const std::string_view statement = body.text;
  if (statement.empty()) return std::nullopt;
  RowsRoad road;
  if (isKeyword(body.firstWord, "HELP")) {
    road.text = std::string(statement) + "\n;SELECT 1";
    road.sideAttributes = ";Option=" + std::to_string(kMySqlOptionBits | kMultiStatementsBit);
    road.ownResultSets = 1;
  } else if (isKeyword(body.firstWord, "BEGIN")) {
    // sql_mode=ORACLE's block, which an empty DECLARE section before it leaves as it is (its
    // lines too), and which the default sql_mode refuses as it refuses the block alone.
    road.text = "DECLARE " + std::string(statement);
  } else {
    road.text = "BEGIN NOT ATOMIC\n" + std::string(statement) + "\n;\nEND";
  }
  return road;
}

}  // namespace lumra::sql
