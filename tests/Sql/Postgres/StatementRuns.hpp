#pragma once
// One statement run through a connection's query operation, to its end: its rows (small results
// only) or its failure, and what the driver reports the database did with it.
// Threads: the caller's.
#include <string>

#include "Sql/Core/RawConnection.hpp"

namespace lumra::sql {

struct Ran {
  Outcome<QueryRows> rows = Failure{};
  StatementEnd end;
};

Ran runWithEnd(RawConnection& raw, const std::string& sql);

}  // namespace lumra::sql
