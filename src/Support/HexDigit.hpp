#pragma once
// The value of one hexadecimal digit, for every reader of text written in hex: JSON's \u escapes,
// percent-encoding, UUIDs and the hexadecimal forms of number literals.
// Threads: a pure function.

namespace lumra::support {

// 0 to 15 for '0' to '9', 'a' to 'f' and 'A' to 'F'; -1 for any other byte.
constexpr int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace lumra::support
