/*
 * Names connection states as text and picks which of a driver's query callables starts a
 * statement. Both pickers test the optional callables for emptiness and fall back to rcQuery,
 * which must therefore be filled.
 */
#include "Sql/Core/RawConnection.hpp"

namespace lumra::sql {

std::string_view showConnectionStatus(ConnectionStatus status) noexcept {
  switch (status) {
    case ConnectionStatus::ConnectionOk:
      return "ConnectionOk";
    case ConnectionStatus::ConnectionBad:
      return "ConnectionBad";
  }
  // Reached only by a value outside the two enumerators, which reads as a bad connection.
  return "ConnectionBad";
}

std::string showConnectionStatuses(const std::vector<ConnectionStatus>& statuses) {
  std::string out = "[";
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    if (i > 0) out += ',';
    out += showConnectionStatus(statuses[i]);
  }
  out += ']';
  return out;
}

std::function<QueryStart(const std::string& sql)> queryAtMost(const RawConnection& connection,
                                                              std::int64_t rowLimit) {
  if (!connection.rcQueryAtMost) return connection.rcQuery;
  return [query = connection.rcQueryAtMost, rowLimit](const std::string& sql) {
    return query(sql, rowLimit);
  };
}

QueryStart startQuery(const RawConnection& connection, std::shared_ptr<const std::string> sql,
                      std::int64_t rowLimit) {
  // The row bound wins over sharing when a driver fills both. The text is lent by reference here,
  // and the local sql handle keeps it alive until the call returns.
  if (connection.rcQueryAtMost) return connection.rcQueryAtMost(*sql, rowLimit);
  if (connection.rcQueryShared) return connection.rcQueryShared(std::move(sql));
  return connection.rcQuery(*sql);
}

}  // namespace lumra::sql
