#pragma once
// The matching primitives the SQL lexers are built from.
//
// A matcher runs over the complete SQL text (UTF-8, held by the caller) at a byte position and
// either succeeds with the position after what it consumed, or fails with a message and at most
// one context label. A failure never moves the position: an alternative tried after it starts
// where the failed matcher started. The end of the text is final; nothing waits for more input.
//
// Characters are Unicode code points decoded from UTF-8, so a character outside the Basic
// Multilingual Plane is one character. A byte that does not begin a well-formed UTF-8 sequence is
// one character of its own whose value (kInvalidByteBase + byte) lies above U+10FFFF, so no
// character class accepts it but every "consume anything" step passes over it: the text is never
// rewritten, and token spans always rebuild the input byte for byte.
//
// Threads: everything here is a pure function of its arguments.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::sql {

// Decoded value of an ill-formed byte b: kInvalidByteBase + b.
inline constexpr char32_t kInvalidByteBase = 0x110000;

struct DecodedChar {
  char32_t codePoint = 0;
  std::size_t length = 0;  // bytes, 1 to 4
};

// The character starting at byte pos. Requires: pos < text.size().
DecodedChar decodeCharSlow(std::string_view text, std::size_t pos) noexcept;
inline DecodedChar decodeChar(std::string_view text, std::size_t pos) noexcept {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return {byte, 1};
  return decodeCharSlow(text, pos);
}

// The failure texts of the primitives.
inline constexpr std::string_view kFailString = "string";
inline constexpr std::string_view kFailNotEnoughInput = "not enough input";
inline constexpr std::string_view kFailSatisfy = "Failed reading: satisfy";
inline constexpr std::string_view kFailTakeWhile1 = "Failed reading: takeWhile1";
inline constexpr std::string_view kFailEmpty = "Failed reading: empty";
inline constexpr std::string_view kFailMzero = "Failed reading: mzero";

// Marks a failure that carries no label.
inline constexpr char32_t kNoLabel = 0xFFFFFFFF;

// The outcome of one matcher. Cheap to copy: messages are static texts and the only label a
// primitive attaches (matchChar's character) is kept as the character and rendered on demand.
class MatchResult {
 public:
  static constexpr MatchResult success(std::size_t end) noexcept { return MatchResult(end); }
  static constexpr MatchResult failure(std::string_view message,
                                       char32_t labelChar = kNoLabel) noexcept {
    return MatchResult(message, labelChar);
  }

  constexpr bool ok() const noexcept { return message_.empty(); }
  constexpr explicit operator bool() const noexcept { return ok(); }
  // Requires: ok().
  constexpr std::size_t end() const noexcept { return end_; }
  // Requires: !ok().
  constexpr std::string_view message() const noexcept { return message_; }
  // The context labels, outermost first: empty, or the display form of matchChar's character.
  std::vector<std::string> labels() const;

 private:
  constexpr explicit MatchResult(std::size_t end) noexcept : end_(end) {}
  constexpr MatchResult(std::string_view message, char32_t labelChar) noexcept
      : message_(message), labelChar_(labelChar) {}

  std::size_t end_ = 0;
  std::string_view message_;
  char32_t labelChar_ = kNoLabel;
};

// A matcher that can be stored in a table.
using Matcher = MatchResult (*)(std::string_view text, std::size_t pos);

// The label form of a character: between single quotes, with backslash escapes for the quote,
// the backslash and control characters and the decimal code above U+007F ('\'' for a quote).
// A character literal, so not support::displayText: the single quote is escaped, the double
// quote is not, and nothing follows a numeric escape, so no "\&" is ever needed.
std::string charLabel(char32_t c);

// True for 0-9, a-f and A-F only.
constexpr bool isHexDigitChar(char32_t c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool isBinaryDigitChar(char32_t c) noexcept { return c == '0' || c == '1'; }
constexpr bool isAsciiDigit(char32_t c) noexcept { return c >= '0' && c <= '9'; }
// General category Lu, Ll, Lt, Lm or Lo, in any script (never digits, marks or letter numbers).
bool isUnicodeLetter(char32_t c) noexcept;

// A test of single bytes as a table: entry b is test(b). The quick steps classify bytes with it.
template <typename T, typename Classify>
constexpr std::array<T, 256> byteTable(Classify classify) {
  std::array<T, 256> table{};
  for (int b = 0; b < 256; ++b) table[static_cast<std::size_t>(b)] = classify(b);
  return table;
}

// scanWhile(text, pos, test) for a test whose answer for ASCII bytes is the table ascii: those
// bytes are looked up, and only characters outside ASCII are decoded and given to test.
template <typename Test>
std::size_t scanWhileAscii(std::string_view text, std::size_t pos,
                           const std::array<bool, 256>& ascii, Test&& test) {
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (ascii[b]) {
      ++pos;
    } else if (b < 0x80) {
      break;
    } else {
      const DecodedChar d = decodeCharSlow(text, pos);
      if (!test(d.codePoint)) break;
      pos += d.length;
    }
  }
  return pos;
}

