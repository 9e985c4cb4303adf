#include "Sql/Connect/Connect.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "SSH/SshConnect.hpp"
#include "SSH/SshTunnel.hpp"
#include "Sql/BigQuery/BigQueryDriver.hpp"
#include "Sql/MySql/MySqlDriver.hpp"
#include "Sql/Postgres/PgConnectError.hpp"
#include "Sql/Postgres/PostgresDriver.hpp"
#include "Sql/SqlServer/SqlServerDriver.hpp"
#include "Support/EnvironmentSetting.hpp"
#include "Support/Error.hpp"
#include "Support/FailureText.hpp"
#include "Support/HexDigit.hpp"
#include "Support/Utf8.hpp"
#include "Support/WorkerSet.hpp"

namespace lumra::sql {

namespace {

// The threads of connect attempts. An attempt abandoned at its deadline goes on until the driver
// gives up (libpq's connect_timeout bounds it), so the attempts are owned here rather than by the
// request that started them, and joined by joinConnectAttempts or at exit.
support::WorkerSet& connectAttempts() {
  static support::WorkerSet attempts;
  return attempts;
}

// The one-slot box an attempt's thread fills and the waiting caller reads. Shared by both: the
// thread is never joined and may outlive the caller.
struct AttemptBox {
  std::mutex mutex;
  std::condition_variable filled;
  // Guarded by mutex:
  std::optional<std::variant<std::exception_ptr, RawConnection>> content;
  bool abandoned = false;  // the caller gave up; nobody will read content
};

bool isAbandoned(AttemptBox& box) {
  std::lock_guard<std::mutex> lock(box.mutex);
  return box.abandoned;
}

void closeQuietly(const RawConnection& raw) noexcept {
  try {
    if (raw.rcClose) raw.rcClose();
  } catch (...) {
    // Nobody is left to tell: the connection was never handed out.
  }
}

// The body of an attempt's thread.
void runConnectAttempt(const std::shared_ptr<AttemptBox>& box, const DriverConnect& connect,
                       const logging::LogFn& log, const ConnectionInfo& info) {
  std::variant<std::exception_ptr, RawConnection> outcome;
  try {
    outcome = retryBrokenSslNegotiation(
        kMaxConnectAttempts, [&] { return connect(log, info); }, [&] { return isAbandoned(*box); });
  } catch (...) {
    outcome = std::current_exception();
  }
  {
    std::unique_lock<std::mutex> lock(box->mutex);
    if (!box->abandoned) {
      box->content = std::move(outcome);
      lock.unlock();
      box->filled.notify_all();
      return;
    }
  }
  if (auto* raw = std::get_if<RawConnection>(&outcome)) closeQuietly(*raw);
}

ConnectResult connectDirectly(const DriverConnect& connect, const logging::LogFn& log,
                              const ConnectionInfo& info,
                              std::optional<std::chrono::nanoseconds> limit = std::nullopt,
                              std::stop_token cancel = {}) {
  RawConnectResult attempt =
      tryConnectWith(connect, log, info, limit.value_or(connectTimeLimit()), std::move(cancel));
  if (auto* failure = std::get_if<ConnectException>(&attempt)) return std::move(*failure);
  RawConnection raw = std::get<RawConnection>(std::move(attempt));
  Connection connection;
  connection.cReconnect = [connect, log, info]() -> ReconnectResult {
    return connectDirectly(connect, log, info);
  };
  connection.cClose = raw.rcClose;
  connection.cRaw = std::move(raw);
  return connection;
}

std::optional<std::uint64_t> digitsValue(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int digit = support::hexValue(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    const auto d = static_cast<unsigned>(digit);
    // Saturate: anything this large is out of range anyway, and must not wrap back into it.
    value = value > (1ULL << 40) ? value : value * base + d;
  }
  return value;
}

// The integer the whole text reads as, as magnitude and sign; nullopt when it is no integer.
std::optional<std::pair<bool, std::uint64_t>> readInteger(std::string_view text) {
  while (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    text = text.substr(1, text.size() - 2);
  }
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0') {
    if (text[1] == 'x' || text[1] == 'X') base = 16;
    if (text[1] == 'o' || text[1] == 'O') base = 8;
    if (base != 10) text.remove_prefix(2);
  }
  std::optional<std::uint64_t> value = digitsValue(text, base);
  if (!value) return std::nullopt;
  return std::pair{negative, *value};
}

// connectByKind as a driver connect, its kills run by cutKills.
DriverConnect connectByKindWith(support::WorkerSet* cutKills) {
  return [cutKills](const logging::LogFn& log, const ConnectionInfo& info) {
    return connectByKind(log, info, cutKills);
  };
}

std::string portTextOr(const std::optional<std::string>& text, std::string fallback) {
  if (!text) return fallback;
  std::string trimmed = trimPortText(*text);
  return trimmed.empty() ? fallback : trimmed;
}

// The port an ODBC driver is given: none (the driver's default) for an absent or blank text, else
// the number the text names (resolvePort), in decimal. The drivers read a port as C's atoi does,
// so "x" would reach the default port and "99999" port 34463, a server other than the one named:
// such a text is refused before anything is contacted, as the SSH branch refuses it. Throws
// support::Error (BadRequest) "Invalid port: " and the text.
std::optional<std::string> odbcPortSetting(const std::optional<std::string>& text) {
  if (!text || trimPortText(*text).empty()) return std::nullopt;
  const auto port = resolvePort(trimPortText(*text));
  if (const auto* bad = std::get_if<ConnectError>(&port)) {
    throw support::Error(support::ErrorKind::BadRequest, bad->message);
  }
  return std::to_string(std::get<std::uint16_t>(port));
}

}  // namespace

