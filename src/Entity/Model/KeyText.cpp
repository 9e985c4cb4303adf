#include "Entity/Model/KeyText.hpp"

#include <charconv>

#include "Entity/Types/QuotedLiteral.hpp"
#include "Support/Utf8.hpp"

namespace lumra::entity {

namespace {

constexpr std::uint32_t kFnvPrime32 = 16777619u;
constexpr std::uint64_t kFnvPrime64 = 16777619u;

bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9') || c == '\''; }
bool isOperatorChar(char c) {
  return std::string_view("!#$%&*+./<=>?@\\^|-~:").find(c) != std::string_view::npos;
}

}  // namespace

std::int64_t hashTextWithSalt(std::int64_t salt, std::string_view utf8Text) {
  auto h = static_cast<std::uint32_t>(static_cast<std::uint64_t>(salt));
  const auto mix = [&h](std::uint16_t unit) {
    h = (h * kFnvPrime32) ^ (unit & 0xFFu);
    h = (h * kFnvPrime32) ^ (unit >> 8);
  };
  for (std::size_t pos = 0; pos < utf8Text.size();) {
    char32_t cp = static_cast<unsigned char>(utf8Text[pos]);
    std::size_t length = 1;
    if (cp >= 0x80) {
      length = support::utf8SequenceLength(utf8Text, pos);
      if (length == 0) {
        cp = 0xFFFD;
        length = 1;
      } else {
        cp = support::decodeUtf8(utf8Text, pos, length);
      }
    }
    pos += length;
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      mix(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      mix(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      mix(static_cast<std::uint16_t>(cp));
    }
  }
  return static_cast<std::int32_t>(h);
}

std::int64_t hashUuidWithSalt(std::int64_t salt, const std::uint32_t (&words)[4]) {
  auto h = static_cast<std::uint64_t>(salt);
  for (const std::uint32_t word : words) h = (h * kFnvPrime64) ^ word;
  return static_cast<std::int64_t>(h);
}

std::string showsPrecKeyBody(int precedence, const KeyNames& names,
                             const std::string& innerAtZero) {
  std::string body =
      std::string(names.constructor) + " {" + std::string(names.field) + " = " + innerAtZero + "}";
  return precedence >= 11 ? "(" + body + ")" : body;
}

namespace keytoken {

namespace {

// The length of the white-space character at the start of s, or 0: U+0009 to U+000D, U+0020,
// U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F and U+3000 (not U+0085 or U+2028).
std::size_t spaceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.front() == ' ' || (byte(0) >= 0x09 && byte(0) <= 0x0D)) return 1;
  if (s.starts_with("\xC2\xA0")) return 2;
  if (s.size() < 3) return 0;
  if (s.starts_with("\xE1\x9A\x80") || s.starts_with("\xE2\x80\xAF") ||
      s.starts_with("\xE2\x81\x9F") || s.starts_with("\xE3\x80\x80")) {
    return 3;
  }
  if (s.starts_with("\xE2\x80") && byte(2) >= 0x80 && byte(2) <= 0x8A) return 3;
  return 0;
}

}  // namespace

std::string_view skipSpace(std::string_view s) {
  while (const std::size_t n = spaceLength(s)) s.remove_prefix(n);
  return s;
}

std::optional<std::pair<std::string_view, std::string_view>> identifier(std::string_view s) {
  s = skipSpace(s);
  if (s.empty() || !isIdentStart(s.front())) return std::nullopt;
  std::size_t n = 1;
  while (n < s.size() && isIdentChar(s[n])) ++n;
  return std::make_pair(s.substr(0, n), s.substr(n));
}

std::optional<std::string_view> punct(std::string_view s, char c) {
  s = skipSpace(s);
  if (s.empty() || s.front() != c) return std::nullopt;
  return s.substr(1);
}

std::optional<std::string_view> equalsSign(std::string_view s) {
  s = skipSpace(s);
  std::size_t n = 0;
  while (n < s.size() && isOperatorChar(s[n])) ++n;
  if (s.substr(0, n) != "=") return std::nullopt;
  return s.substr(1);
}

}  // namespace keytoken

std::optional<std::pair<Bid, std::string_view>> readPrecBidToken(int precedence,
                                                                 std::string_view s) {
  const PrecReader<Bid> bare =
      [](int p, std::string_view in) -> std::optional<std::pair<Bid, std::string_view>> {
    if (p > 10) return std::nullopt;
    const auto tag = keytoken::identifier(in);
    if (!tag || tag->first != "Bid") return std::nullopt;
    const std::string_view rest = keytoken::skipSpace(tag->second);
    const auto literal = readQuotedLiteral(rest);
    if (!literal) return std::nullopt;
    return std::make_pair(Bid(literal->text), rest.substr(literal->consumed));
  };
  return keytoken::withParens<Bid>(precedence, s, bare);
}

std::optional<std::pair<std::int64_t, std::string_view>> readInt64Token(int, std::string_view s) {
  s = keytoken::skipSpace(s);
  std::int64_t value = 0;
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  if (begin != end && *begin == '-' &&
      (begin + 1 == end || !std::isdigit(static_cast<unsigned char>(begin[1])))) {
    return std::nullopt;
  }
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr == begin) return std::nullopt;
  return std::make_pair(value, s.substr(static_cast<std::size_t>(ptr - begin)));
}

}  // namespace lumra::entity
