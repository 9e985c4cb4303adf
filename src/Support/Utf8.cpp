/*
 * Validates, repairs, encodes, decodes and trims UTF-8 text, keeping no state between calls.
 * utf8SequenceLength decides what is well formed: the scanning loops step over ASCII bytes
 * themselves, ask it at a byte of 0x80 or more, and treat 0 as one malformed byte. decodeUtf8
 * checks nothing, so it is called here only after a non-zero length. utf8Prefix and
 * utf8BoundaryFrom look at continuation bits alone and do not validate.
 */
#include "Support/Utf8.hpp"

#include <cstdint>
#include <cstring>

namespace lumra::support {

// The lead byte fixes the length and may narrow the range of the second byte; that alone rules out
// overlong forms, surrogates and values above U+10FFFF. For ED A0 80 (U+D800), lead ED lowers
// maxSecond to 0x9F, so A0 fails and the result is 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t pos) noexcept {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  unsigned char minSecond = 0x80;
  unsigned char maxSecond = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) minSecond = 0xA0;  // overlong
    if (lead == 0xED) maxSecond = 0x9F;  // an encoded surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) minSecond = 0x90;  // overlong
    if (lead == 0xF4) maxSecond = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must precede the loop, which reads up to length bytes; a sequence cut off by the end of the
  // text is malformed.
  if (text.size() - pos < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    const unsigned char lo = k == 1 ? minSecond : 0x80;
    const unsigned char hi = k == 1 ? maxSecond : 0xBF;
    if (b < lo || b > hi) return 0;
  }
  return length;
}

// Each continuation byte carries six bits, the lead the rest: U+20AC becomes E2 (0xE0 | 2), 82
// (0x80 | 0x02), AC (0x80 | 0x2C).
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t decodeUtf8(std::string_view text, std::size_t pos, std::size_t length) noexcept {
  const auto lead = static_cast<unsigned char>(text[pos]);
  // The mask drops the length marker from the lead; any length but 2 or 3 is read as 4. C3 A9
  // gives 3, then (3 << 6) | 0x29 = U+00E9.
  char32_t cp = length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  return cp;
}

std::optional<std::size_t> firstInvalidUtf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text, pos);
    // The offset is that of the lead even when a later byte is at fault: "a" followed by E2 82
    // yields 1.
    if (length == 0) return pos;
    pos += length;
  }
  return std::nullopt;
}

std::string lossyUtf8(std::string_view text) {
  std::string out;
  assignLossyUtf8(out, text);
  return out;
}

namespace {

// The length of the text's leading run of ASCII bytes, eight at a time: most cells are ASCII
// whole, and are then copied in one piece.
std::size_t asciiPrefix(std::string_view text) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t pos = 0;
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t word = 0;
    // memcpy reads eight bytes at any alignment; the mask is the same in every byte, so byte order
    // does not matter.
    std::memcpy(&word, text.data() + pos, sizeof word);
    // pos stays at the start of this word, and the byte loop below finds the exact place within
    // it.
    if ((word & kHighBits) != 0) break;
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

}  // namespace

void assignLossyUtf8(std::string& out, std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::size_t ascii = asciiPrefix(text);
  if (ascii == text.size()) {
    out.assign(text);
    return;
  }
  out.clear();
  // Only a first estimate: each malformed byte grows from one byte to three, so out may still have
  // to grow.
  out.reserve(text.size());
  out.append(text.substr(0, ascii));
  std::size_t pos = ascii;
  while (pos < text.size()) {
    std::size_t run = pos;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    out.append(text.substr(pos, run - pos));
    pos = run;
    // The ASCII run may have reached the end, where utf8SequenceLength has no byte to read.
    if (pos == text.size()) break;
    const std::size_t length = utf8SequenceLength(text, pos);
    if (length == 0) {
      out.append(kReplacement);
      // Only one byte is passed, so those after it are judged afresh: E2 82 41 gives two
      // replacements and then "A".
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
}

bool isUnicodeSpace(char32_t cp) noexcept {
  if (cp == U' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0xA0) return true;
  return cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::size_t skipUnicodeSpace(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    char32_t cp = byte;
    if (byte >= 0x80) {
      length = utf8SequenceLength(text, pos);
      // Stops on the malformed byte itself, leaving it for the caller to see.
      if (length == 0) return pos;
      cp = decodeUtf8(text, pos, length);
    }
    if (!isUnicodeSpace(cp)) return pos;
    pos += length;
  }
  return pos;
}

std::string_view trimUnicodeSpace(std::string_view text) noexcept {
  // Code point boundaries: the first non-space code point and the end of the last one.
  std::size_t begin = text.size();
  // begin at text.size() means no non-space has been met yet, while end moves on with each one, so
  // inner spaces stay: " a b " ends with begin 1 and end 4.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    char32_t cp = byte;
    if (byte >= 0x80) {
      length = utf8SequenceLength(text, pos);
      if (length == 0) {
        // A length of 0 would keep the loop on this byte for ever.
        length = 1;
        cp = 0xFFFD;  // a malformed byte is not white space
      } else {
        cp = decodeUtf8(text, pos, length);
      }
    }
    if (!isUnicodeSpace(cp)) {
      if (begin == text.size()) begin = pos;
      end = pos + length;
    }
    pos += length;
  }
  // Empty or all-space text leaves end at 0; the result is then an empty view that still points
  // into text.
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string_view utf8Prefix(std::string_view text, std::size_t limit) noexcept {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out, and exists because text is longer than limit. For 61 C3
  // A9 and limit 2 it is A9, a continuation byte, so cut drops to 1.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::size_t utf8BoundaryFrom(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace lumra::support