void joinConnectAttempts() {
  connectAttempts().stop();
  ssh::joinAbandonedTunnelStarts();
}

ConnectResult connectDatabase(const logging::LogFn& log, const ssh::KnownHostsDB& knownHosts,
                              const ConnectionInfo& info, std::stop_token cancel,
                              support::WorkerSet* cutKills) {
  return connectDatabaseWith(connectByKindWith(cutKills), log, knownHosts, info, std::nullopt,
                             std::move(cancel));
}

ConnectResult connectDatabaseWithin(const logging::LogFn& log, const ssh::KnownHostsDB& knownHosts,
                                    const ConnectionInfo& info, std::chrono::nanoseconds limit,
                                    support::WorkerSet* cutKills) {
  return connectDatabaseWith(connectByKindWith(cutKills), log, knownHosts, info, limit);
}

ConnectResult connectDatabaseWith(DriverConnect connect, const logging::LogFn& log,
                                  const ssh::KnownHostsDB& knownHosts, const ConnectionInfo& info,
                                  std::optional<std::chrono::nanoseconds> limit,
                                  std::stop_token cancel) {
  // BigQuery connections never use a tunnel; their SSH settings are ignored.
  if (info.ciUseSsh.value_or(false) && info.ciType != entity::DBType::DBBigQuery) {
    return connectThroughSsh(std::move(connect), log, knownHosts, info, limit, std::move(cancel));
  }
  return connectDirectly(connect, log, info, limit, std::move(cancel));
}

RawConnectResult tryConnectByKind(const logging::LogFn& log, const ConnectionInfo& info) {
  return tryConnectWith(connectByKindWith(nullptr), log, info, connectTimeLimit());
}

std::chrono::nanoseconds connectTimeLimit() {
  if (const auto limit = support::environmentMilliseconds(kConnectTimeLimitVariable)) return *limit;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(kConnectTimeLimit);
}

std::chrono::milliseconds sshStartTimeLimit() {
  if (const auto limit = support::environmentMilliseconds(kSshStartTimeLimitVariable)) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(*limit);
  }
  return ssh::kSshStartTimeLimit;
}

std::chrono::milliseconds sshKeepaliveInterval() {
  if (const auto interval = support::environmentMilliseconds(kSshKeepaliveIntervalVariable)) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(*interval);
  }
  return ssh::kSshKeepaliveInterval;
}

