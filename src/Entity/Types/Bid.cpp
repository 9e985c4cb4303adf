/*
 * Checks, makes and converts Bids. Text from URL pieces, headers, route segments and JSON passes
 * through parseBid, while the stored-column and display readers wrap whatever text they find, so a
 * Bid from those two may be ill-formed. Fresh Bids go from the random source through bidFromDraws,
 * which picks the characters. The display reader works by recursion over parentheses and hands
 * back the unread rest at each step, which its caller must account for.
 */
#include "Entity/Types/Bid.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstring>

#include "Entity/Types/QuotedLiteral.hpp"
#include "Entity/Types/Utf8Text.hpp"
#include "Support/BoundedQuote.hpp"
#include "Support/Display/Display.hpp"
#include "Support/Error.hpp"

namespace lumra::entity {
namespace {

using support::kArgumentPrecedence;
// Twelve groups take 60 of v's 64 bits and four take 20 of w's 32, which gives the 16 characters
// of kBidLength. The top 4 bits of v and the top 12 of w are dropped.
constexpr unsigned kGroupBits = 5;
constexpr unsigned kGroupMask = 0x1F;
constexpr int kGroupsOfV = 12;
constexpr int kGroupsOfW = 4;

bool inAlphabet(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); }

bool isSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimLeft(std::string_view text) noexcept {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  return text;
}

// Plain ASCII ranges, so the locale has no effect, and a byte of 0x80 or more fails whether char
// is signed or not.
bool isUnreserved(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// "Bid" and a literal at the start of text (after white space); the Bid and the rest.
std::optional<std::pair<Bid, std::string_view>> readBareBid(std::string_view text) {
  text = trimLeft(text);
  constexpr std::string_view kWord = "Bid";
  if (!text.starts_with(kWord)) return std::nullopt;
  text.remove_prefix(kWord.size());
  // The word must end here: "Bidder" is refused, while a quote directly after "Bid" is accepted
  // without a space.
  if (text.empty() || !(isSpace(text.front()) || text.front() == '"')) return std::nullopt;
  text = trimLeft(text);
  auto literal = readQuotedLiteral(text);
  if (!literal) return std::nullopt;
  return std::pair{Bid(std::move(literal->text)), text.substr(literal->consumed)};
}

// A Bid at precedence, with any number of enclosing parentheses; the Bid and the rest.
std::optional<std::pair<Bid, std::string_view>> readBidAt(int precedence, std::string_view text,
                                                          int depth = 0) {
  std::string_view rest = trimLeft(text);
  if (!rest.empty() && rest.front() == '(') {
    // depth counts the parentheses already opened, so the 64th is still accepted and the 65th
    // gives no reading.
    if (depth >= kMaxDisplayParentheses) return std::nullopt;
    // Precedence drops to 0 inside parentheses, which is what lets a bare Bid be read there when
    // the outer precedence is 11.
    auto inner = readBidAt(0, rest.substr(1), depth + 1);
    if (inner) {
      std::string_view after = trimLeft(inner->second);
      if (!after.empty() && after.front() == ')') return std::pair{inner->first, after.substr(1)};
    }
    // A bare Bid cannot begin with a parenthesis, so there is no other reading to try.
    return std::nullopt;
  }
  if (precedence >= kArgumentPrecedence) return std::nullopt;
  return readBareBid(rest);
}

}  // namespace

bool Bid::isWellFormed() const noexcept { return isValidBidText(text_); }

bool isValidBidText(std::string_view text) noexcept {
  if (text.size() != kBidLength) return false;
  for (char c : text) {
    if (!inAlphabet(c)) return false;
  }
  return true;
}

std::optional<Bid> parseBid(std::string_view text) {
  if (!isValidBidText(text)) return std::nullopt;
  return Bid(std::string(text));
}

std::string invalidBidText(std::string_view input) {
  return "Invalid Bid: " + support::boundedQuote(input);
}

Read<Bid> bidFromPathPiece(std::string_view text) {
  if (auto bid = parseBid(text)) return std::move(*bid);
  return ReadFailure{invalidBidText(text)};
}

Read<Bid> bidFromHeader(std::string_view bytes) {
  if (!isStrictUtf8(bytes)) return ReadFailure{invalidBidText(lossyUtf8(bytes))};
  return bidFromPathPiece(bytes);
}

Bid newRandomBid() {
  // Twelve bytes: eight for v, then four for w. Host byte order does not matter, as the bits are
  // random.
  std::array<unsigned char, sizeof(std::uint64_t) + sizeof(std::uint32_t)> bytes{};
  // RAND_bytes reports success only with 1. Going on after a failure could turn the zeroed buffer
  // into "aaaaaaaaaaaaaaaa", the same Bid each time.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw support::Error(support::ErrorKind::Internal, "the secure random source failed");
  }
  std::uint64_t v = 0;
  std::uint32_t w = 0;
  std::memcpy(&v, bytes.data(), sizeof v);
  std::memcpy(&w, bytes.data() + sizeof v, sizeof w);
  return bidFromDraws(v, w);
}

