#include "Entity/Types/CaseInsensitiveText.hpp"

#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace lumra::entity {

namespace {

// ICU takes lengths as 32-bit numbers; longer texts are folded in pieces, which is exact because
// each code point folds on its own.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

bool isContinuationByte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The folding tables stop at Unicode 8.0: a character assigned later is kept as it is, so a
// newer ICU never changes the stored form of a text (nor which texts a unique key joins).
bool foldsByTheTables(UChar32 c) noexcept {
  static constexpr UVersionInfo kLastFoldedVersion = {8, 0, 0, 0};
  UVersionInfo age;
  u_charAge(c, age);
  return std::memcmp(age, kLastFoldedVersion, sizeof age) <= 0;
}

void appendFolded(std::string& out, std::string_view piece) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
  icu::UnicodeString folded;
  // Full folding maps each code point on its own, so folding runs of foldable characters and
  // copying the others between them is exact.
  std::int32_t runStart = 0;
  bool runFolds = true;
  const auto flush = [&](std::int32_t end) {
    icu::UnicodeString run(text, runStart, end - runStart);
    // The default options give the full foldings (status C and F), not the Turkic ones.
    if (runFolds) run.foldCase(U_FOLD_CASE_DEFAULT);
    folded.append(run);
    runStart = end;
  };
  for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const bool folds = foldsByTheTables(text.char32At(i));
    if (folds != runFolds) {
      flush(i);
      runFolds = folds;
    }
  }
  flush(text.length());
  folded.toUTF8String(out);
}

}  // namespace

std::string foldCase(std::string_view utf8) {
  std::string folded;
  folded.reserve(utf8.size());
  while (utf8.size() > kPieceBytes) {
    std::size_t cut = kPieceBytes;
    // Cut before a character's first byte, never inside its sequence.
    while (cut > kPieceBytes - 4 && isContinuationByte(utf8[cut])) --cut;
    appendFolded(folded, utf8.substr(0, cut));
    utf8.remove_prefix(cut);
  }
  appendFolded(folded, utf8);
  return folded;
}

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
