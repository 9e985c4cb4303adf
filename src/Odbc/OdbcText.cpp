#include "Odbc/OdbcText.hpp"

#include "Support/Utf8.hpp"

namespace lumra::odbc {
namespace {

bool isOdbcWhiteSpace(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point ending at text[end - 1] and its length. Requires: valid UTF-8, end > 0.
std::pair<char32_t, std::size_t> lastCodePoint(std::string_view text, std::size_t end) noexcept {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const std::size_t length = end - start;
  if (length == 1) return {static_cast<unsigned char>(text[start]), 1};
  return {support::decodeUtf8(text, start, length), length};
}

}  // namespace

std::string_view stripOdbcWhiteSpace(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    const auto [cp, length] = lastCodePoint(text, end);
    if (!isOdbcWhiteSpace(cp)) break;
    end -= length;
  }
  std::size_t start = 0;
  while (start < end) {
    const auto byte = static_cast<unsigned char>(text[start]);
    const std::size_t length = byte < 0x80 ? 1 : support::utf8SequenceLength(text, start);
    const char32_t cp = length == 1 ? byte : support::decodeUtf8(text, start, length);
    if (!isOdbcWhiteSpace(cp)) break;
    start += length;
  }
  return text.substr(start, end - start);
}

}  // namespace lumra::odbc
