/*
 * Checks the sixteen-character identifier from creation to storage. The constructor takes any
 * text; parseBid, the route capture and the JSON reader are the places that check it, while the
 * stored reader lets odd texts through. Generation is tested with fixed draws first, to pin the
 * bit layout, and then with real random ones.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Entity/Types/Bid.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {
namespace {

// Sixteen letters, the length a well-formed identifier needs.
constexpr std::string_view kValid = "abcdefghijklmnop";

TEST(BidTest, CheckAcceptsOnlySixteenAlphabetCharacters) {
  EXPECT_TRUE(parseBid(kValid).has_value());
  EXPECT_TRUE(parseBid("zz234567zz234567").has_value());
  // The digits 0, 1, 8 and 9 lie outside the alphabet, which is a to z and 2 to 7. The last text
  // has 14 letters and one four-byte character, so neither its length nor its content fits.
  for (std::string_view text :
       {"Abcdefghijklmnop", "abcdefghijklmno0", "abcdefghijklmno1", "abcdefghijklmno8",
        "abcdefghijklmno9", "abcdefghijklmno", "abcdefghijklmnopq", " abcdefghijklmnop",
        "abcdefghijklmnop ", "", "abcdefghijklmn\xf0\x90\x90\x80"}) {
    EXPECT_FALSE(parseBid(text).has_value()) << text;
  }
  EXPECT_EQ(invalidBidText(""), "Invalid Bid: ");
  EXPECT_EQ(invalidBidText("abc"), "Invalid Bid: abc");
}

TEST(BidTest, DrawsMapToTheAlphabetMostSignificantGroupFirst) {
  EXPECT_EQ(bidFromDraws(0, 0).text(), "aaaaaaaaaaaaaaaa");
  EXPECT_EQ(bidFromDraws(~0ULL, ~0U).text(), "7777777777777777");
  // Only the low 60 bits of v and the low 20 bits of w count.
  EXPECT_EQ(bidFromDraws(0xFULL << 60, 0xFFFU << 20).text(), "aaaaaaaaaaaaaaaa");
  // Each character takes 5 bits, so v gives the first 12 and w the last 4. Bit 55 is the lowest
  // bit of v's top group, making the first character b; bit 0 of w makes the last one b.
  EXPECT_EQ(bidFromDraws(1ULL << 55, 1).text(), "baaaaaaaaaaaaaab");
  // 31 fills v's lowest group, the 12th character, and maps to 7. 26 sits in w's top group, the
  // 13th character, and maps to 2, the first digit after the 26 letters.
  EXPECT_EQ(bidFromDraws(31, 26U << 15).text(), "aaaaaaaaaaa72aaa");
}

TEST(BidTest, NewBidsAreValidAndDistinct) {
  std::set<Bid> seen;
  for (int draw = 0; draw < 200; ++draw) {
    const Bid bid = newRandomBid();
    EXPECT_TRUE(bid.isWellFormed()) << bid.text();
    seen.insert(bid);
  }
  // A repeated value would leave the set smaller than the number of draws.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(BidTest, OrderIsThatOfTheText) {
  EXPECT_LT(Bid("abc"), Bid("abd"));
  // A prefix sorts before the longer text.
  EXPECT_LT(Bid("ab"), Bid("abc"));
  EXPECT_LT(Bid("z"), Bid("\xc3\xa9"));  // code point order, not signed bytes
}

TEST(BidTest, PathPieceEncodesAnythingOutsideTheAlphabet) {
  EXPECT_EQ(bidToPathPiece(Bid(std::string(kValid))), kValid);
  // Dots stay as they are, but slashes are encoded, so the text remains one path segment. The
  // percent sign becomes %25, which keeps decoding unambiguous.
  EXPECT_EQ(bidToPathPiece(Bid("../a b%/?")), "..%2Fa%20b%25%2F%3F");
}

TEST(BidTest, RouteCapture) {
  // With no segment left there is nothing to capture.
  EXPECT_FALSE(captureBid({}).has_value());
  const std::vector<std::string> segments{std::string(kValid), "data"};
  // The first segment becomes the Bid and the rest is handed back for further matching. A
  // malformed first segment gives no match instead of an error.
  const auto captured = captureBid(segments);
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->first.text(), kValid);
  ASSERT_EQ(captured->second.size(), 1u);
  EXPECT_EQ(captured->second[0], "data");
  const std::vector<std::string> upper{"Abcdefghijklmnop", "data"};
  EXPECT_FALSE(captureBid(upper).has_value());
}

TEST(BidTest, DisplayAndReadBack) {
  const Bid bid{std::string(kValid)};
  EXPECT_EQ(showsPrecBid(0, bid), R"(Bid "abcdefghijklmnop")");
  // At precedence 11 the value stands as an argument and needs parentheses.
  EXPECT_EQ(showsPrecBid(11, bid), R"((Bid "abcdefghijklmnop"))");
  const std::vector<Bid> two{Bid("a"), Bid("b")};
  EXPECT_EQ(showBidList(two), R"([Bid "a",Bid "b"])");
  EXPECT_EQ(showBidList({}), "[]");

  EXPECT_EQ(readPrecBid(0, showBid(bid)), bid);
  // Extra parentheses and spaces are accepted as long as they balance, and the escaped quote is
  // decoded.
  EXPECT_EQ(readPrecBid(0, R"( ( (Bid "x\"y") ) )"), Bid("x\"y"));
  EXPECT_EQ(readPrecBid(11, R"((Bid "x"))"), Bid("x"));
  // The reader follows the same precedence rule as the display: at 11 the bare form is refused.
  EXPECT_FALSE(readPrecBid(11, R"(Bid "x")").has_value());
  // An unquoted text, a wrong constructor name, trailing input, an unclosed parenthesis and a
  // missing argument.
  for (std::string_view text : {R"(Bid x)", R"(bid "x")", R"(Bid "x" y)", R"((Bid "x")", "Bid"}) {
    EXPECT_FALSE(readPrecBid(0, text).has_value()) << text;
  }
}

}  // namespace
}  // namespace lumra::entity

namespace lumra::entity {
namespace {

TEST(BidJsonTest, ReadingChecksTheBid) {
  const Bid bid{std::string(kValid)};
  EXPECT_EQ(support::decodeJson(support::writeJson(bidToJSON(bid)), bidFromJSON), bid);
  struct Case {
    std::string_view json;
    std::string_view failure;
  };
  const Case cases[] = {
      {"5", "Error in $: expected Bid, encountered Number"},
      {"null", "Error in $: expected Bid, encountered Null"},
      {R"("abcdefghijklmno")", "Error in $: Invalid Bid: abcdefghijklmno"},
  };
  for (const auto& c : cases) {
    try {
      support::decodeJson(c.json, bidFromJSON);
      // Reached only when decoding succeeds, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no error for " << c.json;
    } catch (const support::JsonDecodeError& e) {
      EXPECT_EQ(std::string(e.what()), c.failure);
    }
  }
}

// Stored values are taken as they are, so "x y" is read although JSON would refuse it. Numbers
// become their decimal text; null and database-specific values are failures.
TEST(BidStoredTest, ReadsAnyTextUnchecked) {
  EXPECT_EQ(bidToPersistValue(Bid("abc")), PersistValue(PersistText{"abc"}));
  EXPECT_EQ(bidFromPersistValue(PersistText{"x y"}).value(), Bid("x y"));
  EXPECT_EQ(bidFromPersistValue(PersistInt64{42}).value(), Bid("42"));
  EXPECT_EQ(bidFromPersistValue(PersistNull{}).failureText(), "Unexpected null");
  EXPECT_EQ(bidFromPersistValue(PersistDbSpecific{"x"}).failureText(),
            "Cannot convert PersistDbSpecific to Text");
}

}  // namespace
}  // namespace lumra::entity
