#pragma once
// CaseInsensitiveText: a text that compares without regard to letter case (the user's email).
//
// A value is made from one text, its given text, and keeps beside it the full Unicode case folding
// of that text (ICU's folding tables, default mappings: the sharp s folds to "ss", the capital I
// with dot above to "i" and U+0307), applied to the characters of Unicode 8.0 and earlier only;
// characters assigned later are left unchanged, so the stored form does not move with the ICU
// release. Equality, order and hash use the folded text only. The stored
// form is the folded text, so a unique key over the column treats spellings that differ only in
// case as the same value; a value read back has that folded text as its given text.
// Threads: an immutable value; every function here is pure.
#include <compare>
#include <functional>
#include <string>
#include <string_view>

#include "Entity/Types/EntityDef.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

// The full case folding of UTF-8 text (malformed sequences are taken as U+FFFD); characters
// assigned after Unicode 8.0 are kept as they are. It may be longer than the input.
std::string foldCase(std::string_view utf8);

class CaseInsensitiveText {
 public:
  explicit CaseInsensitiveText(std::string givenText);

  const std::string& givenText() const noexcept { return given_; }
  const std::string& foldedText() const noexcept { return folded_; }

  friend bool operator==(const CaseInsensitiveText& a, const CaseInsensitiveText& b) noexcept {
    return a.folded_ == b.folded_;
  }
  // UTF-8 byte order of the folded texts, which is their code point order.
  friend std::strong_ordering operator<=>(const CaseInsensitiveText& a,
                                          const CaseInsensitiveText& b) noexcept {
    return a.folded_.compare(b.folded_) <=> 0;
  }

 private:
  std::string given_;
  std::string folded_;
};

// The stored form: PersistText of the folded text, column type SqlString.
PersistValue ciTextToPersistValue(const CaseInsensitiveText& text);
SqlType ciTextSqlType();
// The stored-value text reading ("Unexpected null", "Cannot convert PersistDbSpecific to Text",
// ...), then a value made from the text read.
Read<CaseInsensitiveText> ciTextFromPersistValue(const PersistValue& value);

// The JSON form: a string of the given text; reading makes a value from a string ("expected Text,
// encountered Number" otherwise).
support::Json ciTextToJSON(const CaseInsensitiveText& text);
CaseInsensitiveText ciTextFromJSON(const support::JsonIn& in);

}  // namespace lumra::entity

template <>
struct std::hash<lumra::entity::CaseInsensitiveText> {
  std::size_t operator()(const lumra::entity::CaseInsensitiveText& text) const noexcept {
    return std::hash<std::string>{}(text.foldedText());
  }
};