// "a-z", "A-Z", "0-9", "_" and "$": the ASCII identifier characters of both dialects.
inline constexpr auto kAsciiWordBytes = byteTable<bool>([](int b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
         b == '$';
});

// ---- Primitives. Each takes the text and a start position. ----

// Consumes literal exactly (byte for byte, so code point for code point). An empty literal always
// succeeds without consuming. Fails with "string" on a differing character and with
// "not enough input" when the text ends inside the literal.
constexpr MatchResult matchString(std::string_view text, std::size_t pos,
                                  std::string_view literal) noexcept {
  const std::size_t left = text.size() - pos;
  const std::size_t common = left < literal.size() ? left : literal.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (text[pos + i] != literal[i]) return MatchResult::failure(kFailString);
  }
  if (common < literal.size()) return MatchResult::failure(kFailNotEnoughInput);
  return MatchResult::success(pos + literal.size());
}

// The literal first, else the literal second (each tried at pos); when both fail, the failure
// of second. The lexers use it for prefixes written in either case ("B'" or "b'").
constexpr MatchResult matchEitherString(std::string_view text, std::size_t pos,
                                        std::string_view first, std::string_view second) noexcept {
  const MatchResult r = matchString(text, pos, first);
  return r.ok() ? r : matchString(text, pos, second);
}

// Consumes the character c. Failures carry the label of c.
inline MatchResult matchChar(std::string_view text, std::size_t pos, char32_t c) noexcept {
  if (pos >= text.size()) return MatchResult::failure(kFailNotEnoughInput, c);
  const DecodedChar d = decodeChar(text, pos);
  if (d.codePoint != c) return MatchResult::failure(kFailSatisfy, c);
  return MatchResult::success(pos + d.length);
}

// Consumes one character for which test holds.
template <typename Test>
MatchResult satisfyChar(std::string_view text, std::size_t pos, Test&& test) {
  if (pos >= text.size()) return MatchResult::failure(kFailNotEnoughInput);
  const DecodedChar d = decodeChar(text, pos);
  if (!test(d.codePoint)) return MatchResult::failure(kFailSatisfy);
  return MatchResult::success(pos + d.length);
}

// The end of the longest run, possibly empty, of characters for which test holds. Never fails.
template <typename Test>
std::size_t scanWhile(std::string_view text, std::size_t pos, Test&& test) {
  while (pos < text.size()) {
    const DecodedChar d = decodeChar(text, pos);
    if (!test(d.codePoint)) break;
    pos += d.length;
  }
  return pos;
}

template <typename Test>
MatchResult skipWhileChars(std::string_view text, std::size_t pos, Test&& test) {
  return MatchResult::success(scanWhile(text, pos, test));
}

// As skipWhileChars, but the run must hold at least one character.
template <typename Test>
MatchResult takeWhile1Chars(std::string_view text, std::size_t pos, Test&& test) {
  if (pos >= text.size()) return MatchResult::failure(kFailNotEnoughInput);
  const std::size_t end = scanWhile(text, pos, test);
  if (end == pos) return MatchResult::failure(kFailTakeWhile1);
  return MatchResult::success(end);
}

// Everything before the first character for which test holds (or to the end). Never fails.
template <typename Test>
MatchResult takeTillChar(std::string_view text, std::size_t pos, Test&& test) {
  return MatchResult::success(scanWhile(text, pos, [&](char32_t c) { return !test(c); }));
}

// Consumes any one character; "not enough input" at the end.
inline MatchResult anyCharacter(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return MatchResult::failure(kFailNotEnoughInput);
  return MatchResult::success(pos + decodeChar(text, pos).length);
}

// The result of matcher m, which must also have moved: a success in place fails with
// "Failed reading: empty".
template <typename M>
MatchResult mustConsume(std::string_view text, std::size_t pos, M&& m) {
  const MatchResult r = m(text, pos);
  if (r.ok() && r.end() == pos) return MatchResult::failure(kFailEmpty);
  return r;
}

