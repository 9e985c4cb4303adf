#pragma once
// Before a statement of a run goes to the server: the session still reads the script as its
// split assumed. A run's text is split before it runs, predicting PostgreSQL's
// standard_conforming_strings from the script's own statements; where the prediction fails (a
// SET that the server refused, a ROLLBACK TO SAVEPOINT, set_config(), another run in between),
// a statement whose quoted strings the server would read otherwise may be cut wrongly, and is
// not sent.
// Threads: pure apart from the connection's accessor, which may run on any thread.
#include <optional>
#include <string>

#include "Sql/Core/RawConnection.hpp"

namespace lumra::run {

// nullopt when the statement may run: its split assumed nothing (assumed is empty), the
// connection reports no such setting, or it reports the value assumed; else the statement's
// failure text (splitNoLongerHoldsText).
std::optional<std::string> splitNoLongerHolds(const sql::RawConnection& connection,
                                              std::optional<bool> assumed);

}  // namespace lumra::run
