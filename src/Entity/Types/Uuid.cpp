#include "Entity/Types/Uuid.hpp"

#include "Entity/Types/Utf8Text.hpp"
#include "Support/BoundedQuote.hpp"
#include "Support/HexDigit.hpp"
#include "Support/Utf8.hpp"

namespace lumra::entity {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::size_t kHyphenPositions[] = {8, 13, 18, 23};
constexpr unsigned kNibbleBits = 4;

bool isHyphenPosition(std::size_t pos) noexcept {
  for (std::size_t hyphen : kHyphenPositions) {
    if (pos == hyphen) return true;
  }
  return false;
}

}  // namespace

std::array<std::uint32_t, 4> UUID::words() const noexcept {
  return {static_cast<std::uint32_t>(hi_ >> 32), static_cast<std::uint32_t>(hi_),
          static_cast<std::uint32_t>(lo_ >> 32), static_cast<std::uint32_t>(lo_)};
}

std::optional<UUID> parseUuid(std::string_view text) noexcept {
  if (text.size() != kUuidTextLength) return std::nullopt;
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  int digits = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (isHyphenPosition(pos)) {
      if (text[pos] != '-') return std::nullopt;
      continue;
    }
    const int value = support::hexValue(text[pos]);
    if (value < 0) return std::nullopt;
    // The first 16 digits are the high word.
    std::uint64_t& word = digits < 16 ? hi : lo;
    word = (word << kNibbleBits) | static_cast<std::uint64_t>(value);
    ++digits;
  }
  return UUID(hi, lo);
}

std::string uuidToText(const UUID& uuid) {
  std::string text;
  text.reserve(kUuidTextLength);
  int digits = 0;
  for (std::size_t pos = 0; pos < kUuidTextLength; ++pos) {
    if (isHyphenPosition(pos)) {
      text += '-';
      continue;
    }
    const std::uint64_t word = digits < 16 ? uuid.high() : uuid.low();
    const int shift = static_cast<int>((15 - digits % 16) * kNibbleBits);
    text += kHexDigits[(word >> shift) & 0xF];
    ++digits;
  }
  return text;
}

std::string uuidToPathPiece(const UUID& uuid) { return uuidToText(uuid); }

std::string invalidUuidText(std::string_view input) {
  return "Invalid UUID: " + support::boundedQuote(input);
}

Read<UUID> uuidFromPathPiece(std::string_view text) {
  if (auto uuid = parseUuid(text)) return *uuid;
  return ReadFailure{invalidUuidText(text)};
}

Read<UUID> uuidFromHeader(std::string_view bytes) {
  if (!isStrictUtf8(bytes)) return ReadFailure{invalidUuidText(lossyUtf8(bytes))};
  return uuidFromPathPiece(bytes);
}

std::string showUuid(const UUID& uuid) { return uuidToText(uuid); }

std::optional<std::pair<UUID, std::string_view>> readUuidToken(std::string_view text) {
  text.remove_prefix(support::skipUnicodeSpace(text, 0));
  if (text.size() < kUuidTextLength) return std::nullopt;
  auto uuid = parseUuid(text.substr(0, kUuidTextLength));
  if (!uuid) return std::nullopt;
  return std::pair{*uuid, text.substr(kUuidTextLength)};
}

support::Json uuidToJSON(const UUID& uuid) { return support::Json(uuidToText(uuid)); }

UUID uuidFromJSON(const support::JsonIn& in) {
  auto uuid = parseUuid(in.text("Text"));
  if (!uuid) in.fail("mzero");
  return *uuid;
}

PersistValue uuidToPersistValue(const UUID& uuid) { return PersistDbSpecific{uuidToText(uuid)}; }

SqlType uuidSqlType() { return sqlOther("uuid"); }

Read<UUID> uuidFromPersistValue(const PersistValue& value) {
  const auto* stored = value.get<PersistDbSpecific>();
  if (stored == nullptr) return ReadFailure{"expected PersistDbSpecific"};
  if (auto uuid = parseUuid(lossyUtf8(stored->value))) return *uuid;
  return ReadFailure{"not a valid UUID"};
}

}  // namespace lumra::entity
