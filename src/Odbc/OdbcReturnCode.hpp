#pragma once
// The success test of an ODBC return code: a call of the driver manager succeeded, perhaps with
// diagnostics to read, exactly when its code passes. Kept apart from the binding's other headers
// so that a caller can test a code without the ODBC headers; it owns and holds nothing.
// Threads: a pure function.
#include <cstdint>

namespace lumra::odbc {

// True exactly for SQL_SUCCESS (0) and SQL_SUCCESS_WITH_INFO (1).
constexpr bool sqlSucceeded(std::int16_t rc) noexcept { return (rc & 0xFFFE) == 0; }

}  // namespace lumra::odbc
