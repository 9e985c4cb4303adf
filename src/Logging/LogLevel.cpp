/*
 * Converts severity levels and event kinds to text and ordinals, and back, from two constant
 * tables indexed by enumerator value. Going from a value to its text is a direct index; the way
 * back scans the level table for text, or range-checks a number for either enum. Bad level text
 * comes back as a message, which readLevel turns into a decode failure, while an ordinal out of
 * range or a step past either end throws support::Error. No state changes here, so calls need no
 * order.
 */
#include "Logging/LogLevel.hpp"

#include <array>

#include "Support/Display/Display.hpp"
#include "Support/Error.hpp"

namespace lumra::logging {

namespace {

// The two spellings of one event kind. Both view string literals, so a view handed out stays valid
// for the whole run.
struct KindNames {
  std::string_view display;
  std::string_view json;
};

// Row i belongs to the enumerator with ordinal i: AuthEventType is 18, and row 18 gives
// "authorization". A new kind therefore needs its row at the same place as its enumerator. The
// JSON name is spelled out because no rule derives it from the display name: "sharedResultCrud"
// differs in case from its neighbours, and "serverRunningEventType" keeps its suffix.
constexpr std::array<KindNames, 71> kKindNames = {{
    {"MessageEventType", "message"},
    {"ErrorEventType", "error"},
    {"NotFoundEventType", "notFound"},
    {"UnauthorizedRequestEventType", "unauthorizedRequest"},
    {"ChartCRUDEventType", "chartCRUD"},
    {"RemoteConnectionCRUDEventType", "remoteConnectionCRUD"},
    {"DatasetCRUDEventType", "datasetCRUD"},
    {"DeployStatusCRUDEventType", "deployStatusCRUD"},
    {"PublicQueryCRUDEventType", "publicQueryCRUD"},
    {"QueryCRUDEventType", "queryCRUD"},
    {"FolderCRUDEventType", "folderCRUD"},
    {"ResultCRUDEventType", "resultCRUD"},
    {"RunCRUDEventType", "runCRUD"},
    {"RunBundleCRUDEventType", "runBundleCRUD"},
    {"SharedPivotCRUDEventType", "sharedPivotCRUD"},
    {"SharedResultCRUDEventType", "sharedResultCrud"},
    {"SnapshotCRUDEventType", "snapshotCRUD"},
    {"VersionCRUDEventType", "versionCRUD"},
    {"AuthEventType", "authorization"},
    {"DatasetListEventType", "datasetList"},
    {"DBNotificationEventType", "dbNotificationEvent"},
    {"IntercomContactConvertedToUserEventType", "intercomContactConvertedToUser"},
    {"IntercomContactRequestSentEventType", "intercomContactRequestSent"},
    {"InvitationEventType", "invitation"},
    {"JobQueueEventType", "jobQueueEvent"},
    {"MandrillEmailRequestSentEventType", "mandrillEmailRequestSent"},
    {"PasswordResetEventType", "passwordReset"},
    {"PasswordResetRedeemedEventType", "passwordResetRedeemed"},
    {"RunHideEventType", "runHide"},
    {"RunListEventType", "runList"},
    {"RunShareEventType", "runShare"},
    {"SendInvitationEventType", "sendInvitation"},
    {"ServerAppVersionResponseEventType", "serverAppVersionResponse"},
    {"ServerAwsEventType", "serverAws"},
    {"ServerExportEventType", "serverExport"},
    {"ServerIndexRequestEventType", "serverIndexRequest"},
    {"ServerRunningEventType", "serverRunningEventType"},
    {"ServerStartingEventType", "serverStartingEventType"},
    {"ServerSystemErrorEventType", "serverSystemError"},
    {"SlackAuthEventType", "slackAuth"},
    {"SlackCommandEventType", "slackCommand"},
    {"SlackNotificationEventType", "slackNotification"},
    {"TeamEventType", "teamEntity"},
    {"TeamUserEventType", "teamUserList"},
    {"UserEventType", "userEntity"},
    {"UserInvitationRedeemedEventType", "userInvitationRedeemed"},
    {"WaitlistSignupEventType", "waitlistSignup"},
    {"WebLogEventType", "webLog"},
    {"WebSocketEventType", "webSocketEvent"},
    {"ClientODBCEnter", "clientODBCEnter"},
    {"ClientODBCExit", "clientODBCExit"},
    {"ClientExportEventType", "clientExport"},
    {"ClientPostgresClassificationEventType", "clientPostgresClassification"},
    {"ClientProxyErrorEventType", "clientProxyError"},
    {"ClientQueryErrorEventType", "clientQueryError"},
    {"ClientQueryLexErrorEventType", "clientQueryLexError"},
    {"ClientResultEventType", "clientResult"},
    {"ClientSchemaErrorEventType", "clientSchemaError"},
    {"ClientSystemErrorEventType", "clientSystemError"},
    {"ClientTablesEventType", "clientTables"},
    {"ClientSshEventType", "clientSsh"},
    {"ClientBigQueryRequest", "clientBigQueryRequest"},
    {"ClientBigQueryResponseReceived", "clientBigQueryResponseReceived"},
    {"ClientBigQueryReceivedRows", "clientBigQueryReceivedRows"},
    {"ClientBigQueryUncaughtException", "clientBigQueryUncaughtException"},
    {"ClientBigQueryError", "clientBigQueryError"},
    {"ClientBigQueryUserError", "clientBigQueryUserError"},
    {"ClientBigQueryGogolEvent", "clientBigQueryGogolEvent"},
    {"ClientBigQueryAuthAttempt", "clientBigQueryAuthAttempt"},
    {"ClientBigQueryAuthSuccess", "clientBigQueryAuthSuccess"},
    {"ClientBigQueryPollingForSlowQuery", "clientBigQueryPollingForSlowQuery"},
}};

// Indexed by Level's ordinal for writing and scanned for reading, so one reordering here would
// change both directions.
constexpr std::array<std::string_view, 4> kLevelNames = {"DEBUG", "INFO", "WARN", "ERROR"};

// Inclusive upper bounds, used both for the range checks and in the failure text; they must move
// together with kLastLevel and kLastLogEventType.
constexpr int kLastLevelOrdinal = 3;
constexpr int kLastKindOrdinal = 70;
// Compares the declared row count with the last ordinal; the order of the rows is not checked.
static_assert(kKindNames.size() == kLastKindOrdinal + 1);

// Never returns, so the casts after the callers' range checks see only values that name an
// enumerator.
[[noreturn]] void failOrdinal(std::string_view typeName, int value, int last) {
  throw support::Error(support::ErrorKind::Internal,
                       "toEnum{" + std::string(typeName) + "}: tag (" + std::to_string(value) +
                           ") is outside of enumeration's range (0," + std::to_string(last) + ")");
}

// step appears twice in the message, as the operation's name and as the quoted step; end is "last"
// for succ and "first" for pred.
[[noreturn]] void failStep(std::string_view typeName, std::string_view step, std::string_view end) {
  throw support::Error(support::ErrorKind::Internal,
                       std::string(step) + "{" + std::string(typeName) + "}: tried to take `" +
                           std::string(step) + "' of " + std::string(end) + " tag in enumeration");
}

}  // namespace

// The index is unchecked, so level must be one of the four enumerators.
std::string_view levelName(Level level) noexcept {
  return kLevelNames[static_cast<std::size_t>(level)];
}

// Writes the same spelling that parseLevel matches, so readLevel gets the level back.
support::Json levelToJson(Level level) { return support::Json(levelName(level)); }

// The matching index is itself the ordinal: "WARN" is found at i = 2, which is Level::WARN. Empty
// text matches no name and takes the failure path.
std::variant<Level, std::string> parseLevel(std::string_view text) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (text == kLevelNames[i]) return static_cast<Level>(i);
  }
  return "unkown Level: " + support::displayText(text);
}

