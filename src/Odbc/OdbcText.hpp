#pragma once
// The padding the fixed-width character types are stripped of. Bytes from a driver become text
// through support::lossyUtf8 (one U+FFFD per malformed byte).
// Threads: pure functions.
#include <string_view>

namespace lumra::odbc {

// The text without the spaces (U+0020) at its end: what a server pads a CHAR value with, and
// all that MySQL itself removes from one. Every other character stays, white space at the front
// and tabs or line feeds at the end included.
std::string_view trimCharPadding(std::string_view text) noexcept;

}  // namespace lumra::odbc
