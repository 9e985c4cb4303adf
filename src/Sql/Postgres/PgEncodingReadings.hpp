#pragma once
// Where the server's conversion tables and ICU's for the same encoding part: the byte sequences
// that ICU reads as another character or refuses, with the server's reading of them, and the
// characters ICU writes in other bytes or not at all, with the server's bytes for them. Taken from
// the server's own conversion (convert_from of every one- and two-byte sequence, and EUC_JP's
// three-byte and GB18030's four-byte ones; convert_to of every character read so), so that
// PgClientEncoding reads and writes each character as the server does.
// Threads: constant data.
#include <cstdint>
#include <span>
#include <string_view>

namespace lumra::sql {

struct PgServerReading {
  std::uint32_t bytes = 0;  // the sequence, its first byte highest
  std::uint8_t length = 0;  // 2 to 4
  char32_t codePoint = 0;   // the character the server reads it as, or writes as it
};

// The readings of an encoding (by the server's name), sorted by length and then bytes; empty for
// one where ICU reads every sequence as the server does.
std::span<const PgServerReading> pgServerReadings(std::string_view encoding) noexcept;
// The writings of an encoding, sorted by character; empty for one where ICU writes every
// character the server reads as the server does.
std::span<const PgServerReading> pgServerWritings(std::string_view encoding) noexcept;

}  // namespace lumra::sql
