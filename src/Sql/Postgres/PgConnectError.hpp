#pragma once
// The failure of establishing a PostgreSQL connection, as the dispatch sees it. Kept apart from
// the libpq owners so that components above the driver need no libpq header.
// Threads: an exception is an immutable value once thrown; any thread may read or rethrow it.
#include <string>

#include "Support/Error.hpp"

namespace lumra::sql {

// libpq could not establish the connection; the text is libpq's own message.
class PgConnectError : public support::Error {
 public:
  explicit PgConnectError(const std::string& message)
      : support::Error(support::ErrorKind::External, message) {}
};

}  // namespace lumra::sql