RawConnectResult tryConnectWith(DriverConnect connect, const logging::LogFn& log,
                                const ConnectionInfo& info, std::chrono::nanoseconds limit,
                                std::stop_token cancel) {
  try {
    if (cancel.stop_requested()) {
      return ConnectException(ConnectError{std::string(kConnectCancelledText)});
    }
    auto box = std::make_shared<AttemptBox>();
    bool cancelled = false;  // guarded by box->mutex
    // Before the lock: the callback runs here at once when the stop was requested already.
    std::stop_callback onCancel(cancel, [&box, &cancelled] {
      {
        std::lock_guard<std::mutex> lock(box->mutex);
        cancelled = true;
      }
      box->filled.notify_all();
    });
    // A monotonic deadline: a change of the system time must not stretch or cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    connectAttempts().start([box, connect = std::move(connect), log, info](std::stop_token) {
      runConnectAttempt(box, connect, log, info);
    });

    std::unique_lock<std::mutex> lock(box->mutex);
    // A result in the box wins even when the deadline has passed by the time it is looked at.
    if (!box->filled.wait_until(lock, deadline,
                                [&] { return box->content.has_value() || cancelled; }) ||
        (cancelled && !box->content)) {
      // The attempt's thread sees this before it retries again or stores what it made, and then
      // closes any connection it still makes.
      box->abandoned = true;
      if (cancelled) return ConnectException(ConnectError{std::string(kConnectCancelledText)});
      return ConnectException(ConnectTimeout{std::chrono::duration_cast<Picoseconds>(limit)});
    }
    auto content = std::move(*box->content);
    lock.unlock();
    if (auto* raw = std::get_if<RawConnection>(&content)) return std::move(*raw);
    std::rethrow_exception(std::get<std::exception_ptr>(content));
  } catch (...) {
    return ConnectException(ConnectError{support::failureText(std::current_exception())});
  }
}

RawConnection connectByKind(const logging::LogFn& log, const ConnectionInfo& info,
                            support::WorkerSet* cutKills) {
  using entity::DBType;
  switch (info.ciType) {
    case DBType::DBPostgres:
    case DBType::DBRedshift:
    case DBType::DBGreenplum:
      return connectPostgres(log, info);
    case DBType::DBMySQL:
      return connectMySql(log, info.ciNickname, DBType::DBMySQL, info.ciHost,
                          odbcPortSetting(info.ciPort), info.ciDatabase, info.ciUser,
                          info.ciPassword, cutKills);
    case DBType::DBBigQuery:
      return connectBigQuery(log, info);
    case DBType::DBSqlServer:
    case DBType::DBSqlWarehouse:
      // One driver for both kinds; the kind passed on gives them the same connection string.
      return connectSqlServer(log, info.ciNickname, info.ciType, info.ciHost,
                              odbcPortSetting(info.ciPort), info.ciDatabase, info.ciUser,
                              info.ciPassword);
  }
  throw support::Error(support::ErrorKind::Internal, "unknown database kind");
}

RawConnection connectBigQuery(const logging::LogFn& log, const ConnectionInfo& info) {
  return bigquery::connectBigQueryWith(log, info, bigquery::bigQuerySettingsFromEnvironment());
}

RawConnection retryBrokenSslNegotiation(int remaining, const std::function<RawConnection()>& action,
                                        const std::function<bool()>& stopRequested) {
  for (;; --remaining) {
    try {
      return action();
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      const std::optional<std::string> description = ioErrorDescription(failure);
      const bool retryable =
          description && description->find(kBrokenSslNegotiationText) != std::string::npos;
      if (!retryable || remaining - 1 <= 0 || (stopRequested && stopRequested())) throw;
    }
  }
}

std::optional<std::string> ioErrorDescription(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const PgConnectError& e) {
    // libpq's own connection set-up failure: the client library's I/O error.
    return std::string(e.what());
  } catch (const std::system_error& e) {
    return std::string(e.what());
  } catch (...) {
    return std::nullopt;
  }
}

std::string trimPortText(std::string_view text) {
  return std::string(support::trimUnicodeSpace(text));
}

std::string sshPortText(const ConnectionInfo& info) {
  return portTextOr(info.ciSshPort, std::string(kDefaultSshPortText));
}

std::string dbPortText(const ConnectionInfo& info) {
  return portTextOr(info.ciPort, std::to_string(defaultDbPort(info.ciType)));
}

int defaultDbPort(entity::DBType kind) noexcept {
  using entity::DBType;
  switch (kind) {
    case DBType::DBPostgres:
    case DBType::DBGreenplum:
      return 5432;
    case DBType::DBRedshift:
      return 5439;
    case DBType::DBMySQL:
      return 3306;
    case DBType::DBSqlServer:
    case DBType::DBSqlWarehouse:
      return 1433;
    case DBType::DBBigQuery:
      return 443;
  }
  return 0;
}

std::variant<ConnectError, std::uint16_t> resolvePort(std::string_view text) {
  constexpr std::uint64_t kMaxPort = 65535;
  const auto value = readInteger(text);
  if (!value || value->first || value->second < 1 || value->second > kMaxPort) {
    return ConnectError{"Invalid port: " + std::string(text)};
  }
  return static_cast<std::uint16_t>(value->second);
}

}  // namespace lumra::sql