Level readLevel(const support::JsonIn& in) {
  auto parsed = parseLevel(in.text("Level"));
  // fail() has to leave by exception: parsed holds the string here, and std::get<Level> below
  // would throw std::bad_variant_access instead of a decode error.
  if (auto* failure = std::get_if<std::string>(&parsed)) in.fail(std::move(*failure));
  return std::get<Level>(parsed);
}

std::string_view logEventTypeName(LogEventType type) noexcept {
  return kKindNames[static_cast<std::size_t>(type)].json;
}

std::string_view logEventTypeDisplay(LogEventType type) noexcept {
  return kKindNames[static_cast<std::size_t>(type)].display;
}

int ordinal(Level level) noexcept { return static_cast<int>(level); }
int ordinal(LogEventType type) noexcept { return static_cast<int>(type); }

// Checked while still an int, since a cast to the one-byte enum first would wrap 256 to 0 and let
// it pass as DEBUG.
Level levelFromOrdinal(int value) {
  if (value < 0 || value > kLastLevelOrdinal) failOrdinal("Level", value, kLastLevelOrdinal);
  return static_cast<Level>(value);
}

LogEventType logEventTypeFromOrdinal(int value) {
  if (value < 0 || value > kLastKindOrdinal) failOrdinal("LogEventType", value, kLastKindOrdinal);
  return static_cast<LogEventType>(value);
}

// The end is tested before adding, so the sum stays within 1 to 3.
Level succ(Level level) {
  if (level == kLastLevel) failStep("Level", "succ", "last");
  return static_cast<Level>(ordinal(level) + 1);
}

Level pred(Level level) {
  if (level == kFirstLevel) failStep("Level", "pred", "first");
  return static_cast<Level>(ordinal(level) - 1);
}

LogEventType succ(LogEventType type) {
  if (type == kLastLogEventType) failStep("LogEventType", "succ", "last");
  return static_cast<LogEventType>(ordinal(type) + 1);
}

LogEventType pred(LogEventType type) {
  if (type == kFirstLogEventType) failStep("LogEventType", "pred", "first");
  return static_cast<LogEventType>(ordinal(type) - 1);
}

// Without an upper bound the list runs to ERROR: from INFO it holds ordinals 1, 2 and 3. From WARN
// to INFO the first test, 2 <= 1, fails and the list is empty.
std::vector<Level> levelsFrom(Level from, std::optional<Level> to) {
  std::vector<Level> out;
  for (int i = ordinal(from); i <= ordinal(to.value_or(kLastLevel)); ++i) {
    out.push_back(static_cast<Level>(i));
  }
  return out;
}

// Counts in int, so the step past the last kind (71) ends the loop without ever being cast to an
// enumerator.
std::vector<LogEventType> logEventTypesFrom(LogEventType from, std::optional<LogEventType> to) {
  std::vector<LogEventType> out;
  for (int i = ordinal(from); i <= ordinal(to.value_or(kLastLogEventType)); ++i) {
    out.push_back(static_cast<LogEventType>(i));
  }
  return out;
}

}  // namespace lumra::logging
