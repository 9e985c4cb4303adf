#include "Sql/MySql/MySqlRowLimit.hpp"

#include "Sql/Lex/Keyword.hpp"
#include "Sql/MySql/MySqlTokens.hpp"

namespace lumra::sql {

namespace {

// The first server that runs SET STATEMENT ... FOR.
constexpr std::uint32_t kSetStatement = 100102;
constexpr std::string_view kUncapped = "/*M!100102 SET STATEMENT sql_select_limit=DEFAULT FOR*/ ";
constexpr std::string_view kUncappedKeywords[] = {"EXPLAIN", "DESC", "DESCRIBE", "ANALYZE", "SHOW"};

}  // namespace

std::optional<std::string> mysqlUncappedText(std::string_view sql, const MySqlServer& server) {
  if (!server.mariaDb || server.version < kSetStatement) return std::nullopt;
  Tokens tokens(sql, Reader::Server, server);
  const std::optional<LexToken> first = tokens.next();
  if (!first || !isAnyKeyword(first->text, kUncappedKeywords)) return std::nullopt;
  // A statement the server reads from an executable comment keeps it whole.
  const std::optional<LexToken> driverFirst = Tokens(sql, Reader::Driver).next();
  if (!driverFirst || driverFirst->text.data() != first->text.data()) return std::nullopt;
  if (isKeyword(first->text, "SHOW")) {
    const std::optional<LexToken> second = tokens.next();
    if (second && (isKeyword(second->text, "BINLOG") || isKeyword(second->text, "RELAYLOG"))) {
      return std::nullopt;
    }
  }
  return std::string(kUncapped) + std::string(sql);
}

// LEAST() is not used: it mixes the variable's unsigned maximum with a signed literal and gives
// 0, which would make every SELECT empty.
std::string mysqlCapRowsSql(std::int64_t rowLimit) {
  const std::string n = std::to_string(rowLimit);
  return "SET SESSION sql_select_limit = IF(@@SESSION.sql_select_limit > " + n + ", " + n +
         ", @@SESSION.sql_select_limit)";
}

}  // namespace lumra::sql
