#pragma once
// UUID: the standard 128-bit identifier, the key of the session record, with its text, URL
// piece, query parameter, header, JSON and stored forms.
//
// The canonical text is 36 characters: 32 lower-case hexadecimal digits in groups of 8, 4, 4, 4
// and 12 separated by hyphens. Readers accept either case of digit and nothing else (no braces,
// no missing hyphens, no blanks around). Every reader returns the value or a failure text.
// Threads: a UUID is an ordinary value; every function here is pure.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Entity/Types/EntityDef.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

class UUID {
 public:
  // The nil UUID (all bits zero).
  constexpr UUID() = default;
  // hi holds the first 64 bits as written, lo the last 64.
  constexpr UUID(std::uint64_t hi, std::uint64_t lo) : hi_(hi), lo_(lo) {}

  constexpr std::uint64_t high() const noexcept { return hi_; }
  constexpr std::uint64_t low() const noexcept { return lo_; }
  // The four 32-bit words, most significant first (the order the key hash takes them in).
  std::array<std::uint32_t, 4> words() const noexcept;

  friend constexpr bool operator==(const UUID&, const UUID&) = default;
  // The order of the 128-bit number, which is also the order of the canonical texts.
  friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

 private:
  std::uint64_t hi_ = 0;
  std::uint64_t lo_ = 0;
};

inline constexpr std::size_t kUuidTextLength = 36;

// The UUID check: exactly 36 bytes, hyphens at 8, 13, 18 and 23, hexadecimal digits elsewhere.
std::optional<UUID> parseUuid(std::string_view text) noexcept;

// The canonical text, always lower case.
std::string uuidToText(const UUID& uuid);
// The URL piece and query parameter form: the canonical text.
std::string uuidToPathPiece(const UUID& uuid);
// "Invalid UUID: " followed by the input: the failure text of the URL piece, query parameter and
// header readings.
std::string invalidUuidText(std::string_view input);
// The URL piece (and query parameter) reading: the check, or invalidUuidText(text).
Read<UUID> uuidFromPathPiece(std::string_view text);
// The header reading: the bytes as strict UTF-8, then as a URL piece. Bytes that are not valid
// UTF-8 fail the same way, with the bytes shown decoded (U+FFFD for each malformed sequence), so
// the failure text is itself always valid UTF-8.
Read<UUID> uuidFromHeader(std::string_view bytes);

// Display: the canonical text, unquoted, at any precedence.
std::string showUuid(const UUID& uuid);
// Reads the display form at the start of text, after the white space every key reader skips
// (support::skipUnicodeSpace): exactly 36 characters, then the unread rest.
std::optional<std::pair<UUID, std::string_view>> readUuidToken(std::string_view text);

// A JSON string of the canonical text.
support::Json uuidToJSON(const UUID& uuid);
// A JSON string passing the check. Throws support::JsonDecodeError ("expected Text, encountered
// Number"; "mzero" for a string that is not a UUID).
UUID uuidFromJSON(const support::JsonIn& in);

// The stored form: the canonical text as 36 bytes of a database-specific value.
PersistValue uuidToPersistValue(const UUID& uuid);
// SqlOther "uuid".
SqlType uuidSqlType();
// Only a database-specific value is read ("expected PersistDbSpecific" otherwise); its bytes are
// decoded as UTF-8 with U+FFFD for malformed sequences and checked ("not a valid UUID").
Read<UUID> uuidFromPersistValue(const PersistValue& value);

}  // namespace lumra::entity

template <>
struct std::hash<lumra::entity::UUID> {
  std::size_t operator()(const lumra::entity::UUID& uuid) const noexcept {
    return std::hash<std::uint64_t>{}(uuid.high() ^ (uuid.low() * 0x9E3779B97F4A7C15ULL));
  }
};
