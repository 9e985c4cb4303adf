#pragma once
// The display text, reader and hash of entity keys, shared by every key type.
//
// A key displays as "<Constructor> {<field> = <value>}" with the value at precedence 0, and in
// parentheses at precedence 11 or more. The reader works on tokens with white space allowed before
// each, accepts balanced parentheses (up to kMaxDisplayParentheses deep) and returns the unread
// rest; it has at most one result. Hashes follow the general hashing facility (32-bit text hash
// over UTF-16LE units, 64-bit UUID hash over four 32-bit words).
// Threads: pure functions.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Entity/Types/Bid.hpp"

namespace lumra::entity {

inline constexpr std::int64_t kDefaultHashSalt = static_cast<std::int64_t>(0xdc36d1615b7400a4ULL);

std::int64_t hashTextWithSalt(std::int64_t salt, std::string_view utf8Text);
// words: the UUID's four 32-bit words, most significant first.
std::int64_t hashUuidWithSalt(std::int64_t salt, const std::uint32_t (&words)[4]);

// The names a key type is displayed and read by.
struct KeyNames {
  std::string_view constructor;  // "RunKey"
  std::string_view field;        // "unRunKey"
};

// A reader of one value at a precedence: the value and the unread rest, or nothing.
template <typename T>
using PrecReader =
    std::function<std::optional<std::pair<T, std::string_view>>(int, std::string_view)>;

// Appends "(" when precedence >= 11, then "<constructor> {<field> = " + inner + "}".
std::string showsPrecKeyBody(int precedence, const KeyNames& names, const std::string& innerAtZero);

// Reads the constructor form around a value read by inner at precedence 0.
template <typename T>
std::optional<std::pair<T, std::string_view>> readPrecKeyForm(int precedence,
                                                              std::string_view input,
                                                              const KeyNames& names,
                                                              const PrecReader<T>& inner);

// Token primitives of the reader (white space skipped before each token).
namespace keytoken {
std::string_view skipSpace(std::string_view s);
// The identifier at the start (after white space) and the rest.
std::optional<std::pair<std::string_view, std::string_view>> identifier(std::string_view s);
// The rest after the punctuation character c.
std::optional<std::string_view> punct(std::string_view s, char c);
// The rest after a lone "=" (an operator run that is exactly "=").
std::optional<std::string_view> equalsSign(std::string_view s);
// Tries the bare form at the given precedence, else "(" reader-at-0 ")"; at most
// kMaxDisplayParentheses pairs deep.
template <typename T>
std::optional<std::pair<T, std::string_view>> withParens(int precedence, std::string_view s,
                                                         const PrecReader<T>& bare, int depth = 0) {
  if (auto r = bare(precedence, s)) return r;
  if (depth >= kMaxDisplayParentheses) return std::nullopt;
  const auto open = punct(s, '(');
  if (!open) return std::nullopt;
  auto innerRead = withParens<T>(0, *open, bare, depth + 1);
  if (!innerRead) return std::nullopt;
  const auto close = punct(innerRead->second, ')');
  if (!close) return std::nullopt;
  return std::make_pair(std::move(innerRead->first), *close);
}
}  // namespace keytoken

// Reads "Bid" and a quoted literal at a precedence (bare form up to 10), parentheses allowed.
std::optional<std::pair<Bid, std::string_view>> readPrecBidToken(int precedence,
                                                                 std::string_view s);
// Reads an integer: a literal (decimal, 0x hexadecimal or 0o octal, no fraction or exponent)
// after an optional "-" that white space may follow, or such an integer in parentheses. A value
// outside 64 bits gives no reading rather than a wrapped one.
std::optional<std::pair<std::int64_t, std::string_view>> readInt64Token(int precedence,
                                                                        std::string_view s);

template <typename T>
std::optional<std::pair<T, std::string_view>> readPrecKeyForm(int precedence,
                                                              std::string_view input,
                                                              const KeyNames& names,
                                                              const PrecReader<T>& inner) {
  const PrecReader<T> bare =
      [&](int p, std::string_view s) -> std::optional<std::pair<T, std::string_view>> {
    if (p > 11) return std::nullopt;
    const auto ctor = keytoken::identifier(s);
    if (!ctor || ctor->first != names.constructor) return std::nullopt;
    const auto brace = keytoken::punct(ctor->second, '{');
    if (!brace) return std::nullopt;
    const auto field = keytoken::identifier(*brace);
    if (!field || field->first != names.field) return std::nullopt;
    const auto eq = keytoken::equalsSign(field->second);
    if (!eq) return std::nullopt;
    auto value = inner(0, *eq);
    if (!value) return std::nullopt;
    const auto close = keytoken::punct(value->second, '}');
    if (!close) return std::nullopt;
    return std::make_pair(std::move(value->first), *close);
  };
  return keytoken::withParens<T>(precedence, input, bare);
}

}  // namespace lumra::entity
