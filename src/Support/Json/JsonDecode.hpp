#pragma once
// Reading records out of JSON values with the failure texts users and peers see:
// "Error in " + path + ": " + text, the path written as "$", "$.field", "$[0]", "$.a[0]['odd
// key']".
//
// A reader receives a JsonIn (a borrowed value and its path), checks kinds with the primitive
// readers, and descends with JsonFields, which looks members up and extends the path. Every
// failure throws JsonDecodeError at the place it arose; the first failure ends the reading.
// Threads: plain values; nothing is shared.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Support/Error.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::support {

// Where a value sits inside the document: member names and array indexes from the top.
class JsonPath {
 public:
  JsonPath() = default;  // the top-level value, "$"
  JsonPath key(std::string_view name) const;
  JsonPath index(std::size_t position) const;
  // "$" then ".name" for each member whose name is an identifier (a letter, then letters and
  // digits), "['name']" for any other (with ' and \ preceded by \), "[i]" for each index.
  std::string toText() const;
  friend bool operator==(const JsonPath&, const JsonPath&) = default;

 private:
  std::vector<std::variant<std::string, std::size_t>> steps_;
};

// A value that does not have the shape its reader expects. what() is the full message.
class JsonDecodeError : public Error {
 public:
  JsonDecodeError(JsonPath path, std::string text);
  const JsonPath& path() const noexcept { return path_; }
  // The failure text without "Error in $...: ".
  const std::string& text() const noexcept { return text_; }

 private:
  JsonPath path_;
  std::string text_;
};

// The standard failure texts.
// "When parsing the record <constructor> of type <typeName> the key <key> was not present."
std::string missingRecordKeyText(std::string_view constructor, std::string_view typeName,
                                 std::string_view key);
// "key \"<key>\" not present" (the key as a double-quoted literal)
std::string keyNotPresentText(std::string_view key);
// "When parsing the constructor <c> of type <t> expected <expected> but got <kind>."
std::string constructorMismatchText(std::string_view constructor, std::string_view typeName,
                                    std::string_view expected, JsonKind got);
// "failed to parse field <name>: <inner>"
std::string fieldFailureText(std::string_view name, std::string_view inner);
// "expected <expected>, encountered <kind>"
std::string typeMismatchText(std::string_view expected, JsonKind got);
// "When parsing <typeName> expected Object but got <kind>."
std::string notObjectText(std::string_view typeName, JsonKind got);
// "When parsing <typeName> expected an Object with a tag field where the value is one of
// [<tags joined by ", ">], but got <tag>."
std::string unknownTagText(std::string_view typeName, const std::vector<std::string_view>& tags,
                           std::string_view got);
// "cannot unpack array of length <n> into a pair"
std::string pairLengthText(std::size_t length);
// "<number> is out of range for <typeName>"
std::string integerRangeText(const JsonNumber& number, std::string_view typeName);
// "expected <typeName>, a whole number, encountered <number>"
std::string integerFractionText(const JsonNumber& number, std::string_view typeName);

// The number truncated toward zero (2.9 gives 2, -2.9 gives -2, 5e-400 gives 0), or nullopt
// when its magnitude is 2^100 or more. Cheap for any exponent.
std::optional<__int128> truncateJsonNumber(const JsonNumber& number);

// A value being read, with its path. Borrows the value, which must outlive this and every
// JsonIn derived from it.
class JsonIn {
 public:
  explicit JsonIn(const Json& value, JsonPath path = {}) : value_(&value), path_(std::move(path)) {}

  const Json& value() const noexcept { return *value_; }
  const JsonPath& path() const noexcept { return path_; }
  JsonKind kind() const noexcept { return value_->kind(); }
  bool isNull() const noexcept { return value_->isNull(); }

  // Throws JsonDecodeError with this value's path.
  [[noreturn]] void fail(std::string text) const;

  // A child one step down, or (atSamePath) one whose failures are reported at this path.
  JsonIn member(std::string_view key, const Json& child) const;
  JsonIn element(std::size_t index, const Json& child) const;
  JsonIn atSamePath(const Json& child) const { return JsonIn(child, path_); }

  // Kind checks; another kind fails with typeMismatchText(expected, kind).
  const std::string& text(std::string_view expected = "Text") const;
  bool boolean(std::string_view expected = "Bool") const;
  const JsonNumber& number(std::string_view expected = "Scientific") const;
  // The nearest double; infinity where beyond the double range.
  double toDouble(std::string_view expected = "Double") const;
  const JsonArray& array(std::string_view expected = "[a]") const;
  const JsonObject& object(std::string_view expected) const;

  // A JSON number truncated toward zero; a result outside T fails with integerRangeText (never
  // wraps). For numbers a peer or a stored file may write with a fraction.
  template <std::integral T>
  T integer(std::string_view expected = "Int") const {
    return checkedInteger<T>(number(expected), expected);
  }

