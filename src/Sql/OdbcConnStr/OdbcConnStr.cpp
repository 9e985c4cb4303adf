#include "Sql/OdbcConnStr/OdbcConnStr.hpp"

namespace lumra::sql {
namespace {

// Of kMySqlOptionBits: MariaDB Connector/ODBC 3.1 stores every result whole all the same; the
// MySQL driver bounds run results on the server instead (Sql/MySql/MySqlRowLimit.hpp). Not the
// driver's own reconnection (4194304): it silently swaps a lost session for a new one, which the
// run executor finds and reports itself, and once a server stops answering it reconnects to it
// inside every later call, each waiting out the connect time-out (even the release of a
// statement's handle). Nor its splitting of texts into statements (MULTI_STATEMENTS), which
// loses the statements of a compound one.
// Seconds the MariaDB driver waits for a server's greeting. Without it a server that accepts and
// never answers (a frozen one) holds the connect for good; it stays above the connect dispatch's
// 10-second limit, which answers first, so it only ends an attempt already given up on.
constexpr std::string_view kMySqlConnectTimeoutSeconds = "20";

void addGiven(std::vector<ConnStrPair>& pairs, std::string_view name,
              const std::optional<std::string>& value) {
  if (value) pairs.emplace_back(std::string(name), *value);
}

void addTrace(std::vector<ConnStrPair>& pairs, const OdbcConnSettings& s) {
  if (!s.driverTrace) return;
  pairs.emplace_back("Trace", "On");
  pairs.emplace_back("TraceFile", "stderr");
}

}  // namespace

std::string_view displayInvalidValue(const InvalidValue& value) noexcept { return value.message; }

const InvalidValue& connStrFailure() {
  static const InvalidValue failure{
      "Uh oh! Lumra cannot make a connection with the provided connection info. "
      "This is likely an error with Lumra, and not the provided information. "
      "Please report this issue to Lumra support."};
  return failure;
}

ConnStrResult renderConnStr(const OdbcConnSettings& s) {
  std::vector<ConnStrPair> pairs;
  pairs.emplace_back("Description", s.description.value_or("SqlServer"));
  pairs.emplace_back("Driver", s.driver);
  pairs.emplace_back("Option", "0");
  addGiven(pairs, "Port", s.port);
  addTrace(pairs, s);
  addGiven(pairs, "Initial Catalog", s.database);
  addGiven(pairs, "Uid", s.user);
  addGiven(pairs, "Server", s.server);
  addGiven(pairs, "Database", s.database);
  addGiven(pairs, "Pwd", s.password);
  pairs.emplace_back("ClientCharset", "UTF-8");
  pairs.emplace_back("TDS_Version", "7.3");
  pairs.emplace_back("Encryption", "request");
  return renderPairs(pairs);
}

ConnStrResult renderMySqlConnStr(const OdbcConnSettings& s) {
  std::vector<ConnStrPair> pairs;
  pairs.emplace_back("Description", s.description.value_or("MySQL"));
  pairs.emplace_back("Driver", s.driver);
  pairs.emplace_back("Option", std::to_string(kMySqlOptionBits));
  addGiven(pairs, "Port", s.port);
  addTrace(pairs, s);
  addGiven(pairs, "Initial Catalog", s.database);
  addGiven(pairs, "User", s.user);
  addGiven(pairs, "Server", s.server);
  addGiven(pairs, "Database", s.database);
  addGiven(pairs, "Password", s.password);
  // utf8mb4: the three-byte "utf8" would turn characters outside the BMP into "?".
  pairs.emplace_back("Charset", "utf8mb4");
  pairs.emplace_back("CONN_TIMEOUT", std::string(kMySqlConnectTimeoutSeconds));
  return renderPairs(pairs);
}

ConnStrResult renderPairs(const std::vector<ConnStrPair>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto rendered = renderPair(pairs[i]);
    if (!rendered) return connStrFailure();
    if (i > 0) out += ';';
    out += *rendered;
  }
  return out;
}

std::optional<std::string> renderPair(const ConnStrPair& pair) {
  auto name = renderElement(pair.first);
  auto value = renderElement(pair.second);
  if (!name || !value) return std::nullopt;
  return *name + "=" + *value;
}

std::optional<std::string> renderElement(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const bool needsBraces =
      (!text.empty() && text.front() == '{') || text.find(';') != std::string_view::npos;
  if (!needsBraces) return std::string(text);
  if (text.find('}') != std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size() + 2);
  out += '{';
  out += text;
  out += '}';
  return out;
}

}  // namespace lumra::sql
