#pragma once
// The white space the fixed-width character types are stripped of. Bytes from a driver become
// text through support::lossyUtf8 (one U+FFFD per malformed byte).
// Threads: pure functions.
#include <string_view>

namespace lumra::odbc {

// The text without white space at either end. White space is exactly U+0009..U+000D, U+0020,
// U+00A0, U+1680, U+2000..U+200A, U+202F, U+205F and U+3000 (not U+0085, U+180E, U+2028 or
// U+2029). Requires: valid UTF-8.
std::string_view stripOdbcWhiteSpace(std::string_view text) noexcept;

}  // namespace lumra::odbc
