#pragma once
// The connection dispatch: the one way the rest of the system opens a database connection.
//
// connectDatabase picks the direct path or the SSH branch, runs one connect attempt of the
// driver of the settings' kind under a 10-second limit on a thread of its own, repeats a driver
// connect that failed with a broken SSL negotiation, and wraps the driver's RawConnection into a
// Connection whose reconnect runs the same attempt again. Every failure comes back as a
// ConnectException value; nothing is thrown on the direct path.
//
// Ownership: an attempt's thread is never joined. It holds what it uses (its result box, the log
// function, the settings) by shared ownership or by copy, so it may outlive the caller. When the
// caller gives up at the deadline, a connection the thread still makes is closed by that thread,
// because nobody will ever read it.
// Threads: every function may be called from any thread; attempts share nothing mutable.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "Entity/Types/DbType.hpp"
#include "Logging/LogEvent.hpp"
#include "SSH/KnownHosts.hpp"
#include "Sql/Core/ConnectException.hpp"
#include "Sql/Core/ConnectionInfo.hpp"
#include "Sql/Core/RawConnection.hpp"

namespace lumra::support {
class WorkerSet;
}  // namespace lumra::support

namespace lumra::sql {

// kConnectTimeLimit (ConnectException.hpp) is how long one attempt may take, counted on the
// steady clock from just before its thread starts.
// How often one attempt runs the driver connect while it fails with the broken SSL negotiation.
inline constexpr int kMaxConnectAttempts = 1000;
// The libpq failure that is worth repeating at once: the server dropped the socket mid-handshake.
inline constexpr std::string_view kBrokenSslNegotiationText =
    "could not send SSL negotiation packet: Broken pipe";
inline constexpr std::string_view kDefaultSshPortText = "22";
// The ConnectError of an attempt ended by a stop requested on its cancel token: the connection it
// was for was closed or replaced meanwhile. Nothing the attempt made is kept.
inline constexpr std::string_view kConnectCancelledText =
    "The connection attempt was cancelled: the connection was closed or replaced meanwhile.";

using ConnectResult = std::variant<ConnectException, Connection>;
using RawConnectResult = std::variant<ConnectException, RawConnection>;

// A driver's connect operation: returns the open RawConnection or throws the driver's failure.
using DriverConnect =
    std::function<RawConnection(const logging::LogFn& log, const ConnectionInfo& info)>;

// Opens a connection for info. Never throws: a failure is the ConnectException of the result.
// Settings with ciUseSsh true (and a kind other than "bigquery") take the SSH branch, which
// checks the SSH server's host key against knownHosts (its lookup only). A stop requested on
// cancel ends the attempt within moments (its tunnel's connection cut, its driver attempt
// abandoned) as ConnectError kConnectCancelledText; the connection's reconnects take no cancel.
// cutKills, which may be null, runs the kills of MySQL statements cut off on the connection and
// its reconnects (connectMySql); its owner stops and joins them, and it must outlive them all.
ConnectResult connectDatabase(const logging::LogFn& log, const ssh::KnownHostsDB& knownHosts,
                              const ConnectionInfo& info, std::stop_token cancel = {},
                              support::WorkerSet* cutKills = nullptr);
// connectDatabase with the driver's attempt limited to limit instead of connectTimeLimit() (the
// connection's own reconnect keeps the usual limit).
ConnectResult connectDatabaseWithin(const logging::LogFn& log, const ssh::KnownHostsDB& knownHosts,
                                    const ConnectionInfo& info, std::chrono::nanoseconds limit,
                                    support::WorkerSet* cutKills = nullptr);

// Waits for every connect attempt still running, including those abandoned at their deadline
// (each ends within the driver's own connect time-out), and for the tunnel starts given up
// (ssh::joinAbandonedTunnelStarts). Call before the log the attempts write to goes away. Later
// connects start new attempts as usual.
void joinConnectAttempts();
// The same over another driver connect (tests use in-process fakes); limit as for
// connectDatabaseWithin, connectTimeLimit() when none.
ConnectResult connectDatabaseWith(DriverConnect connect, const logging::LogFn& log,
                                  const ssh::KnownHostsDB& knownHosts, const ConnectionInfo& info,
                                  std::optional<std::chrono::nanoseconds> limit = std::nullopt,
                                  std::stop_token cancel = {});

// The SSH branch: checks the SSH settings (host, port, user, key file, database port; nothing
// is started when one is wrong), starts a tunnel that logs in with the key file (the SSH
// password is its passphrase), and connects the driver to the tunnel's port on 127.0.0.1.
// The tunnel's events go to log as "clientSsh" records, and their notes (where and why the tunnel
// ended) as INFO message records right after them. A tunnel that fails gives
// SSHConnectError with its SSH failure kind and the cause the tunnel gave, or ConnectError with
// its end state's display. The tunnel's start is bounded by sshStartTimeLimit(). When the driver
// fails because the SSH server could not open the forwarded channel to the database, the answer
// is SSHConnectError FailedToOpenForwardingChannel whose cause names the database's host and port
// and the server's reason, instead of the driver's report of a closed connection.
//
// The connections made through one tunnel (the first and every reconnect) share a use count;
// each connection's close acts once, and the close that brings the count to 0 stops the tunnel
// before it closes its driver connection. A failed first connect stops the tunnel; a failed
// reconnect gives its share back. The driver's first attempt is limited to limit
// (connectTimeLimit() when none); its reconnects keep connectTimeLimit().
ConnectResult connectThroughSsh(DriverConnect connect, const logging::LogFn& log,
                                const ssh::KnownHostsDB& knownHosts, const ConnectionInfo& info,
                                std::optional<std::chrono::nanoseconds> limit = std::nullopt,
                                std::stop_token cancel = {});

// The environment variable that shortens a tunnel's start limit, in milliseconds (tests).
inline constexpr std::string_view kSshStartTimeLimitVariable = "LUMRA_SSH_START_TIME_LIMIT_MS";
// ssh::kSshStartTimeLimit, or the positive whole number of milliseconds
// kSshStartTimeLimitVariable names. Read anew on each call.
std::chrono::milliseconds sshStartTimeLimit();

// The environment variable that shortens the interval of a tunnel's keepalive requests, in
// milliseconds (tests): a tunnel whose SSH server answers nothing for kKeepaliveMisses of them
// ends.
inline constexpr std::string_view kSshKeepaliveIntervalVariable = "LUMRA_SSH_KEEPALIVE_INTERVAL_MS";
// ssh::kSshKeepaliveInterval, or the positive whole number of milliseconds
// kSshKeepaliveIntervalVariable names. Read anew on each call.
std::chrono::milliseconds sshKeepaliveInterval();

// The environment variable that shortens the limit of one attempt, in milliseconds (tests).
inline constexpr std::string_view kConnectTimeLimitVariable = "LUMRA_CONNECT_TIME_LIMIT_MS";
// kConnectTimeLimit, or the positive whole number of milliseconds kConnectTimeLimitVariable
// names. Read anew on each call.
std::chrono::nanoseconds connectTimeLimit();

// One attempt under connectTimeLimit(): ConnectTimeout carrying that limit (10 seconds) when the
// driver had no outcome by the deadline, ConnectError with the failure's display text when it
// failed, or the RawConnection. Never throws.
RawConnectResult tryConnectByKind(const logging::LogFn& log, const ConnectionInfo& info);
// The same over another driver connect and time limit. A stop requested on cancel ends the wait
// at once with ConnectError kConnectCancelledText; the abandoned attempt closes what it still
// makes.
RawConnectResult tryConnectWith(
    DriverConnect connect, const logging::LogFn& log, const ConnectionInfo& info,
    std::chrono::nanoseconds limit =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kConnectTimeLimit),
    std::stop_token cancel = {});

