/*
 * Reads typed values out of a parsed Json tree and reports a mismatch as a JsonDecodeError that
 * names the place, such as $.items[2]. A JsonIn pairs a pointer to a value with its path: member,
 * element and pair give children whose path is one step longer, and the typed readers return what
 * the value holds or fail. JsonFields looks up an object's members through find and carries the
 * constructor and type names that word its failures. The free functions ending in Text hold the
 * wording of the messages.
 */
#include "Support/Json/JsonDecode.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "Support/Utf8.hpp"

namespace lumra::support {

namespace {

// Beyond this many digits a truncated number cannot fit the 2^100 bound.
constexpr std::int64_t kMaxIntegerDigits = 30;

// A letter, then letters and digits (Unicode classes): such a key is written as ".key".
bool isIdentifierKey(std::string_view key) {
  // An empty key has no first letter, so it is written in brackets.
  if (key.empty()) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < key.size()) {
    char32_t cp = 0;
    const auto b = static_cast<unsigned char>(key[pos]);
    if (b < 0x80) {
      cp = b;
      ++pos;
    } else {
      const std::size_t length = utf8SequenceLength(key, pos);
      // A length of zero leaves no character to decode; the key then takes the bracket form.
      if (length == 0) return false;
      cp = decodeUtf8(key, pos, length);
      pos += length;
    }
    const auto c = static_cast<UChar32>(cp);
    // The first character must be a letter: "a1" passes, while "1a" fails. An underscore is in
    // neither class, so "tool_name" is written as ['tool_name'].
    if (first ? !u_isalpha(c) : !u_isalnum(c)) return false;
    first = false;
  }
  return true;
}

}  // namespace

JsonPath JsonPath::key(std::string_view name) const {
  // Extends a copy, so one parent path can serve for many children.
  JsonPath p = *this;
  p.steps_.emplace_back(std::string(name));
  return p;
}

JsonPath JsonPath::index(std::size_t position) const {
  JsonPath p = *this;
  p.steps_.emplace_back(position);
  return p;
}

std::string JsonPath::toText() const {
  std::string out = "$";
  for (const auto& step : steps_) {
    if (const auto* position = std::get_if<std::size_t>(&step)) {
      out += '[';
      out += std::to_string(*position);
      out += ']';
      continue;
    }
    const std::string& name = std::get<std::string>(step);
    if (isIdentifierKey(name)) {
      out += '.';
      out += name;
      continue;
    }
    out += "['";
    // Going byte by byte is enough, since a quote or backslash byte never occurs inside a longer
    // UTF-8 sequence. The key it's gives ['it\'s'].
    for (char c : name) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    out += "']";
  }
  return out;
}

// The base is initialised before the members, so path and text are still whole when the message is
// built from them.
JsonDecodeError::JsonDecodeError(JsonPath path, std::string text)
    : Error(ErrorKind::BadRequest, "Error in " + path.toText() + ": " + text),
      path_(std::move(path)),
      text_(std::move(text)) {}

std::string missingRecordKeyText(std::string_view constructor, std::string_view typeName,
                                 std::string_view key) {
  return fmt::format("When parsing the record {} of type {} the key {} was not present.",
                     constructor, typeName, key);
}

std::string keyNotPresentText(std::string_view key) {
  std::string out = "key ";
  out += '"';
  // Escapes quotes and backslashes so that the end of the key stays recognisable: a"b is shown as
  // "a\"b".
  for (char c : key) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\" not present";
  return out;
}

std::string constructorMismatchText(std::string_view constructor, std::string_view typeName,
                                    std::string_view expected, JsonKind got) {
  return fmt::format("When parsing the constructor {} of type {} expected {} but got {}.",
                     constructor, typeName, expected, jsonKindName(got));
}

// The inner text may itself come from this function, so nested failures read from the outermost
// field inwards.
std::string fieldFailureText(std::string_view name, std::string_view inner) {
  return fmt::format("failed to parse field {}: {}", name, inner);
}

