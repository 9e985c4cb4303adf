#pragma once
// The failure value of the cache's row streams and statement builders: a message that ends the
// stream (a row that does not fit its columns, a column number the result does not have).
// Errors that SQLite or the file system report are exceptions instead, never this value.
#include <string>

namespace lumra::cache {

struct StreamFailure {
  std::string message;
  friend bool operator==(const StreamFailure&, const StreamFailure&) = default;
};

}  // namespace lumra::cache