Bid bidFromDraws(std::uint64_t v, std::uint32_t w) {
  std::string text;
  text.reserve(kBidLength);
  // Counting down puts the most significant group first: group 11 is shifted by 55, group 0 by
  // none. With v = 1 and w = 0 the text is eleven "a", one "b", then "aaaa".
  for (int group = kGroupsOfV - 1; group >= 0; --group) {
    text += kBidAlphabet[(v >> (group * kGroupBits)) & kGroupMask];
  }
  for (int group = kGroupsOfW - 1; group >= 0; --group) {
    text += kBidAlphabet[(w >> (group * kGroupBits)) & kGroupMask];
  }
  return Bid(std::move(text));
}

std::string bidToPathPiece(const Bid& bid) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string piece;
  piece.reserve(bid.text().size());
  for (char c : bid.text()) {
    if (isUnreserved(c)) {
      piece += c;
    } else {
      // Where char is signed, a byte such as 0xC3 is negative and its shifted value would index
      // outside kHex. As unsigned it gives "%C3".
      const auto byte = static_cast<unsigned char>(c);
      piece += '%';
      piece += kHex[byte >> 4];
      piece += kHex[byte & 0x0F];
    }
  }
  return piece;
}

std::optional<std::pair<Bid, std::span<const std::string>>> captureBid(
    std::span<const std::string> segments) {
  // front() on an empty span is undefined, so this test must come first.
  if (segments.empty()) return std::nullopt;
  auto bid = parseBid(segments.front());
  if (!bid) return std::nullopt;
  return std::pair{std::move(*bid), segments.subspan(1)};
}

std::string showsPrecBid(int precedence, const Bid& bid) {
  const bool parenthesise = precedence >= kArgumentPrecedence;
  std::string out;
  if (parenthesise) out += '(';
  out += "Bid ";
  appendQuotedLiteral(out, bid.text());
  if (parenthesise) out += ')';
  return out;
}

std::string showBid(const Bid& bid) { return showsPrecBid(0, bid); }

std::string showBidList(std::span<const Bid> bids) {
  std::string out = "[";
  for (std::size_t index = 0; index < bids.size(); ++index) {
    if (index > 0) out += ',';
    out += showBid(bids[index]);
  }
  out += ']';
  return out;
}

std::optional<Bid> readPrecBid(int precedence, std::string_view text) {
  auto read = readBidAt(precedence, text);
  // The whole text must be used up: white space may follow the value, anything else gives no
  // reading.
  if (!read || !trimLeft(read->second).empty()) return std::nullopt;
  return std::move(read->first);
}

support::Json bidToJSON(const Bid& bid) { return support::Json(bid.text()); }

Bid bidFromJSON(const support::JsonIn& in) {
  const std::string& text = in.text("Bid");
  auto bid = parseBid(text);
  // fail throws, so the dereference below is reached only with a Bid present.
  if (!bid) in.fail(invalidBidText(text));
  return std::move(*bid);
}

PersistValue bidToPersistValue(const Bid& bid) { return PersistText{bid.text()}; }

Read<Bid> bidFromPersistValue(const PersistValue& value) {
  auto text = textFromStoredValue(value);
  if (!text) return ReadFailure{text.failureText()};
  return Bid(std::move(text).value());
}

}  // namespace lumra::entity
