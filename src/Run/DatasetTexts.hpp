#pragma once
// Every sentence a statement's dataset can carry beside the database's own words: the messages of
// its error or cancel and the notices the run executor adds to what the database said. The drivers
// report what the database did (sql::StatementEnd) and word none of it; the executor picks the
// sentences here, and nothing else words a dataset.
// Threads: constants and pure functions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Sql/Core/StatementEnd.hpp"

namespace lumra::run {

// --- The connection ---

inline constexpr std::string_view kConnectionLostPrefix = "Database connection was lost. ";
inline constexpr std::string_view kNotReconnectedText = "Lumra could not reconnect.";
inline constexpr std::string_view kReconnectedText =
    "Lumra automatically reconnected (new session).";
// After kConnectionLostPrefix (and why the path went, when the connection knows), for a lost
// connection that nobody tried to replace: it was being closed or replaced meanwhile.
inline constexpr std::string_view kNotReplacedText =
    "No new session was opened: the connection was being closed or replaced.";
// A statement stopped by the close or replacement of its connection, whose database had not
// given it up when its session had to be cut off.
inline constexpr std::string_view kCutForCloseText =
    "The connection was closed or replaced while this query ran, and the database had not given "
    "the query up in time, so its session was cut off.";
// After the words of a lost session (or alone): a statement the database had when its session
// went, or when a cancel that the database may not heed came (sql::StatementEnd::outcomeUnknown).
inline constexpr std::string_view kOutcomeUnknownText =
    "Whether the database ran this statement to its end is not known: the database had it when "
    "its session went or its cancel came, and may have finished it since, so what it changed "
    "may stand. Read what it changes to find out.";

// --- The session ---

// The error of a statement whose driver left the rows the server returned unread and replaced
// its session by a new one (sql::StatementEnd::sessionReplaced).
inline constexpr std::string_view kRowsDroppedMessage =
    "The statement ran, but the ODBC driver does not hand over the rows the server returned for "
    "it, and cannot read anything on its connection after them, so its session was replaced by a "
    "new one: the current database, temporary tables, variables, settings, prepared statements "
    "and open transaction of the old session are gone.";
// The error of a statement whose rows its driver would drop and which the server refused to run
// by the road that reads them (sql::Unsent::RowsUnreadable; refusal: the server's words): it was
// not sent, and the session goes on.
std::string rowsNotReadMessage(const std::string& refusal);
// The error of a statement after one that replaced the connection's session: it is not sent to a
// session the user did not set up.
inline constexpr std::string_view kNotRunAfterSessionMoveText =
    "Not run: a statement before it in this run ended its session, which was replaced by a new "
    "one without the old one's current database, temporary tables, variables, settings and open "
    "transaction. Run it again to run it on the new session.";
// The notice of the first statement a run sends on a session that was replaced before it.
inline constexpr std::string_view kNewSessionNoticeText =
    "This statement ran on a new session, opened in place of the one the run before it ended: "
    "the current database, temporary tables, variables, settings and open transaction of that "
    "one are gone.";

// --- The cancel ---

// The notice of a statement the database had run to its end by the time the user's cancel came:
// what it did stands, so its dataset tells so instead of reading cancelled.
inline constexpr std::string_view kRanBeforeCancelText =
    "The statement ran to its end on the database before the cancel could stop it.";
// The notice beside it when the cancel stopped the storing of the statement's rows (or came
// as they ended, which may have been its doing).
std::string rowsCutByCancelText(std::int64_t storedRows);
// A cancelled statement whose transaction the cancel left failed.
inline constexpr std::string_view kCancelFailedTransactionText =
    "The cancel failed the transaction this statement ran in: nothing of the transaction will be "
    "kept, and the database refuses its further statements until it ends (ROLLBACK).";
// A statement the cancel came before, whose database fails the transaction for a cancel (as it
// would have had the cancel found the statement running), on the first such statement of a run.
inline constexpr std::string_view kCancelBeforeSentFailedTransactionText =
    "The cancel came before this statement was sent, and failed the transaction it was to run "
    "in, as it would have failed it had it found the statement running: nothing of the "
    "transaction will be kept, and the database refuses its further statements until it ends "
    "(ROLLBACK).";
// The error of a text run as several statements (a DELIMITER section) that the cancel stopped
// after the first ranToEnd of its pieces had run to their end. Requires: 0 < ranToEnd < pieces.
std::string piecesCancelledText(std::size_t ranToEnd, std::size_t pieces);

// --- What the database did ---

// A COMMIT that the server answered with ROLLBACK.
inline constexpr std::string_view kCommitRolledBackText =
    "The transaction had failed, so COMMIT rolled it back: nothing of it was kept.";
// The last notice of a statement whose database sent more notices than the driver keeps.
std::string noticesLeftOutText(std::size_t leftOut);
// What the database said beside the result, then, when it said more, how much was left out.
std::vector<std::string> databaseNotices(const sql::StatementEnd& end);
// The notice of a statement that shows only the first of the result sets it gave, given the number
// left out: "This statement returned 3 result sets; only the first is shown."
// Requires: leftOut > 0.
std::string furtherResultSetsNotice(std::size_t leftOut);
// The notice of a failed text run as several statements, the first ranToEnd of which had run to
// their end. Requires: 0 < ranToEnd < pieces.
std::string piecesRanBeforeFailureText(std::size_t ranToEnd, std::size_t pieces);
// What became of a statement whose result was cut at the row cap after keptRows rows: run to its
// end on the database (what it changed stands), or stopped there (undone, failing the
// transaction it ran in, or neither).
std::string rowCapText(const sql::StatementEnd& end, std::int64_t keptRows);
// The errors of a COPY through the client (sql::ClientCopy): the driver has neither end of it,
// so the rows sent were dropped (the server ran the COPY to its end), or the server was told
// that none would come (it failed the COPY, as it fails any statement).
inline constexpr std::string_view kCopyToClientText =
    "COPY TO STDOUT writes its rows to the client's output, which Lumra does not read: the server "
    "ran the COPY, and its rows were not kept. To see them, run the query itself (a SELECT); to "
    "write them to a file, use psql's \\copy.";
inline constexpr std::string_view kCopyFromClientText =
    "COPY FROM STDIN reads its rows from the client's input, which Lumra has none of: the server "
    "was told so and failed the COPY, and nothing was copied. Insert the rows with INSERT, or read "
    "them from a file with psql's \\copy.";

// --- Statements not sent ---

// The notice of a statement with nothing to run.
inline constexpr std::string_view kNothingToRunText =
    "Nothing was sent: the text holds only white space, comments and semicolons.";
// The errors of delimiter commands that the mysql client refuses.
inline constexpr std::string_view kNoDelimiterText =
    "DELIMITER must be followed by a 'delimiter' character or string. The line was not sent, and "
    "the statements after it end as those before it did.";
inline constexpr std::string_view kDelimiterBackslashText =
    "DELIMITER cannot contain a backslash character. The line was not sent, and the statements "
    "after it end as those before it did.";
// The error of a command of the mysql client.
inline constexpr std::string_view kClientCommandText =
    "Not sent: this line is a command of the mysql client, which carries it out itself; it is no "
    "statement for the server and is not carried out here.";
// After why a statement was not sent (a folder found moved, support::FolderMovedError, and ". ";
// a lost connection's words and " ").
inline constexpr std::string_view kNotSentText = "This statement was not sent to the database.";
// The error of a statement not sent because its connection was lost before its turn.
inline constexpr std::string_view kLostNotSentText =
    "Database connection was lost. This statement was not sent to the database.";
// The error of a statement whose split assumed a standard_conforming_strings (on: true) the
// session does not have (now).
std::string splitNoLongerHoldsText(bool assumed, bool now);

// --- The run's connection ---

// Each statement of a run that finds another connection in the slot than the one it was split
// for ends with this error, and none of them is sent.
inline constexpr std::string_view kConnectionChangedText =
    "The connection changed before this query ran: it was written for another connection, so "
    "nothing was sent.";
// Each statement of a run that finds the slot empty because the open of the connection it was
// written for failed (or was given up) ends with this error, and none of them is sent.
inline constexpr std::string_view kConnectionNotOpenedText =
    "The connection this query was written for did not open, so nothing was sent.";
// Each statement of a run whose flow could not be started ends with this error.
inline constexpr std::string_view kFlowNotStartedText = "The run could not be started.";

// --- What the session's settings keep from being read ---

// The error of a statement not sent for a setting of its session (sql::Unsent::SettingUnreadable
// and sql::Unsent::TextNotInEncoding, the setting in end.setting): what cannot be read in it, and
// what to set instead. Requires: end.setting.
std::string settingNotReadText(const sql::StatementEnd& end);
// Why a statement's rows are not there when a value of them could not be read in the session's
// settings (sql::StatementEnd::unreadValue); what stands of the statement follows it
// (resultNotKeptText).
std::string unreadValueText(const sql::UnreadValue& value);

// --- The result ---

// The failure of a statement whose result ran out of memory without a driver naming the value.
inline constexpr std::string_view kOutOfMemoryText =
    "Out of memory: a value of the result is too large to hold";
// The failure of a driver row whose number of values differs from the number of columns.
std::string rowWidthFailureText(std::size_t values, std::size_t columns);
// Why a statement's result is not there when the disk of the cache folder has no room for it.
inline constexpr std::string_view kDiskFullText =
    "The disk is full: the cache folder has no room for this statement's result";
// Before the cache's own words (the operation, the file and the system's reason) of another
// failure to store a statement's result.
inline constexpr std::string_view kResultNotStoredPrefix = "Its result could not be stored: ";
// The failure of a statement that ended with something other than an exception of ours.
inline constexpr std::string_view kUnexpectedErrorText =
    "Unexpected error while running the statement.";
// The message of the record of a success whose result the cache removed to keep within its limit,
// and the 404 of every route of that result (rows that are not all stored yet answer "not found").
inline constexpr std::string_view kResultRemovedText =
    "The result was removed from the cache to make room for newer ones; run its statement again "
    "to see it.";
// What stands of a statement the database had when the back end failed at what followed (its
// result could not be stored or read), after why: run to its end (what it did stands, with no
// transaction open after it, in the open transaction, in a failed one, or in whichever the driver
// cannot tell; a COMMIT that rolled back), or stopped before its end (undone, failing the
// transaction it ran in, or neither).
std::string resultNotKeptText(const sql::StatementEnd& end);

}  // namespace lumra::run
