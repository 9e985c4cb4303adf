/*
 * Builds the sentences that tell a user what became of a statement and its rows: left unsent,
 * stopped, cut short, unreadable or not kept. The functions share no state and run nothing; they
 * assemble their text from their arguments alone, so a sentence is only as true as the
 * StatementEnd, UnreadValue or count handed in. Where several flags could apply, the order of the
 * tests decides which one is told.
 */
#include "Run/DatasetTexts.hpp"

namespace lumra::run {

namespace {

std::string_view onOff(bool value) { return value ? "on" : "off"; }

// After the words of a statement stopped before its end: what became of what it changed.
std::string_view stoppedOutcome(const sql::StatementEnd& end) {
  // Tested before the transaction's state, so a statement that was undone is told as undone even
  // when its transaction is marked failed as well.
  if (end.undone) return ", and what it changed was undone.";
  if (end.transaction == sql::TransactionState::Failed) {
    return ", which failed the transaction it ran in: nothing of the transaction will be kept.";
  }
  // The Idle, Open and Unknown states share this wording, which claims nothing about a later
  // commit or rollback.
  return "; what it changed until then was not undone.";
}

// "1 statement", "2 statements".
std::string statements(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " statement" : " statements");
}

// The words of the first ranToEnd of a text's pieces that ran, and the rest that did not.
struct PiecesWords {
  std::string first;  // "the first of the 3 statements of this text", "the first 2 of ..."
  std::string ran;    // "run to its end", "run to their end"
  std::string did;    // "what it did stands", "what they did stands"
  std::string rest;   // "the 2 after it did not run to their end"
};

// The wording follows two counts separately: ranToEnd for the pieces that ran, after for those
// that did not. With 2 of 3 it gives "the first 2 of the 3 statements of this text" and "the 1
// after them did not run to its end". Requires ranToEnd to be no more than pieces, as the unsigned
// subtraction would wrap round otherwise.
PiecesWords piecesWords(std::size_t ranToEnd, std::size_t pieces) {
  const bool one = ranToEnd == 1;
  const std::size_t after = pieces - ranToEnd;
  return {(one ? std::string("the first") : "the first " + std::to_string(ranToEnd)) + " of the " +
              statements(pieces) + " of this text",
          one ? "run to its end" : "run to their end",
          one ? "what it did stands" : "what they did stands",
          "the " + std::to_string(after) + (one ? " after it" : " after them") +
              (after == 1 ? " did not run to its end" : " did not run to their end")};
}

}  // namespace

// refusal lands inside the parentheses in mid-sentence, as the server's reason for not running the
// statement in the way that would have let its rows be read.
std::string rowsNotReadMessage(const std::string& refusal) {
  return "Not run: the ODBC driver does not hand over the rows the server returns for this "
         "statement, and cannot read anything on its connection after them, and the server would "
         "not run it where they can be read (" +
         refusal + "); sent as it is, it would have cost the session.";
}

std::string rowsCutByCancelText(std::int64_t storedRows) {
  // The count is of rows stored, not of rows the statement has; hence "may be": the cancel can
  // also come when the last row is already in.
  return "The cancel stopped the storing of its rows: the " + std::to_string(storedRows) +
         (storedRows == 1 ? " row shown may be only the first of them."
                          : " rows shown may be only the first of them.");
}

std::string piecesCancelledText(std::size_t ranToEnd, std::size_t pieces) {
  const PiecesWords words = piecesWords(ranToEnd, pieces);
  return "The cancel came once " + words.first + " had " + words.ran +
         " on the database: " + words.did + ", and " + words.rest + ".";
}

