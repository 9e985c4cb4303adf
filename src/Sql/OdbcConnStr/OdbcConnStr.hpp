#pragma once
// The ODBC connection strings of MySQL and SQL Server connections: a fixed list of attributes
// in a fixed order, each written as name=value and joined with ";".
//
// A value is written as it is, or in braces when it begins with "{" or holds ";". A value that
// would need braces but holds "}", or that holds a NUL (which would end the string early at the
// driver), cannot be written; the whole string then fails with connStrFailure(), whose message
// names no setting, so a password never reaches it. No value can add an attribute.
// Driver tracing (Trace, TraceFile) is written only when the settings ask for it: a trace holds
// the connection string, password included.
// Threads: pure functions.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumra::sql {

// The failure of a connection-string build: a message for the user. Equality and order are the
// message's (by code point).
struct InvalidValue {
  std::string message;
  friend auto operator<=>(const InvalidValue&, const InvalidValue&) = default;
};

// The text form: the message itself.
std::string_view displayInvalidValue(const InvalidValue& value) noexcept;

// The one failure every build returns.
const InvalidValue& connStrFailure();

// The settings of one connection; an absent setting leaves its attribute out, a present empty
// one writes it with an empty value.
struct OdbcConnSettings {
  std::optional<std::string> description;  // default "SqlServer" or "MySQL"
  std::optional<std::string> server;
  std::optional<std::string> port;
  std::optional<std::string> database;  // written as "Initial Catalog" and "Database"
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string driver;        // the ODBC driver's registered name
  bool driverTrace = false;  // adds Trace=On;TraceFile=stderr
};

using ConnStrResult = std::variant<std::string, InvalidValue>;

// Description, Driver, Option=0, Port, [Trace, TraceFile], Initial Catalog, Uid, Server,
// Database, Pwd, ClientCharset=UTF-8, TDS_Version=7.3, Encryption=request.
ConnStrResult renderConnStr(const OdbcConnSettings& settings);

// The bits of the MySQL driver's Option (MariaDB Connector/ODBC's): no transactions, no result
// caching and a forward-only cursor.
inline constexpr std::uint32_t kMySqlOptionBits = 3407872;

// Description, Driver, Option=kMySqlOptionBits, Port, [Trace, TraceFile], Initial Catalog, User,
// Server, Database, Password, Charset=utf8mb4, CONN_TIMEOUT=20.
ConnStrResult renderMySqlConnStr(const OdbcConnSettings& settings);

using ConnStrPair = std::pair<std::string, std::string>;

// The pairs rendered in order and joined with ";" (empty list: empty text); connStrFailure()
// when any pair cannot be written.
ConnStrResult renderPairs(const std::vector<ConnStrPair>& pairs);

// name=value with both written by renderElement; nullopt when either cannot be written.
std::optional<std::string> renderPair(const ConnStrPair& pair);

// The text as written into a pair: unchanged; "{" text "}" when it begins with "{" or holds
// ";"; nullopt when it needs braces and holds "}", or holds a NUL.
std::optional<std::string> renderElement(std::string_view text);

}  // namespace lumra::sql
