#pragma once
// A JSON value with exact numbers, its strict parser and its compact writer.
//
// Numbers keep the exact decimal they were written as: a sign, an arbitrary-precision coefficient
// held as decimal digits and a 64-bit exponent, so 1e999999999 costs a few bytes and
// 0.1 stays 0.1. Objects keep their members in insertion order; parsing a text with a duplicate
// key keeps the last value (at the first key's place).
// Threads: a Json value is an ordinary value type; const access from several threads is safe.
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Support/Error.hpp"

namespace lumra::support {

// An exact decimal: (-1)^negative * coefficient * 10^exponent.
// Invariant (kept by every constructor): coefficient is ASCII digits with no leading zeros and no
// trailing zeros ("0" for zero, whose exponent is 0 and sign positive, but for negativeZero()), so
// equal values have equal representations and operator== compares values exactly.
// Memory: 32 bytes; a coefficient of more than 16 digits adds one heap block of its size.
class JsonNumber {
 public:
  JsonNumber() noexcept { inline_[0] = '0'; }  // zero
  JsonNumber(const JsonNumber& other);
  JsonNumber(JsonNumber&& other) noexcept;
  JsonNumber& operator=(const JsonNumber& other);
  JsonNumber& operator=(JsonNumber&& other) noexcept;
  ~JsonNumber();

  static JsonNumber fromInt64(std::int64_t value);
  static JsonNumber fromUint64(std::uint64_t value);
  // The shortest decimal strictly inside the double's rounding interval (shortestDigits, so the
  // double nearest 10^23 gives 9.999999999999999e22); zero for either zero.
  // Requires: value is finite.
  static JsonNumber fromDouble(double value);
  // Zero written "-0", the JSON of a double's negative zero: the one number whose sign is not its
  // value's. It equals and orders as zero; toDouble() gives -0.0. No other factory makes it.
  static JsonNumber negativeZero() noexcept;
  // Any JSON number text ("-12.50e3"); nullopt when the text is not one or the exponent leaves
  // the 64-bit range.
  static std::optional<JsonNumber> fromText(std::string_view text);
  // From parts; the coefficient's digits are normalised. Requires: coefficient is all digits.
  static JsonNumber fromParts(bool negative, std::string_view coefficientDigits,
                              std::int64_t exponent);

  bool negative() const noexcept { return negative_; }
  // Valid while the number is unchanged.
  std::string_view coefficient() const noexcept {
    return {isInline() ? inline_ : heap_, digitCount_};
  }
  std::int64_t exponent() const noexcept { return exponent_; }
  bool isZero() const noexcept { return digitCount_ == 1 && coefficient()[0] == '0'; }
  bool isInteger() const noexcept { return exponent_ >= 0; }

  // The value when it is an integer within range; nullopt otherwise (never rounds).
  std::optional<std::int64_t> toInt64() const;
  // The nearest double (infinity when out of range, like strtod).
  double toDouble() const;
  // The JSON text written by the compact writer: plain decimal while the leading digit lies
  // between 10^-6 and 10^20 ("100000000000000000000", "0.000001", "-12.5"), otherwise scientific
  // form with "e" and no "+" ("1.5e-7", "1e21", "1.25e30"). Where the leading digit's exponent
  // would pass the 64-bit range, the coefficient's digits and the held exponent instead
  // ("123456e9223372036854775806"), so every number's text reads back as the number.
  std::string toText() const;

  friend bool operator==(const JsonNumber& a, const JsonNumber& b) noexcept {
    return (a.negative_ == b.negative_ || a.isZero()) && a.exponent_ == b.exponent_ &&
           a.coefficient() == b.coefficient();
  }
  // Numeric order (exact).
  friend std::strong_ordering operator<=>(const JsonNumber& a, const JsonNumber& b);

 private:
  static constexpr std::size_t kInlineDigits = 16;

  bool isInline() const noexcept { return digitCount_ <= kInlineDigits; }
  // Replaces the coefficient with lead then tail. Requires: digits with the invariant above.
  void setCoefficient(std::string_view lead, std::string_view tail = {});
  void release() noexcept;
  // Takes other's value and block; other is left zero when it had a block.
  // Requires: this owns no block.
  void takeFrom(JsonNumber& other) noexcept;

  std::int64_t exponent_ = 0;
  std::uint32_t digitCount_ = 1;
  bool negative_ = false;
  union {
    char inline_[kInlineDigits];  // while digitCount_ <= kInlineDigits
    char* heap_;                  // owned, digitCount_ bytes, beyond that
  };
};

class Json;
using JsonArray = std::vector<Json>;

// Members in insertion order with lookup by key. Keys are unique: set() replaces in place.
class JsonObject {
 public:
  using Member = std::pair<std::string, Json>;
  JsonObject() = default;
  JsonObject(std::initializer_list<Member> members);
  // From members in order; a repeated key keeps the last value at the first key's place.
  // Linear time, so building a large object member by member through set() is not needed.
  static JsonObject fromMembers(std::vector<Member> members);

  // The member's value, or nullptr when absent. Valid until the object is next changed.
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Adds the member at the end, or replaces the value of an existing key in place.
  void set(std::string key, Json value);
  bool erase(std::string_view key);

  // Defined after Json: a body that reaches into a Member needs Json complete.
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  std::vector<Member>::const_iterator begin() const noexcept;
  std::vector<Member>::const_iterator end() const noexcept;
  const std::vector<Member>& members() const noexcept { return members_; }