std::string piecesRanBeforeFailureText(std::size_t ranToEnd, std::size_t pieces) {
  PiecesWords words = piecesWords(ranToEnd, pieces);
  // piecesWords words its parts for the middle of a sentence after "had". Here they open one in
  // the past tense, so the first letter is raised and the leading "run" becomes "ran": "The first
  // of the 3 statements of this text ran to its end". Both edits rely on first starting with "the"
  // and ran with "run".
  words.first[0] = 'T';
  words.ran.replace(0, 3, "ran");
  return words.first + " " + words.ran + " on the database before the failure: " + words.did +
         ", and " + words.rest + ".";
}

std::string noticesLeftOutText(std::size_t leftOut) {
  return "The database sent " + std::to_string(leftOut) +
         (leftOut == 1 ? " more notice, which is left out." : " more notices, which are left out.");
}

std::vector<std::string> databaseNotices(const sql::StatementEnd& end) {
  // A copy, so end keeps its own list; the line that counts the missing notices comes last, after
  // those that were kept.
  std::vector<std::string> notices = end.notices;
  if (end.noticesLeftOut > 0) notices.push_back(noticesLeftOutText(end.noticesLeftOut));
  return notices;
}

std::string furtherResultSetsNotice(std::size_t leftOut) {
  // leftOut does not count the result set that is shown, so 2 left out are told as 3 returned.
  return "This statement returned " + std::to_string(leftOut + 1) +
         " result sets; only the first is shown.";
}

std::string rowCapText(const sql::StatementEnd& end, std::int64_t keptRows) {
  const std::string rows = std::to_string(keptRows) + (keptRows == 1 ? " row" : " rows");
  if (end.ranToEnd) {
    return "The statement ran to its end on the database, and what it changed was kept; the "
           "result shows its first " +
           rows + ".";
  }
  // stoppedOutcome brings its own leading comma or semicolon and its full stop, so nothing is put
  // between or after. One row of an undone statement ends in "after its first 1 row, before it ran
  // to its end on the database, and what it changed was undone."
  return "The statement was stopped at the row limit after its first " + rows +
         ", before it ran to its end on the database" + std::string(stoppedOutcome(end));
}

std::string splitNoLongerHoldsText(bool assumed, bool now) {
  std::string text = "Not run: the script was split with standard_conforming_strings ";
  text += onOff(assumed);
  text +=
      " here (the session's value when the run was created, as the statements before this "
      "one change it), but the session has it ";
  text += onOff(now);
  text +=
      ", so the server would read this statement's quoted strings, and where it ends, "
      "otherwise. Run it and the statements after it again.";
  return text;
}

std::string settingNotReadText(const sql::StatementEnd& end) {
  // Requires end.setting to be set: it is read here without a test, whichever sentence follows.
  const sql::SessionSetting& setting = *end.setting;
  const std::string value = "\u201c" + setting.value + "\u201d";
  // The reason is tested before the setting's name, because the client encoding can stand behind
  // two different refusals: here one character has no place in it, while in the next branch Lumra
  // cannot read the encoding at all.
  if (end.unsent == sql::Unsent::TextNotInEncoding) {
    return "Not run: the statement holds a character that the session's client encoding, " + value +
           ", has no place for, so the database would not read it as written. Set "
           "client_encoding to UTF8 and run it again.";
  }
  if (setting.name == "client_encoding") {
    return "Not run: Lumra reads no text in the session's client encoding, " + value +
           ", so it did not send a statement that may return rows or whose text is not ASCII. "
           "Set client_encoding to UTF8, or to another encoding Lumra reads, and run it again.";
  }
  if (setting.name == "TimeZone") {
    return "Not run: in the session's DateStyle the database writes a time with time zone by its "
           "zone's abbreviation, and Lumra finds no rules of the session's TimeZone, " +
           value +
           ", to tell the instant from it, so it did not send a statement that may return rows. "
           "Set DateStyle to ISO, or TimeZone to a zone of the time zone database, and run it "
           "again.";
  }
  return "Not run: Lumra reads no dates in the session's " + setting.name + ", " + value +
         ", so it did not send a statement that may return rows. Set DateStyle to ISO and run it "
         "again.";
}

