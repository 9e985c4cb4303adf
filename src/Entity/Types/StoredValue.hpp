#pragma once
// The stored value in which every entity column travels to and from a relational store, its
// display text (used inside failure texts) and the general readings the entity layer builds on.
//
// Readings never throw: each returns the value or a failure text, and the caller decides.
// Threads: values are ordinary value types; every function here is pure.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Support/Expected.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::entity {

// A UTC instant in 100 ns ticks: holds every fraction the databases deliver (PostgreSQL: micro)
// and every four-digit year, BC dates included.
using UtcTime = support::UtcTime;
// A calendar date.
using Day = std::chrono::sys_days;

struct PersistValue;

struct PersistText {
  std::string value;
  friend bool operator==(const PersistText&, const PersistText&) = default;
};
struct PersistByteString {
  std::string value;
  friend bool operator==(const PersistByteString&, const PersistByteString&) = default;
};
struct PersistInt64 {
  std::int64_t value = 0;
  friend bool operator==(const PersistInt64&, const PersistInt64&) = default;
};
struct PersistDouble {
  double value = 0;
  friend bool operator==(const PersistDouble&, const PersistDouble&) = default;
};
// An exact fraction, kept as read; the denominator is positive.
struct PersistRational {
  std::int64_t numerator = 0;
  std::int64_t denominator = 1;
  friend bool operator==(const PersistRational&, const PersistRational&) = default;
};
struct PersistBool {
  bool value = false;
  friend bool operator==(const PersistBool&, const PersistBool&) = default;
};
struct PersistDay {
  Day value{};
  friend bool operator==(const PersistDay&, const PersistDay&) = default;
};
// Time since midnight.
struct PersistTimeOfDay {
  std::chrono::nanoseconds value{};
  friend bool operator==(const PersistTimeOfDay&, const PersistTimeOfDay&) = default;
};
struct PersistUTCTime {
  UtcTime value{};
  friend bool operator==(const PersistUTCTime&, const PersistUTCTime&) = default;
};
struct PersistNull {
  friend bool operator==(const PersistNull&, const PersistNull&) = default;
};
struct PersistList {
  std::vector<PersistValue> value;
};
struct PersistMap {
  std::vector<std::pair<std::string, PersistValue>> value;
};
struct PersistObjectId {
  std::string value;
  friend bool operator==(const PersistObjectId&, const PersistObjectId&) = default;
};
// Bytes handed to the database as they are (JSON documents, UUID texts).
struct PersistDbSpecific {
  std::string value;
  friend bool operator==(const PersistDbSpecific&, const PersistDbSpecific&) = default;
};

struct PersistValue {
  using Variant =
      std::variant<PersistText, PersistByteString, PersistInt64, PersistDouble, PersistRational,
                   PersistBool, PersistDay, PersistTimeOfDay, PersistUTCTime, PersistNull,
                   PersistList, PersistMap, PersistObjectId, PersistDbSpecific>;
  Variant v;

  PersistValue() : v(PersistNull{}) {}
  template <typename Alt>
  requires std::is_constructible_v<Variant, Alt&&> PersistValue(Alt&& alt)
      : v(std::forward<Alt>(alt)) {}  // NOLINT: a variant converts freely

  template <typename Alt>
  const Alt* get() const noexcept {
    return std::get_if<Alt>(&v);
  }
  bool isNull() const noexcept { return std::holds_alternative<PersistNull>(v); }
};

bool operator==(const PersistValue& a, const PersistValue& b);
bool operator==(const PersistList& a, const PersistList& b);
bool operator==(const PersistMap& a, const PersistMap& b);

// The outcome of a reading: the value, or the failure text. Never throws on construction.
template <typename T>
class Read : public support::Expected<T, std::string> {
  using Base = support::Expected<T, std::string>;

 public:
  Read(T value) : Base(support::kValue, std::move(value)) {}  // NOLINT: success converts
  static Read failure(std::string text) { return Read(support::kError, std::move(text)); }

  bool ok() const noexcept { return this->hasValue(); }
  // Requires: !ok().
  const std::string& failureText() const { return this->error(); }

