/*
 * Holds a text both as given and case folded, the two fixed together at construction. JSON writes
 * the given spelling but the stored column gets the folded one, so capitals do not survive a trip
 * through the database.
 */
#include "Entity/CaseInsensitiveText.hpp"

#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <utility>

namespace lumra::entity {

// Full folding can change the length: "Straße" becomes "strasse". Malformed UTF-8 turns into
// U+FFFD instead of failing.
std::string foldCase(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  // The default options give the full foldings (status C and F), not the Turkic ones.
  text.foldCase(U_FOLD_CASE_DEFAULT);
  std::string folded;
  text.toUTF8String(folded);
  return folded;
}

// The fold reads given_ because givenText is already moved from; given_ must stay declared before
// folded_.
CaseInsensitiveText::CaseInsensitiveText(std::string givenText)
    : given_(std::move(givenText)), folded_(foldCase(given_)) {}

PersistValue ciTextToPersistValue(const CaseInsensitiveText& text) {
  return PersistText{text.foldedText()};
}

SqlType ciTextSqlType() { return SqlType{}; }

Read<CaseInsensitiveText> ciTextFromPersistValue(const PersistValue& value) {
  auto text = textFromStoredValue(value);
  if (!text) return ReadFailure{text.failureText()};
  return CaseInsensitiveText(std::move(text).value());
}

support::Json ciTextToJSON(const CaseInsensitiveText& text) {
  return support::Json(text.givenText());
}

CaseInsensitiveText ciTextFromJSON(const support::JsonIn& in) {
  return CaseInsensitiveText(in.text("Text"));
}

}  // namespace lumra::entity
