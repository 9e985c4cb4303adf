#pragma once
// One SQLite cell value, in SQLite's five storage classes, as the cache writes and reads them.
// Threads: a plain value type.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace lumra::cache {

struct SQLInteger {
  std::int64_t value = 0;
  friend bool operator==(const SQLInteger&, const SQLInteger&) = default;
};
struct SQLFloat {
  double value = 0;
  friend bool operator==(const SQLFloat&, const SQLFloat&) = default;
};
struct SQLText {
  std::string value;  // UTF-8
  friend bool operator==(const SQLText&, const SQLText&) = default;
};
struct SQLBlob {
  std::string bytes;
  friend bool operator==(const SQLBlob&, const SQLBlob&) = default;
};
struct SQLNull {
  friend bool operator==(const SQLNull&, const SQLNull&) = default;
};
using SQLValue = std::variant<SQLInteger, SQLFloat, SQLText, SQLBlob, SQLNull>;
// The cells of one stored row, in column order.
using SqlRow = std::vector<SQLValue>;

}  // namespace lumra::cache