 private:
  Read(support::ErrorTag tag, std::string text) : Base(tag, std::move(text)) {}
};

// A failed reading of another type carries its text over.
struct ReadFailure {
  std::string text;
  template <typename T>
  operator Read<T>() const {
    return Read<T>::failure(text);
  }  // NOLINT: implicit by design
};

// --- Display text -------------------------------------------------------------------------------

// The display text of one value: the variant's name, a blank and the payload in argument
// position ("PersistText \"abc\"", "PersistInt64 (-5)", "PersistNull").
std::string showPersistValue(const PersistValue& value);
// "[" + the values' display texts joined by "," + "]"; "[]" when empty.
std::string showPersistValues(const std::vector<PersistValue>& values);
// The same displays with every text, byte and database-specific payload shown as the display mask
// ("PersistText <hidden>"), inside lists and maps too; numbers, booleans and times stay. For the
// failure texts of rows that may hold secrets (tokens, service-account keys).
std::string showPersistValueHidingText(const PersistValue& value);
std::string showPersistValuesHidingText(const std::vector<PersistValue>& values);
// The display of an instant: "2016-01-02 03:04:05.25 UTC" (fraction only when not zero);
// "infinity" and "-infinity" for the infinite instants (support::kInfiniteFuture, kInfinitePast).
std::string showUtcTime(UtcTime time);
// The JSON text form of an instant: "2016-01-02T03:04:05.25Z" (fraction only when not zero).
std::string utcTimeJsonText(UtcTime time);

// --- General readings ---------------------------------------------------------------------------

// The text reading (textFromStoredValue): text unchanged, bytes decoded as UTF-8 with U+FFFD for
// invalid sequences, numbers, booleans and times as their display; null, list, map, object id and
// database-specific values fail with the fixed texts.
Read<std::string> textFromStoredValue(const PersistValue& value);
// The UTC timestamp reading (timeFromStoredValue).
Read<UtcTime> timeFromStoredValue(const PersistValue& value);
// The bytes reading: bytes unchanged, anything else through the text reading.
Read<std::string> bytesFromStoredValue(const PersistValue& value);
// The boolean reading: a boolean; an integer (0 false, any other true); bytes holding a decimal 0
// or 1 with an optional sign and leading zeros and nothing else. Other bytes are refused with
// "PersistField Bool failed parsing PersistByteString xs[<partial reading>] i[<bytes>]", the
// partial reading "Nothing" or "Just (<integer>,<rest>)"; other values with "Expected Bool,
// received: " + display.
Read<bool> boolFromStoredValue(const PersistValue& value);
// The integer reading of integer fields. A double is truncated toward zero; NaN, infinities and
// doubles outside the 64-bit range are refused like any other value that is not an integer.
Read<std::int64_t> int64FromStoredValue(const PersistValue& value);
// The 64-bit integer reading of integer keys: as int64FromStoredValue, and bytes made wholly of
// an optional sign and decimal digits read as that number. Other bytes are refused with
// "PersistField Int64 failed parsing PersistByteString xs[...] i[...]" (as for booleans), digits
// outside 64 bits and every other value with "int64 Expected Integer, received: " + display.
Read<std::int64_t> keyInt64FromStoredValue(const PersistValue& value);
// The list-of-texts reading (notices).
Read<std::vector<std::string>> textListFromStoredValue(const PersistValue& value);
// The map reading (getPersistMap): a map's pairs, no pairs for null, text or bytes holding a JSON
// object of stored values; anything else fails with "Expected PersistMap, received: " + display
// (the display hiding text payloads when hideText is set).
Read<std::vector<std::pair<std::string, PersistValue>>> mapFromStoredValue(
    const PersistValue& value, bool hideText = false);

// Parses "YYYY-MM-DD[T ]HH:MM:SS[.fraction]" (with the given separator) at the start of text;
// the instant and the number of bytes read, or nullopt. Fraction digits beyond the seventh are
// read but dropped.
std::optional<std::pair<UtcTime, std::size_t>> parseUtcTimePrefix(std::string_view text,
                                                                  char separator);

}  // namespace lumra::entity