// The driver connect of info's kind; cutKills as for connectDatabase. Throws the driver's failure,
// or, for the ODBC kinds (MySQL, SQL Server), support::Error "Invalid port: …" for a port text
// that names no port of 1 to 65535 (resolvePort), which those drivers would read as another
// port; they are given the port in decimal. Runs on the attempt's thread.
RawConnection connectByKind(const logging::LogFn& log, const ConnectionInfo& info,
                            support::WorkerSet* cutKills = nullptr);

// The BigQuery driver, with the settings of bigquery::bigQuerySettingsFromEnvironment.
RawConnection connectBigQuery(const logging::LogFn& log, const ConnectionInfo& info);

// Runs action up to `remaining` times in a row while it throws an I/O error whose text contains
// kBrokenSslNegotiationText, with no pause in between; returns its result or throws its last
// failure. stopRequested (may be empty) is asked before each repetition: once it says yes the
// last failure is thrown at once.
RawConnection retryBrokenSslNegotiation(int remaining, const std::function<RawConnection()>& action,
                                        const std::function<bool()>& stopRequested = {});

// The description of an I/O error (a failure of the operating system or of a client library's
// connection set-up, as opposed to a driver's own failure type), or nullopt for any other
// failure. Requires: failure is not null.
std::optional<std::string> ioErrorDescription(const std::exception_ptr& failure);

// Port texts of the SSH branch. Trimming removes white space from both ends: space, U+0009 to
// U+000D, U+00A0 and the Unicode space separators above U+0377 (not U+0085).
std::string trimPortText(std::string_view text);
// The trimmed ciSshPort, or "22" when absent or blank.
std::string sshPortText(const ConnectionInfo& info);
// The trimmed ciPort, or the kind's default port when absent or blank.
std::string dbPortText(const ConnectionInfo& info);
// 5432 (postgres, greenplum), 5439 (redshift), 3306 (mysql), 1433 (sqlserver, sqlwarehouse);
// 443 for bigquery, whose settings never reach the SSH branch.
int defaultDbPort(entity::DBType kind) noexcept;
// The port the whole text reads as: decimal digits with an optional leading minus, the same in
// parentheses, or a 0x / 0o prefixed hexadecimal or octal number. Anything else, and any number
// outside 1..65535 (a port that would otherwise wrap to another one), gives ConnectError
// "Invalid port: " followed by the text.
std::variant<ConnectError, std::uint16_t> resolvePort(std::string_view text);

}  // namespace lumra::sql
