/*
 * Turns the driver's account of a statement's end into sentences for its dataset, copying the
 * database's own notices unchanged and wording the rest from counts and flags.
 */
#include "Run/EndNotices.hpp"

namespace lumra::run {

std::string noticesLeftOutText(std::size_t leftOut) {
  return "The database sent " + std::to_string(leftOut) +
         (leftOut == 1 ? " more notice, which is left out." : " more notices, which are left out.");
}

std::vector<std::string> databaseNotices(const sql::StatementEnd& end) {
  std::vector<std::string> notices = end.notices;
  // The count goes last, after the notices it refers to; with zero left out, the list is just the
  // database's own.
  if (end.noticesLeftOut > 0) notices.push_back(noticesLeftOutText(end.noticesLeftOut));
  return notices;
}

std::string rowCapText(const sql::StatementEnd& end, std::int64_t keptRows) {
  const std::string rows = std::to_string(keptRows) + (keptRows == 1 ? " row" : " rows");
  if (end.ranToEnd) {
    return "The statement ran to its end on the database, and what it changed was kept; the "
           "result shows its first " +
           rows + ".";
  }
  const std::string stopped = "The statement was stopped at the row limit after its first " + rows +
                              ", before it ran to its end on the database";
  // Tested before the transaction's state, so an end that is both undone and Failed reads only as
  // undone.
  if (end.undone) return stopped + ", and what it changed was undone.";
  if (end.transaction == sql::TransactionState::Failed) {
    return stopped +
           ", which failed the transaction it ran in: nothing of the transaction will be "
           "kept.";
  }
  // Neither flag is set, so the sentence says nothing about what became of the changes.
  return stopped + ".";
}

}  // namespace lumra::run
