/*
 * Turns bytes into padded base64 text and back, working in 24-bit groups of three bytes or four
 * letters. The encoder indexes the alphabet, the decoder its inverse table, built at compile time.
 * base64DecodeStrict names the offset of the first bad character; base64Decode reduces its
 * failures to nullopt.
 */
#include "Support/Base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace lumra::support {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kInvalid = -1;

constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    // The cast keeps the index within 0 to 255 where char is signed. '=' is not in the alphabet,
    // so it stays kInvalid and reaches the decoder's padding test.
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}
constexpr std::array<int, 256> kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // n bytes fill n + 1 letters and '=' the rest: the single byte "M" (77) gives indices 19 and
      // 16, hence "TQ==".
      out += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return out;
}

Base64Decoded base64DecodeStrict(std::string_view text) {
  using Result = Base64Decoded;
  const auto invalidAt = [](std::size_t offset) {
    return Result(kError, "base64: input: invalid encoding at offset: " + std::to_string(offset));
  };
  // Whole groups are required before the loop, which reads text[g + 3] without a bounds check.
  // Empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return Result(kError, "base64: input: invalid length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t g = 0; g < text.size(); g += 4) {
    const bool last = g + 4 == text.size();
    std::uint32_t group = 0;
    std::size_t outBytes = 3;
    for (std::size_t j = 0; j < 4; ++j) {
      const auto c = static_cast<unsigned char>(text[g + j]);
      int value = kDecode[c];
      if (value == kInvalid) {
        // Padding only in the last group: "xx==" or "xxx=".
        const bool padding = c == '=' && last && ((j == 3) || (j == 2 && text[g + 3] == '='));
        if (!padding) return invalidAt(g + j);
        // The first '=' settles the byte count: at j = 2 one byte remains, at j = 3 two. A second
        // '=' must not change it, hence the test for 3. The zero value below keeps the earlier
        // letters shifted into place.
        if (outBytes == 3) outBytes = j - 1;
        value = 0;
      } else if (outBytes != 3) {
        return invalidAt(g + j);  // a letter after padding
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    for (std::size_t j = 0; j < outBytes; ++j) {
      out += static_cast<char>((group >> (16 - 8 * j)) & 0xFF);
    }
  }
  return Result(kValue, std::move(out));
}

std::optional<std::string> base64Decode(std::string_view text) {
  auto decoded = base64DecodeStrict(text);
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

}  // namespace lumra::support