  // Equal when both hold the same keys with equal values, in any order.
  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  std::vector<Member> members_;
};

// The JSON kinds, named as failure texts name them.
enum class JsonKind { Object, Array, String, Number, Boolean, Null };
// "Object", "Array", "String", "Number", "Boolean" or "Null".
std::string_view jsonKindName(JsonKind kind) noexcept;

class Json {
 public:
  using Value = std::variant<std::nullptr_t, bool, JsonNumber, std::string, JsonArray, JsonObject>;

  Json() : value_(nullptr) {}
  Json(std::nullptr_t) : value_(nullptr) {}
  Json(bool b) : value_(b) {}
  Json(JsonNumber n) : value_(std::move(n)) {}
  Json(int n) : value_(JsonNumber::fromInt64(n)) {}
  Json(long n) : value_(JsonNumber::fromInt64(n)) {}
  Json(long long n) : value_(JsonNumber::fromInt64(n)) {}
  Json(unsigned n) : value_(JsonNumber::fromUint64(n)) {}
  Json(unsigned long n) : value_(JsonNumber::fromUint64(n)) {}
  Json(unsigned long long n) : value_(JsonNumber::fromUint64(n)) {}
  // Requires: finite (JSON has no NaN or infinity).
  Json(double d) : value_(JsonNumber::fromDouble(d)) {}
  Json(std::string s) : value_(std::move(s)) {}
  Json(std::string_view s) : value_(std::string(s)) {}
  Json(const char* s) : value_(std::string(s)) {}
  Json(JsonArray a) : value_(std::move(a)) {}
  Json(JsonObject o) : value_(std::move(o)) {}

  JsonKind kind() const noexcept;
  bool isNull() const noexcept { return std::holds_alternative<std::nullptr_t>(value_); }
  bool isBool() const noexcept { return std::holds_alternative<bool>(value_); }
  bool isNumber() const noexcept { return std::holds_alternative<JsonNumber>(value_); }
  bool isString() const noexcept { return std::holds_alternative<std::string>(value_); }
  bool isArray() const noexcept { return std::holds_alternative<JsonArray>(value_); }
  bool isObject() const noexcept { return std::holds_alternative<JsonObject>(value_); }

  // Typed access; each returns nullptr when the value is of another kind.
  const bool* asBool() const noexcept { return std::get_if<bool>(&value_); }
  const JsonNumber* asNumber() const noexcept { return std::get_if<JsonNumber>(&value_); }
  const std::string* asString() const noexcept { return std::get_if<std::string>(&value_); }
  const JsonArray* asArray() const noexcept { return std::get_if<JsonArray>(&value_); }
  const JsonObject* asObject() const noexcept { return std::get_if<JsonObject>(&value_); }
  JsonArray* asArray() noexcept { return std::get_if<JsonArray>(&value_); }
  JsonObject* asObject() noexcept { return std::get_if<JsonObject>(&value_); }

  const Value& value() const noexcept { return value_; }

  friend bool operator==(const Json&, const Json&) = default;

 private:
  Value value_;
};

inline std::size_t JsonObject::size() const noexcept { return members_.size(); }
inline bool JsonObject::empty() const noexcept { return members_.empty(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::begin() const noexcept {
  return members_.begin();
}
inline std::vector<JsonObject::Member>::const_iterator JsonObject::end() const noexcept {
  return members_.end();
}

// A text that is not one JSON value. what() describes the fault and its byte offset.
class JsonSyntaxError : public Error {
 public:
  JsonSyntaxError(std::string description, std::size_t offset);
  // The description alone, without the offset ("unexpected end of input").
  const std::string& description() const noexcept { return description_; }
  std::size_t offset() const noexcept { return offset_; }

 private:
  std::string description_;
  std::size_t offset_;
};

// A well-formed text (so far) whose value would take more memory than limits.maxTreeBytes.
class JsonTooLargeError : public Error {
 public:
  explicit JsonTooLargeError(std::size_t limit);
};

struct JsonLimits {
  std::size_t maxDepth = 512;                  // nested arrays and objects
  std::size_t maxBytes = 1024u * 1024 * 1024;  // input size
  // The memory the parsed value may take (values, members, spare container room, long strings
  // and numbers, and the index of a large object while it is built), as the parser counts it
  // while it goes; a text of n bytes takes at most about 30 n.
  std::size_t maxTreeBytes = std::numeric_limits<std::size_t>::max();
};

// Parses exactly one JSON value (RFC 8259, UTF-8, surrounding whitespace allowed; nothing else
// after it). Strings must be valid UTF-8 and escapes well formed; lone surrogate escapes are
// rejected. Throws JsonSyntaxError, or JsonTooLargeError as soon as the value being built passes
// limits.maxTreeBytes (before any later syntax fault is seen); never recurses deeper than
// limits.maxDepth.
Json parseJson(std::string_view text, const JsonLimits& limits = {});

// The compact form: no whitespace, members in order, strings escaped with \" \\ \b \f \n \r \t
// and \u00XX for the other control characters; everything else (including non-ASCII) as UTF-8.
// Bytes that are not valid UTF-8 (text from a database or a file may hold them) are written as
// U+FFFD, so the output is always valid JSON.
std::string writeJson(const Json& value);
// Appends the compact form to out (for streaming writers).
void appendJson(std::string& out, const Json& value);
// Appends a JSON string literal of text to out.
void appendJsonString(std::string& out, std::string_view text);
// The same without the quotes. Slices of a text cut before bytes that start a character (not
// before a UTF-8 continuation byte) give, one after the other, what the whole text gives: for
// writing a long string a piece at a time.
void appendJsonStringContent(std::string& out, std::string_view text);

}  // namespace lumra::support
