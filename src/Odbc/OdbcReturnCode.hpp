#pragma once
// The success test of an ODBC return code.
#include <cstdint>

namespace lumra::odbc {

// True exactly for SQL_SUCCESS (0) and SQL_SUCCESS_WITH_INFO (1).
constexpr bool sqlSucceeded(std::int16_t rc) noexcept { return (rc & 0xFFFE) == 0; }

}  // namespace lumra::odbc