std::string typeMismatchText(std::string_view expected, JsonKind got) {
  return fmt::format("expected {}, encountered {}", expected, jsonKindName(got));
}

std::string notObjectText(std::string_view typeName, JsonKind got) {
  return fmt::format("When parsing {} expected Object but got {}.", typeName, jsonKindName(got));
}

std::string unknownTagText(std::string_view typeName, const std::vector<std::string_view>& tags,
                           std::string_view got) {
  return fmt::format(
      "When parsing {} expected an Object with a tag field where the value is one of [{}], but "
      "got {}.",
      typeName, fmt::join(tags, ", "), got);
}

std::string pairLengthText(std::size_t length) {
  return fmt::format("cannot unpack array of length {} into a pair", length);
}

std::string integerRangeText(const JsonNumber& number, std::string_view typeName) {
  return fmt::format("{} is out of range for {}", number.toText(), typeName);
}

std::string integerFractionText(const JsonNumber& number, std::string_view typeName) {
  return fmt::format("expected {}, a whole number, encountered {}", typeName, number.toText());
}

// Drops the fraction, rounding toward zero, by working on the decimal digits alone. The count of
// integer digits is summed in 128 bits because an exponent near the 64-bit limit plus the digit
// count could overflow. Large counts are turned away before the loops, so these run at most 30
// steps however big the exponent is.
std::optional<__int128> truncateJsonNumber(const JsonNumber& number) {
  const auto& digits = number.coefficient();
  const std::int64_t exponent = number.exponent();
  const auto digitCount = static_cast<std::int64_t>(digits.size());
  // Digits before the decimal point; none means a magnitude below one.
  const __int128 integerDigits = static_cast<__int128>(digitCount) + exponent;
  // For 0.5 the digits are "5" and the exponent -1, so there are 0 integer digits and the result
  // is 0.
  if (number.isZero() || integerDigits <= 0) return 0;
  if (integerDigits > kMaxIntegerDigits) return std::nullopt;
  __int128 value = 0;
  // Digits after the decimal point are left out: 12.5 is "125" with exponent -1, so 2 digits are
  // kept and give 12.
  const auto kept = static_cast<std::size_t>(std::min<__int128>(integerDigits, digitCount));
  for (std::size_t i = 0; i < kept; ++i) value = value * 10 + (digits[i] - '0');
  // Puts back the zeros that the normalised coefficient leaves out: 1200 is held as "12" with
  // exponent 2, so two rounds turn 12 into 1200.
  for (__int128 k = digitCount; k < integerDigits; ++k) value *= 10;
  constexpr __int128 kLimit = static_cast<__int128>(1) << 100;
  if (value >= kLimit) return std::nullopt;
  // The sign is applied last, so -12.5 gives -12 and not -13.
  return number.negative() ? -value : value;
}

// The typed readers end in this call with no return after it, so it must always throw.
void JsonIn::fail(std::string text) const { throw JsonDecodeError(path_, std::move(text)); }

// The caller vouches that child is the value under key; only the path is built from key.
JsonIn JsonIn::member(std::string_view key, const Json& child) const {
  return JsonIn(child, path_.key(key));
}

JsonIn JsonIn::element(std::size_t index, const Json& child) const {
  return JsonIn(child, path_.index(index));
}

// The reference points into the Json being read, so it is valid only while that value lives
// unchanged.
const std::string& JsonIn::text(std::string_view expected) const {
  if (const auto* s = value_->asString()) return *s;
  fail(typeMismatchText(expected, kind()));
}

bool JsonIn::boolean(std::string_view expected) const {
  if (const auto* b = value_->asBool()) return *b;
  fail(typeMismatchText(expected, kind()));
}

const JsonNumber& JsonIn::number(std::string_view expected) const {
  if (const auto* n = value_->asNumber()) return *n;
  fail(typeMismatchText(expected, kind()));
}

