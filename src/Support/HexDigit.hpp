#pragma once
// The value of one hexadecimal digit, for every reader of text written in hex: JSON's \u escapes,
// percent-encoding, UUIDs and the hexadecimal forms of number literals; and the digit of a value.
// Threads: pure functions.

namespace lumra::support {

// 0 to 15 for '0' to '9', 'a' to 'f' and 'A' to 'F'; -1 for any other byte.
constexpr int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '0' to '9' and 'A' to 'F' for 0 to 15. Requires: value < 16.
constexpr char upperHexDigit(unsigned value) noexcept {
  return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

}  // namespace lumra::support