inline MatchResult rejectMatch(std::string_view, std::size_t) noexcept {
  return MatchResult::failure(kFailMzero);
}
inline MatchResult acceptEmpty(std::string_view, std::size_t pos) noexcept {
  return MatchResult::success(pos);
}

// Runs m; on failure succeeds in place. Never fails.
template <typename M>
MatchResult skipOptional(std::string_view text, std::size_t pos, M&& m) {
  const MatchResult r = m(text, pos);
  return r.ok() ? r : MatchResult::success(pos);
}

// Succeeds in place exactly when m fails at pos; otherwise fails with "Failed reading: mzero".
// Never consumes.
template <typename M>
MatchResult notFollowedBy(std::string_view text, std::size_t pos, M&& m) {
  return m(text, pos).ok() ? MatchResult::failure(kFailMzero) : MatchResult::success(pos);
}

// Consumes up to the first character for which isDelimiter holds and that one character too; at
// the end of the text without a delimiter, everything up to the end. Never fails.
template <typename Test>
MatchResult skipThroughChar(std::string_view text, std::size_t pos, Test&& isDelimiter) {
  const std::size_t stop = scanWhile(text, pos, [&](char32_t c) { return !isDelimiter(c); });
  if (stop >= text.size()) return MatchResult::success(stop);
  return MatchResult::success(stop + decodeChar(text, stop).length);
}

// The longest run, possibly empty, of hexadecimal (binary) digits. Never fail.
inline MatchResult skipHexDigits(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() && isHexDigitChar(static_cast<unsigned char>(text[pos]))) ++pos;
  return MatchResult::success(pos);
}
inline MatchResult skipBinaryDigits(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() && isBinaryDigitChar(static_cast<unsigned char>(text[pos]))) ++pos;
  return MatchResult::success(pos);
}

// Tab to carriage return, space, no-break space and the space separators (Zs) above U+0377;
// not U+0085, U+180E, U+200B, U+2028, U+2029 or U+FEFF.
constexpr bool isSeparatorSpace(char32_t c) noexcept {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The end of the decimal number at pos, or npos. The first of these forms that matches, each
// after an optional "+" or "-": digits "." [digits] [exponent]; "." digits [exponent];
// digits exponent; digits. An exponent is "e" or "E", an optional sign and at least one digit;
// an exponent that is started but not finished is not part of the number. Digits are ASCII.
std::size_t decimalNumberEnd(std::string_view text, std::size_t pos) noexcept;

// low <= x <= high.
constexpr bool inIntRange(std::int64_t low, std::int64_t high, std::int64_t x) noexcept {
  return low <= x && x <= high;
}

// The rest of a quoted form after its opening quote q, through the next q that is not doubled; a
// doubled q is content. "not enough input" when no q closes it.
template <char q>
MatchResult doubledQuoteEnd(std::string_view text, std::size_t pos) noexcept {
  for (;;) {
    const std::size_t quote = text.find(q, pos);
    if (quote == std::string_view::npos) return MatchResult::failure(kFailNotEnoughInput);
    pos = quote + 1;
    if (pos < text.size() && text[pos] == q) {
      ++pos;
      continue;
    }
    return MatchResult::success(pos);
  }
}

// As doubledQuoteEnd, where a backslash also escapes the character after it.
template <char q>
MatchResult escapedQuoteEnd(std::string_view text, std::size_t pos) noexcept {
  constexpr char stops[] = {q, '\\', '\0'};
  for (;;) {
    const std::size_t stop = text.find_first_of(stops, pos);
    if (stop == std::string_view::npos) return MatchResult::failure(kFailNotEnoughInput);
    if (text[stop] == '\\') {
      const MatchResult escaped = anyCharacter(text, stop + 1);
      if (!escaped.ok()) return escaped;
      pos = escaped.end();
      continue;
    }
    pos = stop + 1;
    if (pos < text.size() && text[pos] == q) {
      ++pos;
      continue;
    }
    return MatchResult::success(pos);
  }
}

// Ordered choice: the first alternative that succeeds, each tried at pos; when all fail, the
// failure of the last; with no alternatives, "Failed reading: empty".
template <typename... Ms>
MatchResult firstOf([[maybe_unused]] std::string_view text, [[maybe_unused]] std::size_t pos,
                    Ms&&... ms) {
  MatchResult last = MatchResult::failure(kFailEmpty);
  static_cast<void>(((last = ms(text, pos), last.ok()) || ...));
  return last;
}

}  // namespace lumra::sql
