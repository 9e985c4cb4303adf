/*
 * Writes text as an escaped ASCII literal and reads such literals back. Writing decodes UTF-8 one
 * code point at a time and picks an escape for each; reading resolves each escape to a code point
 * and encodes it as UTF-8 again. Both directions share the control name table and the decoder. The
 * separator "\&" stands for no character and keeps an escape from running into the text after it.
 */
#include "Entity/QuotedLiteral.hpp"

#include <array>
#include <cstdint>

namespace lumra::entity {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The index is the control code itself, for writing and reading alike, so the order must not
// change.
constexpr std::array<std::string_view, 32> kControlNames{
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",   "b",  "t",  "n",
    "v",   "f",   "r",   "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Decodes one code point at text[pos], advancing pos; malformed input yields U+FFFD and
// consumes one byte.
char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF match no branch and leave length at 0, which the next
  // check treats as malformed.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  }
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  // A bad continuation byte consumes just the lead, so decoding resumes at the byte after it: E2
  // 82 41 gives U+FFFD twice, then 'A'.
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // The minimum rejects overlong forms, such as E0 80 80 for code point 0; surrogates and values
  // above U+10FFFF are rejected too.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return cp;
}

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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void appendQuotedLiteral(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = nextCodePoint(text, pos);
    // pos has already moved past the code point, so this is the byte that will follow the escape;
    // at the end, '\0' is neither a digit nor 'H'.
    const char next = pos < text.size() ? text[pos] : '\0';
    if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x20) {
      out += '\\';
      out += kControlNames[cp];
      // Without the separator, code 14 followed by 'H' would read back as \SOH, which is code 1.
      if (cp == 0x0E && next == 'H') out += "\\&";
    } else if (cp == 0x7F) {
      out += "\\DEL";
    } else {
      out += '\\';
      out += std::to_string(static_cast<std::uint32_t>(cp));
      // U+00E9 followed by '1' is written \233\&1; as \2331 it would read back as a single code
      // point.
      if (isDigit(next)) out += "\\&";
    }
  }
  out += '"';
}

std::string quotedLiteral(std::string_view text) {
  std::string out;
  appendQuotedLiteral(out, text);
  return out;
}

std::optional<QuotedLiteralRead> readQuotedLiteral(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  QuotedLiteralRead result;
  std::size_t pos = 1;
  // Reads as many digits as the base allows, and gives nothing when there are none or the value
  // passes 0x10FFFF. Checking after each digit also keeps the 32-bit value from wrapping.
  const auto readNumber = [&](int base, std::size_t& at) -> std::optional<char32_t> {
    std::uint32_t value = 0;
    const std::size_t start = at;
    while (at < text.size()) {
      const char c = text[at];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0 || digit >= base) break;
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
      if (value > 0x10FFFF) return std::nullopt;
      ++at;
    }
    if (at == start) return std::nullopt;
    return static_cast<char32_t>(value);
  };
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      result.consumed = pos + 1;
      return result;
    }
    if (c != '\\') {
      const std::size_t begin = pos;
      // Used here only to find where the code point ends; the original bytes are copied, so a
      // malformed byte stays as it is and is not replaced.
      nextCodePoint(text, pos);
      result.text.append(text.substr(begin, pos - begin));
      continue;
    }
    ++pos;
    if (pos >= text.size()) return std::nullopt;
    const char e = text[pos];
    std::optional<char32_t> cp;
    switch (e) {
      case '"': cp = '"', ++pos; break;
      case '\\': cp = '\\', ++pos; break;
      case '\'': cp = '\'', ++pos; break;
      // Continues the outer loop, since "\&" adds no text and would otherwise fail the check for a
      // missing code point.
      case '&': ++pos; continue;
      case 'x': ++pos, cp = readNumber(16, pos); break;
      case 'o': ++pos, cp = readNumber(8, pos); break;
      case '^':
        // '@' to '_' map to codes 0 to 31, so \^A is 1. Another character leaves cp empty and the
        // read fails.
        if (pos + 1 < text.size() && text[pos + 1] >= '@' && text[pos + 1] <= '_') {
          cp = static_cast<char32_t>(text[pos + 1] - '@');
          pos += 2;
        }
        break;
      default:
        if (isDigit(e)) {
          cp = readNumber(10, pos);
          break;
        }
        // The longest control name that matches ("SOH" before "SO").
        for (std::size_t length = 3; length >= 1 && !cp; --length) {
          const std::string_view name = text.substr(pos, length);
          for (std::size_t index = 0; index < kControlNames.size(); ++index) {
            // Near the end of the text, substr returns fewer bytes than asked for; the size check
            // stops a two-letter name from matching at length 3 and moving pos too far.
            if (kControlNames[index] == name && name.size() == length) {
              cp = static_cast<char32_t>(index);
              pos += length;
              break;
            }
          }
          if (!cp && length == 3 && name == "DEL") {
            cp = 0x7F;
            pos += 3;
          }
        }
    }
    if (!cp) return std::nullopt;
    appendUtf8(result.text, *cp);
  }
  // The text ended before a closing quote, so what was collected is dropped.
  return std::nullopt;
}

}  // namespace lumra::entity
