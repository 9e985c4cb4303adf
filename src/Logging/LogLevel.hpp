#pragma once
// The severity levels and event kinds of structured log records, with their fixed text forms.
// The kinds' JSON names are the wire vocabulary of the client log and the remote service; the
// enumerators keep their places (ordinals 0 to 70), including kinds this process never produces.
// Threads: pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::logging {

enum class Level : std::uint8_t { DEBUG, INFO, WARN, ERROR };

enum class LogEventType : std::uint8_t {
  MessageEventType,
  ErrorEventType,
  NotFoundEventType,
  UnauthorizedRequestEventType,
  ChartCRUDEventType,
  RemoteConnectionCRUDEventType,
  DatasetCRUDEventType,
  DeployStatusCRUDEventType,
  PublicQueryCRUDEventType,
  QueryCRUDEventType,
  FolderCRUDEventType,
  ResultCRUDEventType,
  RunCRUDEventType,
  RunBundleCRUDEventType,
  SharedPivotCRUDEventType,
  SharedResultCRUDEventType,
  SnapshotCRUDEventType,
  VersionCRUDEventType,
  AuthEventType,
  DatasetListEventType,
  DBNotificationEventType,
  IntercomContactConvertedToUserEventType,
  IntercomContactRequestSentEventType,
  InvitationEventType,
  JobQueueEventType,
  MandrillEmailRequestSentEventType,
  PasswordResetEventType,
  PasswordResetRedeemedEventType,
  RunHideEventType,
  RunListEventType,
  RunShareEventType,
  SendInvitationEventType,
  ServerAppVersionResponseEventType,
  ServerAwsEventType,
  ServerExportEventType,
  ServerIndexRequestEventType,
  ServerRunningEventType,
  ServerStartingEventType,
  ServerSystemErrorEventType,
  SlackAuthEventType,
  SlackCommandEventType,
  SlackNotificationEventType,
  TeamEventType,
  TeamUserEventType,
  UserEventType,
  UserInvitationRedeemedEventType,
  WaitlistSignupEventType,
  WebLogEventType,
  WebSocketEventType,
  ClientODBCEnter,
  ClientODBCExit,
  ClientExportEventType,
  ClientPostgresClassificationEventType,
  ClientProxyErrorEventType,
  ClientQueryErrorEventType,
  ClientQueryLexErrorEventType,
  ClientResultEventType,
  ClientSchemaErrorEventType,
  ClientSystemErrorEventType,
  ClientTablesEventType,
  ClientSshEventType,
  ClientBigQueryRequest,
  ClientBigQueryResponseReceived,
  ClientBigQueryReceivedRows,
  ClientBigQueryUncaughtException,
  ClientBigQueryError,
  ClientBigQueryUserError,
  ClientBigQueryGogolEvent,
  ClientBigQueryAuthAttempt,
  ClientBigQueryAuthSuccess,
  ClientBigQueryPollingForSlowQuery
};

inline constexpr LogEventType kFirstLogEventType = LogEventType::MessageEventType;
inline constexpr LogEventType kLastLogEventType = LogEventType::ClientBigQueryPollingForSlowQuery;
inline constexpr Level kFirstLevel = Level::DEBUG;
inline constexpr Level kLastLevel = Level::ERROR;

// "DEBUG", "INFO", "WARN" or "ERROR"; also the level's display form.
std::string_view levelName(Level level) noexcept;
support::Json levelToJson(Level level);
// Exactly one of the four names (case-sensitive, no trimming); otherwise the failure text
// "unkown Level: " + the text as a quoted literal.
std::variant<Level, std::string> parseLevel(std::string_view text);
// A JSON string read by parseLevel; another kind fails with "expected Level, encountered <kind>".
// Throws support::JsonDecodeError.
Level readLevel(const support::JsonIn& in);

// The kind's JSON name ("sharedResultCrud", "clientSystemError", ...).
std::string_view logEventTypeName(LogEventType type) noexcept;
// The enumerator's own name ("ClientSystemErrorEventType"): the display form.
std::string_view logEventTypeDisplay(LogEventType type) noexcept;

// Ordinal operations. A failure is a programming error: they throw support::Error (Internal) with
// "toEnum{Level}: tag (9) is outside of enumeration's range (0,3)", "succ{Level}: tried to take
// `succ' of last tag in enumeration", "pred{Level}: ..." (LogEventType likewise).
int ordinal(Level level) noexcept;
int ordinal(LogEventType type) noexcept;
Level levelFromOrdinal(int ordinal);
LogEventType logEventTypeFromOrdinal(int ordinal);
Level succ(Level level);
Level pred(Level level);
LogEventType succ(LogEventType type);
LogEventType pred(LogEventType type);
// The ascending values from `from` to `to` (the last value when absent) inclusive; empty when
// `to` lies below `from`.
std::vector<Level> levelsFrom(Level from, std::optional<Level> to = std::nullopt);
std::vector<LogEventType> logEventTypesFrom(LogEventType from,
                                            std::optional<LogEventType> to = std::nullopt);

}  // namespace lumra::logging
