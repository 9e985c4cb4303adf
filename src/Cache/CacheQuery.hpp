#pragma once
// One page request of a cached result: what the rows are ordered by, in which direction, where
// rows with a null sort value go, and the window (limit, offset) of the ordered rows.
// The model validates nothing: any column number, limit and offset can be carried; the column
// number is checked against the result's columns by the statements that use it.
// Threads: a plain value type.
#include <cstdint>
#include <variant>

namespace lumra::cache {

enum class SortOrder { SortAsc, SortDesc };

// Arrival order: the cache table's rowid.
struct RowID {
  friend bool operator==(const RowID&, const RowID&) = default;
};
// A result column by its number, counted from 1.
struct ColNum {
  std::int64_t number = 1;
  friend bool operator==(const ColNum&, const ColNum&) = default;
};
using SortColumn = std::variant<RowID, ColNum>;

enum class NullOrder { NullsFirst, NullsLast };

struct CacheQuery {
  SortColumn querySortColumn = RowID{};
  SortOrder querySortOrder = SortOrder::SortAsc;
  NullOrder queryNullOrder = NullOrder::NullsLast;
  std::int64_t queryLimit = 0;
  std::int64_t queryOffset = 0;

  friend bool operator==(const CacheQuery&, const CacheQuery&) = default;
};

}  // namespace lumra::cache
