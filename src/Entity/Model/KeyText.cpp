#include "Entity/Model/KeyText.hpp"

#include "Entity/Types/QuotedLiteral.hpp"
#include "Support/NumberLiteral.hpp"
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

std::string_view skipSpace(std::string_view s) { return s.substr(support::skipUnicodeSpace(s, 0)); }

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

std::optional<std::pair<std::int64_t, std::string_view>> readInt64Token(int precedence,
                                                                        std::string_view s) {
  const PrecReader<std::int64_t> signedLiteral =
      [](int, std::string_view in) -> std::optional<std::pair<std::int64_t, std::string_view>> {
    in = keytoken::skipSpace(in);
    const auto read = support::readNumberLiteral(in, 0, false);
    if (!read) return std::nullopt;
    const std::optional<std::int64_t> value = support::literalInt64(read->literal);
    if (!value) return std::nullopt;
    return std::make_pair(*value, in.substr(read->end));
  };
  return keytoken::withParens<std::int64_t>(precedence, s, signedLiteral);
}

}  // namespace lumra::entity
