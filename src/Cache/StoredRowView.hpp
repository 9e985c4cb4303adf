#pragma once
// The cells of the row a cache statement has just stepped to, seen in place: texts are views of
// SQLite's own bytes, so reading a row copies none of them. The cells read as decodeCacheRow
// reads the same row (the same kinds, the same failure texts); the rare stored forms that need
// more than a look (a date's server text, a number kept as a blob) are decoded by it into the
// view's own cells.
// Threads: one thread at a time per view.
#include <optional>
#include <span>
#include <vector>

#include "Cache/CellView.hpp"
#include "Cache/SqliteDb.hpp"
#include "Entity/Types/Column.hpp"
#include "Support/Outcome.hpp"

namespace lumra::cache {

class StoredRowView {
 public:
  // Reads the row statement stands on into cells(); a row that does not fit the columns is a
  // failure value (cells() is then empty). Requires: statement's last step returned a row.
  std::optional<support::Failure> read(std::span<const entity::Column> columns,
                                       const SqliteStatement& statement);
  // Valid until the statement steps again, is finalized, or read() is called again.
  std::span<const CellView> cells() const noexcept { return cells_; }

 private:
  std::vector<CellView> cells_;
  std::vector<entity::Field> decoded_;  // the cells decoded whole, which cells_ may point into
};

}  // namespace lumra::cache
