#pragma once
// The words of what the database did with a statement (sql::StatementEnd): the notices the run
// executor puts in the statement's dataset beside what the database said itself.
// Threads: all functions are pure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Sql/Core/StatementEnd.hpp"

namespace lumra::run {

// A COMMIT that the server answered with ROLLBACK.
inline constexpr std::string_view kCommitRolledBackText =
    "The transaction had failed, so COMMIT rolled it back: nothing of it was kept.";
// A cancelled statement whose transaction the cancel left failed.
inline constexpr std::string_view kCancelFailedTransactionText =
    "The cancel failed the transaction this statement ran in: nothing of the transaction will be "
    "kept, and the database refuses its further statements until it ends (ROLLBACK).";

// The last notice of a statement whose database sent more notices than the driver keeps.
std::string noticesLeftOutText(std::size_t leftOut);

// What the database said beside the result, then, when it said more, how much was left out.
std::vector<std::string> databaseNotices(const sql::StatementEnd& end);

// What became of a statement whose result was cut at the row cap after keptRows rows: run to its
// end on the database (what it changed stands), or stopped there (undone, or failing the
// transaction it ran in).
std::string rowCapText(const sql::StatementEnd& end, std::int64_t keptRows);

}  // namespace lumra::run