double JsonIn::toDouble(std::string_view expected) const { return number(expected).toDouble(); }

const JsonArray& JsonIn::array(std::string_view expected) const {
  if (const auto* a = value_->asArray()) return *a;
  fail(typeMismatchText(expected, kind()));
}

const JsonObject& JsonIn::object(std::string_view expected) const {
  if (const auto* o = value_->asObject()) return *o;
  fail(typeMismatchText(expected, kind()));
}

std::pair<JsonIn, JsonIn> JsonIn::pair(std::string_view expected) const {
  const JsonArray& items = array(expected);
  // The length is checked before the two elements are touched; a value that is not an array has
  // already failed in array().
  if (items.size() != 2) fail(pairLengthText(items.size()));
  return {element(0, items[0]), element(1, items[1])};
}

JsonFields JsonFields::record(const JsonIn& in, std::string_view constructor,
                              std::string_view typeName) {
  const JsonObject* object = in.value().asObject();
  // The failure is raised at the path of the record itself and names its constructor, unlike the
  // shorter text that plain gives.
  if (object == nullptr)
    in.fail(constructorMismatchText(constructor, typeName, "Object", in.kind()));
  JsonFields fields(in, *object);
  return fields.variant(constructor, typeName);
}

JsonFields JsonFields::plain(const JsonIn& in, std::string_view expected) {
  return JsonFields(in, in.object(expected));
}

// For a type with several constructors: the caller can read the tag first, then call variant with
// the constructor it selects. The type name is kept now because failUnknownTag needs it before a
// constructor is known.
JsonFields JsonFields::sum(const JsonIn& in, std::string_view typeName) {
  const JsonObject* object = in.value().asObject();
  if (object == nullptr) in.fail(notObjectText(typeName, in.kind()));
  JsonFields fields(in, *object);
  fields.typeName_ = std::string(typeName);
  return fields;
}

// Gives a copy over the same object and path whose missing keys are reported with the record
// wording; this value keeps its own.
JsonFields JsonFields::variant(std::string_view constructor, std::string_view typeName) const {
  JsonFields fields = *this;
  fields.missing_ = MissingText::Record;
  fields.constructor_ = std::string(constructor);
  fields.typeName_ = std::string(typeName);
  return fields;
}

// In the copy, a failure inside a member is reported at the object's path: for key b of $.a it
// says $.a, not $.a.b.
JsonFields JsonFields::withoutPathSteps() const {
  JsonFields fields = *this;
  fields.pathSteps_ = false;
  return fields;
}

// Absence is the only case that gives nullopt; a member holding null is returned like any other.
std::optional<JsonIn> JsonFields::find(std::string_view key) const {
  const Json* child = object_->find(key);
  if (child == nullptr) return std::nullopt;
  return pathSteps_ ? in_.member(key, *child) : in_.atSamePath(*child);
}

// Only an absent key fails here. A null is handed on, and it is the reader of the value that
// accepts or rejects it.
JsonIn JsonFields::required(std::string_view key) const {
  if (auto child = find(key)) return *child;
  in_.fail(missing_ == MissingText::Record ? missingRecordKeyText(constructor_, typeName_, key)
                                           : keyNotPresentText(key));
}

std::optional<JsonIn> JsonFields::optional(std::string_view key) const {
  auto child = find(key);
  // An explicit null counts as absent, so callers cannot tell the two apart; use find where that
  // matters.
  if (child && child->isNull()) return std::nullopt;
  return child;
}

std::string JsonFields::tag(std::string_view key) const {
  // The lambda returns a string by value, so the tag does not depend on the tree afterwards.
  return field(key, [](const JsonIn& v) { return v.text(); });
}

// The message uses typeName_, which sum, record and variant set but plain does not.
void JsonFields::failUnknownTag(const std::vector<std::string_view>& tags,
                                std::string_view got) const {
  in_.fail(unknownTagText(typeName_, tags, got));
}

}  // namespace lumra::support