std::string unreadValueText(const sql::UnreadValue& value) {
  std::string text = "Its rows could not be read: ";
  const std::string column = "a value of column \u201c" + value.column + "\u201d";
  // Starts with its own comma, so that it can follow the setting's name directly and vanish when
  // no setting was reported.
  const std::string setting =
      value.setting ? ", \u201c" + value.setting->value + "\u201d" : std::string();
  switch (value.why) {
    case sql::UnreadValue::Why::NotInEncoding:
      text += column + " is not valid text in the session's client encoding" + setting;
      // PostgreSQL converts nothing under SQL_ASCII, so bytes that form no valid text can arrive
      // without the server having refused them.
      if (value.setting && value.setting->value == "SQL_ASCII") {
        text += ", which passes on the bytes the database holds as they are";
      }
      break;
    case sql::UnreadValue::Why::UnknownForm:
      text += column + ", \u201c" + value.text + "\u201d, is in no form Lumra reads for its type";
      break;
    case sql::UnreadValue::Why::UnknownZone:
      // The quoted zone stands between two commas, and the second is added only when there is a
      // zone to quote; without one the text runs straight on from "TimeZone" to "has for no such
      // time".
      text += column + ", \u201c" + value.text +
              "\u201d, names its time zone by an abbreviation that the session's TimeZone" +
              setting + (value.setting ? "," : "") +
              " has for no such time, or for two, so the instant it stands for cannot be told";
      break;
    case sql::UnreadValue::Why::SettingChanged:
      // The value quoted is the one after the change, while the rows were read by the one before
      // it.
      text +=
          "the statement changed the session's " +
          (value.setting ? value.setting->name + " (now \u201c" + value.setting->value + "\u201d)"
                         : std::string("settings")) +
          " while its rows came, and they were read by what it was before, so they could "
          "read as other values than the database's";
      break;
  }
  return text + ".";
}

std::string resultNotKeptText(const sql::StatementEnd& end) {
  constexpr std::string_view kNotKept = " Only its result could not be kept.";
  if (end.ranToEnd) {
    std::string ran = "This statement ran to its end on the database";
    // Comes before the transaction's state: a COMMIT that rolled back leaves no transaction open,
    // and the Idle wording below would then say that what it did stands.
    if (end.commitRolledBack) {
      ran += ": the transaction had failed, so COMMIT rolled it back, and nothing of it was kept.";
      return ran + std::string(kNotKept);
    }
    switch (end.transaction) {
      case sql::TransactionState::Idle:
        ran += ", and what it did stands: no transaction is open after it.";
        break;
      case sql::TransactionState::Open:
        ran += ", and what it did is in the open transaction, which goes on.";
        break;
      case sql::TransactionState::Failed:
        ran +=
            ", and the transaction it ran in has failed: nothing of the transaction will be "
            "kept.";
        break;
      // With the state unknown, the text names both possibilities instead of choosing one.
      case sql::TransactionState::Unknown:
        ran += ", and what it did stands (committed, or in the transaction it ran in).";
        break;
    }
    return ran + std::string(kNotKept);
  }
  // From here on the closing sentence kNotKept is left out, since it would suggest that everything
  // but the result had succeeded. The order of the tests is that of stoppedOutcome: undone first,
  // then a failed transaction.
  const std::string stopped = "This statement was stopped on the database before its end";
  if (end.undone) return stopped + ", and what it did was undone.";
  if (end.transaction == sql::TransactionState::Failed) {
    return stopped +
           ", which failed the transaction it ran in: nothing of the transaction will be kept.";
  }
  return stopped + "; what it did until then was not undone.";
}

std::string rowWidthFailureText(std::size_t values, std::size_t columns) {
  return "The database returned a row of " + std::to_string(values) + " values for " +
         std::to_string(columns) + " columns.";
}

}  // namespace lumra::run
