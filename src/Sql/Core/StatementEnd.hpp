#pragma once
// What the database did with one statement, as its driver saw it: whether the statement reached
// the database and ran to its end, what of it was undone, the state of the user's transaction
// afterwards, what became of its session, what it returned beside the result and what the server
// said. A driver reports these facts and words none of them; the run executor alone turns them
// into the statement's state, message and notices, and alone decides whether the next statement
// may be sent.
// Threads: a plain value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumra::sql {

// The user's transaction on the session, as the server last reported it.
enum class TransactionState {
  Idle,     // none is open
  Open,     // one is open and healthy: later statements run in it
  Failed,   // one is open and failed: the server refuses all but its end, which rolls it back
  Unknown,  // the session was lost, or the driver cannot tell
};

// Why a statement never reached the database, when it did not.
enum class Unsent : std::uint8_t {
  No,        // the database had it (also when it refused or failed it)
  Canceled,  // the cancel came before the driver sent it: nothing of it ran
  // Its driver would drop the rows the server returns for it and lose the session with them, and
  // the server refused the road that reads them: the failure is the server's refusal.
  RowsUnreadable,
  // A setting of the session that the driver reads results by has a value it cannot read them
  // in (StatementEnd::setting), and the statement may return rows (or its text could not be sent
  // in it): it was not sent, rather than run and its results read wrong.
  SettingUnreadable,
  // Its text holds a character the session's client encoding has no place for
  // (StatementEnd::setting): the database would not read it as written.
  TextNotInEncoding,
  // The driver's rules kept it from the database (a MySQL SET NAMES that would change the
  // connection's character set): nothing of it ran, and its failure says why.
  Refused,
};

// A setting of the session as the server reported it.
struct SessionSetting {
  std::string name;   // "client_encoding", "DateStyle", "TimeZone"
  std::string value;  // empty when the server reported none
  friend bool operator==(const SessionSetting&, const SessionSetting&) = default;
};

// A value of a statement's result that its driver could not read: the statement ran, and its
// rows from that one on were not read.
struct UnreadValue {
  enum class Why : std::uint8_t {
    NotInEncoding,   // its text is not valid in the session's client encoding (setting)
    UnknownForm,     // its text is in no form the driver reads for the column's type
    UnknownZone,     // it names its time zone by an abbreviation the session's TimeZone (setting)
                     // has for no such time, or for two
    SettingChanged,  // the statement changed the setting its values were read by (setting, as it
                     // is now) while they came, so those read may stand for other values
  };
  Why why = Why::UnknownForm;
  std::string column;  // the column's name
  std::string text;    // the start of the value's text, as far as it reads (empty for a change)
  std::optional<SessionSetting> setting;
  friend bool operator==(const UnreadValue&, const UnreadValue&) = default;
};

// A COPY that would move its rows through the client, which the drivers have neither end of.
enum class ClientCopy : std::uint8_t {
  None,
  ToClient,    // COPY ... TO STDOUT: the server sent its rows, and they were dropped
  FromClient,  // COPY ... FROM STDIN: the server was told that none would come, and failed it
};

struct StatementEnd {
  Unsent unsent = Unsent::No;
  // The server ran the statement to its end (it sent its last row and the statement's end), and
  // nothing of it was undone since: what it did stands, inside the user's transaction when it ran
  // in one. For a text run as several statements, all of them did.
  bool ranToEnd = false;
  // The statement was stopped before its end (its reader stopped early, or a cancel landed) and
  // what it did was rolled back: with the transaction the server ran it in, or to the driver's own
  // savepoint inside the user's transaction, which then goes on.
  bool undone = false;
  // The session ended (cut off, or lost) while the server had the statement, before its end or
  // its undoing came back: whether the server ran it to its end, and what of it stands, is not
  // known. Also for a statement the database may still finish after its cancel (a BigQuery job).
  bool outcomeUnknown = false;
  // The user's transaction once the statement was over.
  TransactionState transaction = TransactionState::Unknown;
  // The statement asked to commit the user's transaction, and the server rolled it back instead
  // (the transaction had failed): nothing of it was kept.
  bool commitRolledBack = false;
  // The server ran the statement, but its driver left the rows it returned unread, and gave the
  // session up for a new one of the database's (without the old one's current database, temporary
  // tables, variables, settings and transaction): later statements would run there.
  bool sessionReplaced = false;
  ClientCopy copy = ClientCopy::None;
  // The setting of Unsent::SettingUnreadable and Unsent::TextNotInEncoding.
  std::optional<SessionSetting> setting;
  // A value its driver could not read (the statement's rows ended there with a failure).
  std::optional<UnreadValue> unreadValue;
  // A text that the driver ran as several statements one at a time (a DELIMITER section of the
  // MySQL client's): how many the text holds, and how many of them, from the first on, ran to
  // their end. One statement for any other text.
  std::size_t pieces = 1;
  std::size_t piecesRanToEnd = 0;
  // The result sets the statement returned after the one its result shows, which are left out (a
  // CALL whose procedure selects more than once, a SQL Server batch of several selects).
  std::size_t furtherResultSets = 0;
  // The error the statement ended with once its rows had all come (a later statement of its batch,
  // or the procedure a CALL ran after it selected, raised it), in the database's words: the rows
  // stand, and the statement failed.
  std::optional<std::string> failedAfterRows;
  // What the server said beside the result (notices and warnings), in order, each as the database's
  // own client prints it; the driver keeps a bounded number of them.
  std::vector<std::string> notices;
  std::size_t noticesLeftOut = 0;  // those beyond the bound, not kept
  friend bool operator==(const StatementEnd&, const StatementEnd&) = default;
};

}  // namespace lumra::sql
