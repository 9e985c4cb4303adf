// Every sentence a dataset can carry beside the database's own words is in DatasetTexts, and the
// README lists each one under "Dataset messages and notices": each named text of DatasetTexts.hpp
// is in the table below (a text with parts that vary as one instance of it, a text that other
// words follow with "…" after it), each of the table's texts is in the README's list, and each
// of the list's is in the table.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Run/DatasetTexts.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::run {
namespace {

// One name may stand in several entries, one for each wording it can give: the names end up in a
// set, where repeats merge, while each text is looked up in the README on its own.
struct NamedText {
  std::string name;  // as DatasetTexts.hpp declares it
  std::string text;  // as the README lists it
};

// Drops the trailing spaces before adding " …", so one space stands before the ellipsis whether or
// not the constant ends in one: "Lost: " and "Lost:" both give "Lost: …".
std::string followed(std::string_view prefix) {
  // A copy, because the view's characters can't be changed; the empty() test in the loop keeps
  // back() off an empty string.
  std::string text(prefix);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text + " …";
}

// The end of a statement the database completed, for the texts whose wording depends on it. Fields
// not set here, such as undone, keep StatementEnd's defaults.
sql::StatementEnd ranToEnd(sql::TransactionState transaction, bool commitRolledBack = false) {
  sql::StatementEnd end;
  end.ranToEnd = true;
  end.transaction = transaction;
  end.commitRolledBack = commitRolledBack;
  return end;
}
// The counterpart for a statement that did not complete: ranToEnd stays at its default. Whether
// its work was undone and how the transaction stands are given separately, since the wording can
// turn on either.
sql::StatementEnd stopped(bool undone, sql::TransactionState transaction) {
  sql::StatementEnd end;
  end.undone = undone;
  end.transaction = transaction;
  return end;
}

// Builds the text through settingNotReadText itself, so the table holds its real wording. A value
// of "…" passes straight through as the README's placeholder.
std::string notRun(sql::Unsent unsent, std::string setting, std::string value) {
  sql::StatementEnd end;
  end.unsent = unsent;
  end.setting = sql::SessionSetting{std::move(setting), std::move(value)};
  return settingNotReadText(end);
}
using Why = sql::UnreadValue::Why;
// An empty setting means that no session setting goes with the unread value; value is then
// ignored.
std::string unread(Why why, std::string column, std::string text, std::string setting,
                   std::string value) {
  // The setting starts out absent and is filled in by the next line only when one was named.
  sql::UnreadValue unreadValue{why, std::move(column), std::move(text), std::nullopt};
  if (!setting.empty()) unreadValue.setting = sql::SessionSetting{setting, value};
  return unreadValueText(unreadValue);
}

// The expected texts come from the constants and functions themselves, so a reworded one fails
// until the README follows. The name check is met by a single entry per name, so a further wording
// of a function already here has to be added by hand.
std::vector<NamedText> datasetTexts() {
  using sql::TransactionState;
  // Arguments such as 1000 or 57 are part of the expected text: the README's instance must show
  // the same values, character for character.
  return {
      {"kConnectionLostPrefix", followed(kConnectionLostPrefix)},
      {"kNotReconnectedText", std::string(kNotReconnectedText)},
      {"kReconnectedText", std::string(kReconnectedText)},
      {"kNotReplacedText", std::string(kNotReplacedText)},
      {"kCutForCloseText", std::string(kCutForCloseText)},
      {"kOutcomeUnknownText", std::string(kOutcomeUnknownText)},
      {"kRowsDroppedMessage", std::string(kRowsDroppedMessage)},
      {"rowsNotReadMessage", rowsNotReadMessage("…")},
      {"kNotRunAfterSessionMoveText", std::string(kNotRunAfterSessionMoveText)},
      {"kNewSessionNoticeText", std::string(kNewSessionNoticeText)},
      {"kRanBeforeCancelText", std::string(kRanBeforeCancelText)},
      {"rowsCutByCancelText", rowsCutByCancelText(1000)},
      {"kCancelFailedTransactionText", std::string(kCancelFailedTransactionText)},
      {"kCancelBeforeSentFailedTransactionText",
       std::string(kCancelBeforeSentFailedTransactionText)},
      {"piecesCancelledText", piecesCancelledText(1, 2)},
      {"kCommitRolledBackText", std::string(kCommitRolledBackText)},
      {"noticesLeftOutText", noticesLeftOutText(57)},
      {"furtherResultSetsNotice", furtherResultSetsNotice(2)},
      {"piecesRanBeforeFailureText", piecesRanBeforeFailureText(1, 2)},
      {"rowCapText", rowCapText(ranToEnd(TransactionState::Idle), 1000000)},
      {"rowCapText", rowCapText(stopped(true, TransactionState::Idle), 1000000)},
      {"rowCapText", rowCapText(stopped(false, TransactionState::Failed), 1000000)},
      {"rowCapText", rowCapText(stopped(false, TransactionState::Unknown), 1000000)},
      {"kCopyToClientText", std::string(kCopyToClientText)},
      {"kCopyFromClientText", std::string(kCopyFromClientText)},
      {"kNothingToRunText", std::string(kNothingToRunText)},
      {"kNoDelimiterText", std::string(kNoDelimiterText)},
      {"kDelimiterBackslashText", std::string(kDelimiterBackslashText)},
      {"kClientCommandText", std::string(kClientCommandText)},
      {"kNotSentText", std::string(kNotSentText)},
      {"kLostNotSentText", std::string(kLostNotSentText)},
      {"splitNoLongerHoldsText", splitNoLongerHoldsText(true, false)},
      {"kConnectionChangedText", std::string(kConnectionChangedText)},
      {"kConnectionNotOpenedText", std::string(kConnectionNotOpenedText)},
      {"kFlowNotStartedText", std::string(kFlowNotStartedText)},
      {"kOutOfMemoryText", std::string(kOutOfMemoryText)},
      {"rowWidthFailureText", rowWidthFailureText(3, 2)},
      {"kDiskFullText", std::string(kDiskFullText)},
      {"kResultNotStoredPrefix", followed(kResultNotStoredPrefix)},
      {"kUnexpectedErrorText", std::string(kUnexpectedErrorText)},
      {"kResultRemovedText", std::string(kResultRemovedText)},
      {"resultNotKeptText", resultNotKeptText(ranToEnd(TransactionState::Idle))},
      {"resultNotKeptText", resultNotKeptText(ranToEnd(TransactionState::Open))},
      {"resultNotKeptText", resultNotKeptText(ranToEnd(TransactionState::Failed))},
      {"resultNotKeptText", resultNotKeptText(ranToEnd(TransactionState::Unknown))},
      {"resultNotKeptText", resultNotKeptText(ranToEnd(TransactionState::Idle, true))},
      {"resultNotKeptText", resultNotKeptText(stopped(true, TransactionState::Idle))},
      {"resultNotKeptText", resultNotKeptText(stopped(false, TransactionState::Failed))},
      {"resultNotKeptText", resultNotKeptText(stopped(false, TransactionState::Unknown))},
      {"settingNotReadText", notRun(sql::Unsent::TextNotInEncoding, "client_encoding", "LATIN1")},
      {"settingNotReadText", notRun(sql::Unsent::SettingUnreadable, "client_encoding", "EUC_TW")},
      {"settingNotReadText", notRun(sql::Unsent::SettingUnreadable, "TimeZone", "XXX3YYY")},
      {"settingNotReadText", notRun(sql::Unsent::SettingUnreadable, "DateStyle", "…")},
      {"unreadValueText", unread(Why::NotInEncoding, "a", "", "client_encoding", "LATIN1")},
      {"unreadValueText", unread(Why::NotInEncoding, "a", "", "client_encoding", "SQL_ASCII")},
      {"unreadValueText", unread(Why::UnknownForm, "a", "…", "", "")},
      {"unreadValueText",
       unread(Why::UnknownZone, "back", "10/26/2014 01:30:00 MSK", "TimeZone", "Europe/Moscow")},
      {"unreadValueText", unread(Why::SettingChanged, "", "", "DateStyle", "SQL, DMY")},
  };
}

// The names of the texts DatasetTexts.hpp declares: its constants and the functions that give a
// sentence.
std::set<std::string> declaredNames() {
  // Read from the source tree when the test runs.
  const std::string header =
      support::readWholeFile(std::string(LUMRA_SOURCE_DIR) + "/src/Run/DatasetTexts.hpp");
  std::set<std::string> names;
  // The name must follow its type after one space on the same line. With multiline, ^ matches at
  // each line's start, so an indented std::string, such as a parameter on a continued line, is not
  // taken for a function.
  const std::regex declared(R"((?:inline constexpr std::string_view|^std::string) (\w+)\b)",
                            std::regex::multiline);
  // The iterator keeps pointers into header and declared, so both have to be named objects that
  // outlive the loop.
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declared);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// The first quoted text of each item of the README's list of dataset texts, its lines joined.
std::vector<std::string> readmeTexts() {
  std::istringstream readme(support::readWholeFile(std::string(LUMRA_SOURCE_DIR) + "/README.md"));
  std::vector<std::string> items;
  bool inList = false;
  for (std::string line; std::getline(readme, line);) {
    // The heading must match as a whole line; the next "### " heading, whatever its words, ends
    // the list.
    if (line.starts_with("### ")) inList = line == "### Dataset messages and notices";
    if (!inList) continue;
    if (line.starts_with("- \"")) {
      // Drops "- " but keeps the opening quote, by which the second loop recognises an item.
      items.push_back(line.substr(2));
    } else if (line.starts_with("  ") && !items.empty()) {
      // Swaps the two-space indent for one space, so a text wrapped over two lines compares equal
      // to the unbroken one.
      items.back() += " " + line.substr(2);
    } else if (line.empty()) {
      // Indented lines after a blank one join this empty item instead of the text before it; they
      // then start with a space, not a quote, and are skipped.
      items.emplace_back();  // ends the item; dropped below
    }
  }
  std::vector<std::string> texts;
  for (const std::string& item : items) {
    if (item.size() < 2 || item[0] != '"') continue;
    // Starts at 1 to pass the opening quote: for "ab" followed by other words, close is 3 and
    // substr(1, 2) gives ab.
    const std::size_t close = item.find('"', 1);
    if (close != std::string::npos) texts.push_back(item.substr(1, close - 1));
  }
  return texts;
}

// The checks inside the loops are EXPECTs, so one run reports every mismatch.
TEST(DatasetTextsReadmeTest, EveryDatasetTextIsInTheReadmeAndEveryListedOneIsADatasetText) {
  const std::vector<NamedText> table = datasetTexts();
  std::set<std::string> tabled;
  std::set<std::string> texts;
  for (const NamedText& entry : table) {
    tabled.insert(entry.name);
    texts.insert(entry.text);
  }
  for (const std::string& name : declaredNames()) {
    EXPECT_TRUE(tabled.count(name)) << "DatasetTexts.hpp declares " << name
                                    << ", which is not in this test's table beside the README";
  }
  const std::vector<std::string> listed = readmeTexts();
  // Stops here because an empty list would fail every table entry below and hide the one cause.
  ASSERT_FALSE(listed.empty())
      << "README.md has no list under \"### Dataset messages and notices\"";
  const std::set<std::string> inReadme(listed.begin(), listed.end());
  for (const NamedText& entry : table) {
    EXPECT_TRUE(inReadme.count(entry.text))
        << entry.name << " is missing from the README's list: \"" << entry.text << "\"";
  }
  for (const std::string& text : listed) {
    EXPECT_TRUE(texts.count(text))
        << "the README lists a dataset text DatasetTexts does not give: \"" << text << "\"";
  }
}

}  // namespace
}  // namespace lumra::run