  // A JSON number of no fraction (22, 22.0 and 2.2e1 alike): one with a fraction fails with
  // integerFractionText, one outside T with integerRangeText. For members a client is told are
  // integers, where 0.5 is a mistake to point out rather than a value to round.
  template <std::integral T>
  T wholeNumber(std::string_view expected = "Int") const {
    const JsonNumber& n = number(expected);
    if (!n.isInteger()) fail(integerFractionText(n, expected));
    return checkedInteger<T>(n, expected);
  }

  // Every element read by readElement(JsonIn) at its index, in order.
  template <class F>
  auto list(F&& readElement, std::string_view expected = "[a]") const {
    const JsonArray& items = array(expected);
    using Item = std::decay_t<std::invoke_result_t<F&, JsonIn>>;
    std::vector<Item> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) out.push_back(readElement(element(i, items[i])));
    return out;
  }

  // A two-element array; another kind fails with typeMismatchText(expected), another length with
  // pairLengthText.
  std::pair<JsonIn, JsonIn> pair(std::string_view expected = "(a,b)") const;

 private:
  template <std::integral T>
  T checkedInteger(const JsonNumber& n, std::string_view expected) const {
    const auto v = truncateJsonNumber(n);
    if (!v || *v < static_cast<__int128>(std::numeric_limits<T>::min()) ||
        *v > static_cast<__int128>(std::numeric_limits<T>::max())) {
      fail(integerRangeText(n, expected));
    }
    return static_cast<T>(*v);
  }

  const Json* value_;
  JsonPath path_;
};

// The members of one object being read. Which texts its failures use is chosen by the factory:
// record() for records read by name and type ("When parsing the record ..."), plain() for objects
// whose missing keys read "key \"k\" not present", sum() for tagged unions.
class JsonFields {
 public:
  // Not an object: constructorMismatchText(constructor, typeName, "Object", kind).
  // Missing member: missingRecordKeyText(constructor, typeName, key).
  static JsonFields record(const JsonIn& in, std::string_view constructor,
                           std::string_view typeName);
  // Not an object: typeMismatchText(expected, kind). Missing member: keyNotPresentText(key).
  static JsonFields plain(const JsonIn& in, std::string_view expected);
  // Not an object: notObjectText(typeName, kind). Missing member: keyNotPresentText(key), until
  // variant() names the alternative the tag chose.
  static JsonFields sum(const JsonIn& in, std::string_view typeName);

  // The same members; a missing one now fails with missingRecordKeyText(constructor, typeName).
  JsonFields variant(std::string_view constructor, std::string_view typeName) const;
  // The same members; children are reported at this object's path (readers that add no step).
  JsonFields withoutPathSteps() const;

  const JsonIn& in() const noexcept { return in_; }
  const JsonObject& object() const noexcept { return *object_; }

  // The member's value; a missing member fails.
  JsonIn required(std::string_view key) const;
  // The member's value; nullopt when missing or null.
  std::optional<JsonIn> optional(std::string_view key) const;
  // The member's value; nullopt only when missing (null is returned).
  std::optional<JsonIn> find(std::string_view key) const;

  // A required member read by read(JsonIn); a failure inside gets fieldFailureText(key, ...).
  template <class F>
  auto field(std::string_view key, F&& read) const {
    const JsonIn child = required(key);
    return prefixFailures(key, [&] { return read(child); });
  }
  // An optional member (missing or null is nullopt) read by read(JsonIn), failures prefixed.
  template <class F>
  auto optionalField(std::string_view key, F&& read) const {
    using Item = std::decay_t<std::invoke_result_t<F&, JsonIn>>;
    const auto child = optional(key);
    if (!child) return std::optional<Item>();
    return prefixFailures(key, [&] { return std::optional<Item>(read(*child)); });
  }
  // The text of the tag member: missing fails as a missing key, a non-string with
  // fieldFailureText(key, typeMismatchText("Text", kind)).
  std::string tag(std::string_view key = "tag") const;
  // unknownTagText for this sum's type name. Requires: made by sum().
  [[noreturn]] void failUnknownTag(const std::vector<std::string_view>& tags,
                                   std::string_view got) const;

 private:
  enum class MissingText { Record, Key };
  JsonFields(JsonIn in, const JsonObject& object) : in_(std::move(in)), object_(&object) {}

  template <class G>
  static auto prefixFailures(std::string_view key, G&& run) {
    try {
      return run();
    } catch (const JsonDecodeError& e) {
      throw JsonDecodeError(e.path(), fieldFailureText(key, e.text()));
    }
  }

  JsonIn in_;
  const JsonObject* object_;
  MissingText missing_ = MissingText::Key;
  std::string constructor_;
  std::string typeName_;
  bool pathSteps_ = true;
};

// Parses text as JSON and reads it with read(JsonIn); a syntax failure becomes a JsonDecodeError
// at "$" whose text is the parser's description.
template <class F>
auto decodeJson(std::string_view text, F&& read, const JsonLimits& limits = {}) {
  Json value;
  try {
    value = parseJson(text, limits);
  } catch (const JsonSyntaxError& e) {
    throw JsonDecodeError(JsonPath(), e.what());
  }
  return read(JsonIn(value));
}

}  // namespace lumra::support
