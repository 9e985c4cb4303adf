/*
 * Checks the forms in which a UUID enters and leaves the program: path pieces, header bytes, JSON,
 * the database column and the display. The constant below is the lower-case text that the writers
 * must give, and parseUuid supplies the expected values for the readers. Readers differ in how
 * they fail: some repeat the refused text, while the JSON and database readers give fixed
 * messages. The short text ids are checked beside the UUIDs where both come from headers or paths.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "Entity/Types/Bid.hpp"
#include "Entity/Types/Uuid.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {
namespace {

constexpr std::string_view kCanonical = "0123abcd-4567-89ef-0a1b-2c3d4e5f6789";

// Returns the message of the decoding exception. The text after a successful read lets a document
// that should be refused show up as a plain mismatch.
std::string jsonFailure(std::string_view document) {
  try {
    support::decodeJson(document, [](const support::JsonIn& in) { return uuidFromJSON(in); });
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
  return "no failure";
}

TEST(UuidTest, TextRoundTripsInLowerCaseAndKeepsTheBitOrder) {
  const auto uuid = parseUuid(kCanonical);
  ASSERT_TRUE(uuid.has_value());
  // The first 16 hex digits fill the high half and the last 16 the low half, in written order.
  // Swapping them would change the ordering and the words checked below.
  EXPECT_EQ(uuid->high(), 0x0123abcd456789efULL);
  EXPECT_EQ(uuid->low(), 0x0a1b2c3d4e5f6789ULL);
  EXPECT_EQ(uuidToText(*uuid), kCanonical);
  EXPECT_EQ((uuid->words()),
            (std::array<std::uint32_t, 4>{0x0123abcd, 0x456789ef, 0x0a1b2c3d, 0x4e5f6789}));
  // Letter case is lost when parsing, so both spellings are one value and are written in lower
  // case.
  const auto upper = parseUuid("0123ABCD-4567-89EF-0A1B-2C3D4E5F6789");
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(*upper, *uuid);
  EXPECT_EQ(uuidToPathPiece(*upper), kCanonical);
  EXPECT_EQ(uuidToText(UUID()), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(uuidToText(UUID(~0ULL, ~0ULL)), "ffffffff-ffff-ffff-ffff-ffffffffffff");
  // The high half decides first: even the largest low half with a high half of 0 comes before (1,
  // 0).
  EXPECT_LT(UUID(0, ~0ULL), UUID(1, 0));
  // Equal values must hash alike, or the set would hold two entries.
  EXPECT_EQ(std::unordered_set<UUID>({*uuid, *upper}).size(), 1U);
}

TEST(UuidTest, PathPieceRefusesEveryOtherWrittenForm) {
  // Some of these have the right 36 characters and fail on one of them: a letter past f, a hyphen
  // moved by one place, or a leading plus that a general number parser might accept.
  for (std::string_view text :
       {"{0123abcd-4567-89ef-0a1b-2c3d4e5f6789}", "0123abcd456789ef0a1b2c3d4e5f6789",
        "0123abcd-4567-89ef-0a1b-2c3d4e5f6789 ", " 0123abcd-4567-89ef-0a1b-2c3d4e5f6789",
        "0123abcd-4567-89ef-0a1b-2c3d4e5f678g", "0123abcd-4567-89ef-0a1b2-c3d4e5f6789",
        "0123abcd-4567-89ef-0a1b-2c3d4e5f678", "", "+123abcd-4567-89ef-0a1b-2c3d4e5f6789"}) {
    const auto read = uuidFromPathPiece(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.failureText(), "Invalid UUID: " + std::string(text));
  }
  EXPECT_EQ(uuidFromPathPiece(kCanonical).value(), *parseUuid(kCanonical));
}

TEST(UuidTest, HeaderBytesMustBeUtf8) {
  EXPECT_EQ(uuidFromHeader(kCanonical).value(), *parseUuid(kCanonical));
  EXPECT_EQ(uuidFromHeader("nope").failureText(), "Invalid UUID: nope");
  // A malformed byte is an ordinary failure whose text shows it as U+FFFD.
  EXPECT_EQ(uuidFromHeader("ab\xff").failureText(), "Invalid UUID: ab\xef\xbf\xbd");
  EXPECT_EQ(bidFromHeader("abcdefghijklmnop").value().text(), "abcdefghijklmnop");
  // The text has 16 bytes, the length of a valid id, and fails on the last, which is no valid
  // UTF-8.
  EXPECT_EQ(bidFromHeader("abcdefghijklmno\xc0").failureText(),
            "Invalid Bid: abcdefghijklmno\xef\xbf\xbd");
  // Unlike a UUID, an id in capitals is refused and not brought to lower case.
  EXPECT_EQ(bidFromHeader("ABCDEFGHIJKLMNOP").failureText(), "Invalid Bid: ABCDEFGHIJKLMNOP");
  EXPECT_EQ(bidFromPathPiece("").failureText(), "Invalid Bid: ");
  EXPECT_EQ(bidFromPathPiece("abcdefghijklmnopq").failureText(), "Invalid Bid: abcdefghijklmnopq");
}

TEST(UuidTest, JsonFormIsAStringOfTheCanonicalText) {
  const UUID uuid = *parseUuid(kCanonical);
  EXPECT_EQ(support::writeJson(uuidToJSON(uuid)), "\"" + std::string(kCanonical) + "\"");
  EXPECT_EQ(support::decodeJson("\"0123ABCD-4567-89EF-0A1B-2C3D4E5F6789\"",
                                [](const support::JsonIn& in) { return uuidFromJSON(in); }),
            uuid);
  EXPECT_EQ(jsonFailure("12"), "Error in $: expected Text, encountered Number");
  EXPECT_EQ(jsonFailure("null"), "Error in $: expected Text, encountered Null");
  // A string of the wrong form gives the bare text "mzero", without the refused value, while
  // another JSON type is named.
  EXPECT_EQ(jsonFailure("\"0123abcd\""), "Error in $: mzero");
}

TEST(UuidTest, StoredFormIsDatabaseSpecificAndCheckedOnRead) {
  const UUID uuid = *parseUuid("0123ABCD-4567-89EF-0A1B-2C3D4E5F6789");
  const PersistValue stored = uuidToPersistValue(uuid);
  ASSERT_NE(stored.get<PersistDbSpecific>(), nullptr);
  // The input was in capitals, so this shows that the column receives the lower-case text.
  EXPECT_EQ(stored.get<PersistDbSpecific>()->value, kCanonical);
  EXPECT_EQ(uuidFromPersistValue(stored).value(), uuid);
  EXPECT_EQ(showSqlType(uuidSqlType()), "SqlOther \"uuid\"");

  const std::string text(kCanonical);
  // The variant is checked before the content: a valid UUID held as text or bytes is still
  // refused. This is the reverse of the JSON columns, whose readers take text and bytes but not
  // the database-specific variant.
  for (const PersistValue& other :
       {PersistValue(PersistText{text}), PersistValue(PersistByteString{text}), PersistValue()}) {
    EXPECT_EQ(uuidFromPersistValue(other).failureText(), "expected PersistDbSpecific")
        << showPersistValue(other);
  }
  // The last two keep the full 36 bytes and spoil just the final one, with a malformed byte and
  // with a letter that is no hex digit.
  for (std::string bytes :
       {std::string("not a uuid"), text.substr(0, 35) + "\xff", text.substr(0, 35) + "G"}) {
    EXPECT_EQ(uuidFromPersistValue(PersistDbSpecific{bytes}).failureText(), "not a valid UUID")
        << bytes;
  }
}

TEST(UuidTest, DisplayIsTheBareTextAndReadsBack) {
  const UUID uuid = *parseUuid(kCanonical);
  EXPECT_EQ(showUuid(uuid), kCanonical);
  // Leading blanks are skipped, and the rest after the 36 characters is handed back, so a caller
  // can go on reading from the brace.
  const std::string text = "  " + std::string(kCanonical) + "}";
  const auto read = readUuidToken(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->first, uuid);
  EXPECT_EQ(read->second, "}");
  EXPECT_FALSE(readUuidToken("0123abcd-4567").has_value());
}

}  // namespace
}  // namespace lumra::entity
