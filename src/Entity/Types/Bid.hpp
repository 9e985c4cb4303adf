#pragma once
// Bid: the sixteen-character identifier of runs, datasets and every entity record.
//
// A valid Bid has exactly 16 characters from the alphabet a-z, 2-7 (lower-case RFC 4648
// base32), 5 bits each. Bids made here carry 80 bits from the operating system's secure random
// source. A Bid read from a stored column is not checked, so any text may sit inside a Bid:
// check it (isWellFormed) before it becomes part of a file path, and use bidToPathPiece, which
// percent-encodes anything outside the alphabet, where it becomes part of a URL.
// Equality, order (by code point; a proper prefix first) and hash are those of the text.
// Threads: a Bid is an ordinary value; newRandomBid may be called from any thread.
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

class Bid {
 public:
  // Holds text as it is, unchecked (the stored form); parseBid is the checked way in.
  explicit Bid(std::string text) : text_(std::move(text)) {}

  const std::string& text() const noexcept { return text_; }
  // True when the text passes the Bid check.
  bool isWellFormed() const noexcept;

  friend bool operator==(const Bid&, const Bid&) = default;
  // UTF-8 byte order is code point order.
  friend std::strong_ordering operator<=>(const Bid& a, const Bid& b) noexcept {
    return a.text_.compare(b.text_) <=> 0;
  }

 private:
  std::string text_;
};

inline constexpr std::size_t kBidLength = 16;
inline constexpr std::string_view kBidAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
// The most parentheses the display readers accept around one value: deeper nesting gives no
// reading, so a text of many parentheses cannot exhaust the stack.
inline constexpr int kMaxDisplayParentheses = 64;

// The Bid check: exactly 16 code points, each in the alphabet. Because the alphabet is ASCII, a
// text of any other byte length fails at once without a scan.
bool isValidBidText(std::string_view text) noexcept;
// The Bid holding text when it passes the check.
std::optional<Bid> parseBid(std::string_view text);
// "Invalid Bid: " followed by the input: the failure text of every checked Bid reading.
std::string invalidBidText(std::string_view input);
// The URL piece (and query parameter) reading: the check, or invalidBidText(text).
Read<Bid> bidFromPathPiece(std::string_view text);
// The header reading: the bytes as strict UTF-8, then as a URL piece. Bytes that are not valid
// UTF-8 fail the same way, with the bytes shown decoded (U+FFFD for each malformed sequence), so
// the failure text is itself always valid UTF-8.
Read<Bid> bidFromHeader(std::string_view bytes);

// A fresh Bid from 96 secure random bits laid out by bidFromDraws. Throws support::Error
// (Internal) if the system's random source fails.
Bid newRandomBid();
// The Bid of two draws: the twelve 5-bit groups of the low 60 bits of v (most significant
// first), then the four 5-bit groups of the low 20 bits of w, each mapped to the alphabet.
Bid bidFromDraws(std::uint64_t v, std::uint32_t w);

// The URL path piece (also the query parameter form): a well-formed Bid's text unchanged; bytes
// outside the unreserved URL characters are percent-encoded, so an unchecked Bid cannot change
// the shape of a URL.
std::string bidToPathPiece(const Bid& bid);

// Route capture: the Bid of the first segment and the remaining segments, or nothing when the
// list is empty or the first segment fails the check. The span borrows segments.
std::optional<std::pair<Bid, std::span<const std::string>>> captureBid(
    std::span<const std::string> segments);

// Display: "Bid " and the quoted text, in parentheses when precedence is 11 or more.
std::string showsPrecBid(int precedence, const Bid& bid);
std::string showBid(const Bid& bid);
// "[" + displays joined by "," + "]".
std::string showBidList(std::span<const Bid> bids);
// Reads the display form back: "Bid" then a quoted literal, optionally inside parentheses, with
// white space around; at precedence 11 or more the parentheses are required. Not checked.
std::optional<Bid> readPrecBid(int precedence, std::string_view text);

// A JSON string of the text.
support::Json bidToJSON(const Bid& bid);
// A JSON string passing the Bid check. Throws support::JsonDecodeError ("expected Bid,
// encountered Number", "Invalid Bid: " + the string).
Bid bidFromJSON(const support::JsonIn& in);

// The stored form: a text value; reading takes any text unchecked ("Unexpected null", ...).
PersistValue bidToPersistValue(const Bid& bid);
Read<Bid> bidFromPersistValue(const PersistValue& value);

}  // namespace lumra::entity

template <>
struct std::hash<lumra::entity::Bid> {
  std::size_t operator()(const lumra::entity::Bid& bid) const noexcept {
    return std::hash<std::string>{}(bid.text());
  }
};
