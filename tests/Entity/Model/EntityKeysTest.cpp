/*
 * Checks the key types in the forms they take outside the program: display text and its reader,
 * hash, stored value, JSON, path piece and header. A key wraps a Bid, a 64-bit SqlBackendKey, a
 * UUID or another key; the display shows each layer, while the other forms carry just the
 * innermost value. Display readers hand back the key together with the text they did not use, so a
 * test that wants the whole input consumed has to check that rest as well. Refusals appear as an
 * empty optional, a failure text or, for JSON, an exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Entity/Model/EntityKeys.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {
namespace {

// Sixteen letters that pass the identifier check of the path, header and JSON readers, which
// refuse "short". The display and stored readers do not apply that check.
const RunKey kRun{Bid("abcdefghijklmnop")};
// The bare display without outer parentheses; other tests build longer inputs and nested displays
// around it.
const std::string kRunText = "RunKey {unRunKey = Bid \"abcdefghijklmnop\"}";

TEST(EntityKeysTest, DisplayAtEachPrecedence) {
  EXPECT_EQ(showsPrecKey(0, kRun), kRunText);
  EXPECT_EQ(showsPrecKey(10, kRun), kRunText);
  // Parentheses start at precedence 11, the level of a function argument in this notation. Up to
  // 10 the record form stands bare.
  EXPECT_EQ(showsPrecKey(11, kRun), "(" + kRunText + ")");
  // A key inside the braces is shown without parentheses, since a field value stands at a low
  // precedence. The same holds for the negative number below.
  EXPECT_EQ(showKey(RunHiddenKey{kRun}), "RunHiddenKey {unRunHiddenKey = " + kRunText + "}");
  EXPECT_EQ(showKey(DeployStatusKey{SqlBackendKey{7}}),
            "DeployStatusKey {unDeployStatusKey = SqlBackendKey {unSqlBackendKey = 7}}");
  EXPECT_EQ(showKey(VersionAppKey{SqlBackendKey{-5}}),
            "VersionAppKey {unVersionAppKey = SqlBackendKey {unSqlBackendKey = -5}}");
}

TEST(EntityKeysTest, ReaderAcceptsDisplayForms) {
  // Each pair is a precedence and a text. The reader is one level more lenient than the display:
  // at 11 it still takes the bare form that showsPrecKey would wrap, and only from 12 on are
  // parentheses required. Blanks between tokens are free, even none at all before a brace or a
  // quote, and extra parentheses are allowed around the key and around the Bid.
  const std::vector<std::pair<int, std::string>> accepted{
      {0, kRunText},
      {0, "RunKey{unRunKey=Bid\"abcdefghijklmnop\"}"},
      {0, "  RunKey \n{ unRunKey  =  Bid   \"abcdefghijklmnop\"  }"},
      {0, "((" + kRunText + "))"},
      {11, kRunText},
      {12, "(" + kRunText + ")"},
      {0, "RunKey {unRunKey = (Bid \"abcdefghijklmnop\")}"},
  };
  for (const auto& [prec, text] : accepted) {
    const auto read = readPrecKey<RunKey>(prec, text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->first, kRun) << text;
    // Without this check a reader that stopped early would still pass, since the key alone would
    // be equal.
    EXPECT_TRUE(read->second.empty()) << text;
  }
  const std::string withTail = kRunText + " tail";
  const auto rest = readPrecKey<RunKey>(0, withTail);
  ASSERT_TRUE(rest.has_value());
  // Reading ends right after the closing brace, and the blank before the tail is left in the rest.
  EXPECT_EQ(rest->second, " tail");
}

TEST(EntityKeysTest, ReaderRejectsMalformedForms) {
  // Names are matched as whole words and by case, so RunKeys and runKey are other words. The first
  // entry is a valid bare key, refused only because of its precedence 12. The "==" is one operator
  // of its own and not an equals sign followed by something else.
  const std::vector<std::pair<int, std::string>> rejected{
      {12, kRunText},
      {0, "RunKey {unRunKey = Bid \"abcdefghijklmnop\""},
      {0, "RunKey {unDatasetKey = Bid \"abcdefghijklmnop\"}"},
      {0, "RunKey {unRunKey == Bid \"abcdefghijklmnop\"}"},
      {0, "RunKey {unRunKey = \"abcdefghijklmnop\"}"},
      {0, "RunKeys {unRunKey = Bid \"abcdefghijklmnop\"}"},
      {0, "runKey {unRunKey = Bid \"abcdefghijklmnop\"}"},
      {0, "((" + kRunText + ")"},
  };
  for (const auto& [prec, text] : rejected) {
    EXPECT_FALSE(readPrecKey<RunKey>(prec, text).has_value()) << text;
  }
  // Symbol characters that touch form one token, so "=-" is read as a single unknown operator and
  // the expected "=" is not found. With a blank between them, as below, the same number is read.
  EXPECT_FALSE(readPrecKey<DeployStatusKey>(
                   0, "DeployStatusKey {unDeployStatusKey = SqlBackendKey {unSqlBackendKey =-5}}")
                   .has_value());
  const auto negative = readPrecKey<DeployStatusKey>(
      0, "DeployStatusKey {unDeployStatusKey = SqlBackendKey {unSqlBackendKey = -5}}");
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(negative->first, DeployStatusKey{SqlBackendKey{-5}});
}

// The number of a backend key reads as the other integer texts written for people do: in
// parentheses, with white space after the minus, in hexadecimal or octal; never with "+", a
// fraction or an exponent, and never wrapped past 64 bits.
TEST(EntityKeysTest, BackendKeyNumbersReadAsIntegerLiterals) {
  // Puts the number text inside a complete display of a two-layer key, so it is read by the same
  // path as real input. A refusal and leftover text both give nullopt.
  const auto read = [](const std::string& number) -> std::optional<std::int64_t> {
    const std::string text =
        "DeployStatusKey {unDeployStatusKey = SqlBackendKey {unSqlBackendKey = " + number + "}}";
    const auto key = readPrecKey<DeployStatusKey>(0, text);
    if (!key || !key->second.empty()) return std::nullopt;
    return key->first.unDeployStatusKey.unSqlBackendKey;
  };
  // Hexadecimal 2A is 2 * 16 + 10 and octal 52 is 5 * 8 + 2, both 42. A minus belongs to the
  // digits, so "( ( -5 ) )" is read but "-(5)" is not. The lowest value is accepted although its
  // digits alone exceed the largest positive one; 18446744073709551617 is 2^64 + 1 and would come
  // out as 1 if it wrapped. The bytes E3 80 80 are an ideographic space, and that literal is split
  // so that the 5 is not taken into the hex escape.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"5", 5},
      {"007", 7},
      {"(5)", 5},
      {"( ( -5 ) )", -5},
      {"- 5", -5},
      {"-\t\n5", -5},
      {"-\xE3\x80\x80"
       "5",
       -5},
      {"0x2A", 42},
      {"0X2a", 42},
      {"0o52", 42},
      {"0O52", 42},
      {"-0x2A", -42},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551617", std::nullopt},
      {"-(5)", std::nullopt},
      {"+5", std::nullopt},
      {"--5", std::nullopt},
      {"-", std::nullopt},
      {"42.0", std::nullopt},
      {"4.2e1", std::nullopt},
      {"42e0", std::nullopt},
      {"0x", std::nullopt},
      {"0o8", std::nullopt},
      {"(5", std::nullopt},
      {"5)", std::nullopt},
  };
  for (const auto& [number, expected] : cases) EXPECT_EQ(read(number), expected) << number;
  // Precedence 12 demands the outer parentheses, and each layer inside adds its own. Octal 17 is 8
  // + 7 = 15.
  const auto parenthesised = readPrecKey<VersionBoundKey>(
      12, "((VersionBoundKey {unVersionBoundKey = (SqlBackendKey {unSqlBackendKey = (0o17)})}))");
  ASSERT_TRUE(parenthesised);
  EXPECT_EQ(parenthesised->first, VersionBoundKey{SqlBackendKey{15}});
}

TEST(EntityKeysTest, NestedKeysRoundTripThroughDisplay) {
  const RunBundleKey bundle{kRun};
  // The display of a wrapped key nests one record in another, so this reads through RunBundleKey,
  // RunKey and Bid in turn.
  const auto read = readPrecKey<RunBundleKey>(0, showKey(bundle));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->first, bundle);
  const SharedDataKey shared{DatasetKey{Bid("zzzzzzzzzzzzzzzz")}};
  EXPECT_EQ(readPrecKey<SharedDataKey>(0, showKey(shared))->first, shared);
}

TEST(EntityKeysTest, HashVectors) {
  // Fixed numbers pin the hash itself, not merely its consistency within one run: a change of salt
  // or algorithm has to fail here.
  EXPECT_EQ(kDefaultHashSalt, -2578643520546668380);
  EXPECT_EQ(hashTextWithSalt(kDefaultHashSalt, ""), 1534328996);
  EXPECT_EQ(hashTextWithSalt(kDefaultHashSalt, "abc"), -1815640252);
  // A UUID is hashed as four 32-bit words. SessionKeyTravelsAsItsUuid expects the same number for
  // a default UUID, which ties hashKey to this function.
  const std::uint32_t nil[4] = {0, 0, 0, 0};
  EXPECT_EQ(hashUuidWithSalt(kDefaultHashSalt, nil), 4372436995424413412);
  // Wrapping adds nothing to the hash. Keys of different types around the same identifier
  // therefore hash alike, and both equal the hash of the plain text under the default salt.
  EXPECT_EQ(hashKey(RunHiddenKey{kRun}), hashKey(kRun));
  EXPECT_EQ(hashKey(kRun), hashTextWithSalt(kDefaultHashSalt, "abcdefghijklmnop"));
}

TEST(EntityKeysTest, StoredJsonAndPathForms) {
  // Two layers of key leave no trace in the stored value, only the identifier's text. Backend keys
  // are stored as 64-bit integers instead.
  EXPECT_EQ(keyToPersistValue(RunBundleKey{kRun}), PersistValue(PersistText{"abcdefghijklmnop"}));
  EXPECT_EQ(keyToPersistValue(QueryViewEventKey{SqlBackendKey{42}}),
            PersistValue(PersistInt64{42}));
  EXPECT_EQ(keyToPathPiece(QueryViewEventKey{SqlBackendKey{42}}), "42");
  EXPECT_EQ(keyToPathPiece(SharedDataKey{DatasetKey{Bid("d")}}), "d");
  EXPECT_EQ(support::writeJson(keyToJson(RunBundleKey{kRun})), "\"abcdefghijklmnop\"");
  // A backend key is a JSON number, while a Bid key is a JSON string.
  EXPECT_EQ(support::writeJson(keyToJson(DeployStatusKey{SqlBackendKey{-1}})), "-1");

  // A stored integer is turned into its decimal text and taken as the identifier. Null is the
  // value that gets refused.
  EXPECT_EQ(keyFromPersistValue<RunKey>(PersistInt64{42}).value(), RunKey{Bid("42")});
  EXPECT_EQ(keyFromPersistValue<RunKey>(PersistNull{}).failureText(), "Unexpected null");
  EXPECT_EQ(keyFromPersistValue<RunBundleKey>(PersistText{"abc"}).value(),
            RunBundleKey{RunKey{Bid("abc")}});
  // Zero, minus one and both ends of the range must survive the way into a key and back without
  // loss or change of sign.
  for (const std::int64_t n :
       {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(toBackendKey(fromBackendKey<MinVersionKey>(SqlBackendKey{n})).unSqlBackendKey, n);
  }
  // The order is that of numbers: as text, "10" would come before "9". The next line shows the
  // sign counts too, as an unsigned comparison would put -1 last.
  EXPECT_LT(MinVersionKey{SqlBackendKey{9}}, MinVersionKey{SqlBackendKey{10}});
  EXPECT_LT(MinVersionKey{SqlBackendKey{-1}}, MinVersionKey{SqlBackendKey{0}});
}

TEST(EntityKeysTest, SessionKeyTravelsAsItsUuid) {
  // The first argument holds the high 64 bits and the second the low ones, so the first gives the
  // groups 01234567-89ab-cdef and the second the remaining two.
  const SessionKey key{UUID(0x0123456789abcdefULL, 0xfedcba9876543210ULL)};
  const std::string uuid = "01234567-89ab-cdef-fedc-ba9876543210";
  const std::string text = "SessionKey {unSessionKey = " + uuid + "}";
  EXPECT_EQ(showsPrecKey(11, key), "(" + text + ")");
  // At precedence 12 the parentheses are needed. The blank after the opening one is skipped, while
  // the text after the closing one is handed back untouched.
  const std::string input = "( " + text + ") rest";
  const auto read = readPrecKey<SessionKey>(12, input);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, key);
  EXPECT_EQ(read->second, " rest");
  EXPECT_EQ(keyToPathPiece(key), uuid);
  EXPECT_EQ(keyFromPathPiece<SessionKey>(uuid).value(), key);
  EXPECT_EQ(support::writeJson(keyToJson(key)), "\"" + uuid + "\"");
  // get returns a pointer that is null for any other kind of stored value, so this proves the key
  // is stored neither as text nor as bytes of the plain kind.
  ASSERT_NE(keyToPersistValue(key).get<PersistDbSpecific>(), nullptr);
  EXPECT_EQ(keyFromPersistValue<SessionKey>(keyToPersistValue(key)).value(), key);
  EXPECT_EQ(keySqlType<SessionKey>(), sqlOther("uuid"));
  EXPECT_EQ(hashKey(SessionKey{UUID()}), 4372436995424413412);
}

TEST(EntityKeysTest, PathPiecesAreCheckedOnTheWayIn) {
  EXPECT_EQ(keyFromPathPiece<RunBundleKey>("abcdefghijklmnop").value(), RunBundleKey{kRun});
  EXPECT_EQ(keyFromPathPiece<RunKey>("short").failureText(), "Invalid Bid: short");
  // Path pieces take a plus sign, which the display reader refuses, and leading zeros. Hexadecimal
  // and parentheses belong to the display only.
  for (const auto& [piece, number] : std::vector<std::pair<std::string_view, std::int64_t>>{
           {"-42", -42},
           {"+7", 7},
           {"007", 7},
           {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}}) {
    EXPECT_EQ(keyFromPathPiece<DeployStatusKey>(piece).value(),
              DeployStatusKey{SqlBackendKey{number}})
        << piece;
  }
  // The checks run in this order: a digit must start, nothing may follow, the number must fit.
  const std::string bounds = " (should be between -9223372036854775808 and 9223372036854775807)";
  // "99999999999999999999x" is both too large and followed by a letter, and it gets the parse
  // failure because the tail is checked before the range. A sign with no digit after it counts as
  // not starting with a digit. Only the range failure names the bounds, and path and header must
  // word all of them alike.
  for (const auto& [piece, failure] : std::vector<std::pair<std::string_view, std::string>>{
           {"", "could not parse: `' (input does not start with a digit)"},
           {"abc", "could not parse: `abc' (input does not start with a digit)"},
           {" 5", "could not parse: ` 5' (input does not start with a digit)"},
           {"-", "could not parse: `-' (input does not start with a digit)"},
           {"7 ", "could not parse: `7 '"},
           {"5.0", "could not parse: `5.0'"},
           {"99999999999999999999x", "could not parse: `99999999999999999999x'"},
           {"9223372036854775808", "out of bounds: `9223372036854775808'" + bounds}}) {
    EXPECT_EQ(keyFromPathPiece<VersionBoundKey>(piece).failureText(), failure) << piece;
    EXPECT_EQ(keyFromHeader<VersionBoundKey>(piece).failureText(), failure) << piece;
  }
  // A header is bytes, not checked text. The invalid byte FF appears in the message as the
  // replacement character, so the failure text itself stays valid UTF-8.
  EXPECT_EQ(keyFromHeader<VersionBoundKey>("4\xff").failureText(), "could not parse: `4\uFFFD'");
}

TEST(EntityKeysTest, StoredIntegerKeysAlsoReadDigitBytes) {
  const auto read = [](const PersistValue& value) {
    return keyFromPersistValue<MinVersionKey>(value);
  };
  // A stored double is cut toward zero, so -3.7 gives -3. Bytes are read as decimal digits with an
  // optional sign.
  for (const auto& [value, number] : std::vector<std::pair<PersistValue, std::int64_t>>{
           {PersistInt64{42}, 42},
           {PersistDouble{-3.7}, -3},
           {PersistByteString{"+15"}, 15},
           {PersistByteString{"-9223372036854775808"}, std::numeric_limits<std::int64_t>::min()}}) {
    EXPECT_EQ(read(value).value(), MinVersionKey{SqlBackendKey{number}}) << showPersistValue(value);
  }
  // The kind decides first: text is refused even when it holds digits, which only byte strings may
  // do. For bytes there are two wordings. A number that is complete but too large gets the
  // "Expected Integer" text, while a malformed one shows what was read and what was left: "1 "
  // gives 1 and a blank, "x" gives Nothing.
  for (const auto& [value, failure] : std::vector<std::pair<PersistValue, std::string>>{
           {PersistText{"42"}, "int64 Expected Integer, received: PersistText \"42\""},
           {PersistBool{true}, "int64 Expected Integer, received: PersistBool True"},
           {PersistDouble{std::nan("")}, "int64 Expected Integer, received: PersistDouble NaN"},
           {PersistByteString{"9223372036854775808"},
            "int64 Expected Integer, received: PersistByteString \"9223372036854775808\""},
           {PersistByteString{"1 "},
            "PersistField Int64 failed parsing PersistByteString xs[Just (1,\" \")] i[\"1 \"]"},
           {PersistByteString{"x"},
            "PersistField Int64 failed parsing PersistByteString xs[Nothing] i[\"x\"]"}}) {
    EXPECT_EQ(read(value).failureText(), failure) << showPersistValue(value);
  }
}

TEST(EntityKeysTest, JsonAndHeaderReadingsCheckTheIdentifier) {
  // decodeJson returns the key or throws, so good input is compared directly and bad input is
  // checked by its exception.
  const auto fromJson = [](std::string_view text) {
    return support::decodeJson(
        text, [](const support::JsonIn& in) { return keyFromJson<RunBundleKey>(in); });
  };
  EXPECT_EQ(fromJson("\"abcdefghijklmnop\""), RunBundleKey{kRun});
  EXPECT_THROW(fromJson("\"short\""), support::JsonDecodeError);
  EXPECT_THROW(fromJson("7"), support::JsonDecodeError);
  EXPECT_EQ(support::decodeJson(
                "-3", [](const support::JsonIn& in) { return keyFromJson<VersionOsxKey>(in); }),
            VersionOsxKey{SqlBackendKey{-3}});
  // JSON numbers with a fraction are cut toward zero, as in the stored form.
  EXPECT_EQ(support::decodeJson(
                "3.9", [](const support::JsonIn& in) { return keyFromJson<DeployStatusKey>(in); }),
            DeployStatusKey{SqlBackendKey{3}});
  // Integer keys name the wrapped 64-bit value, not the key, when the JSON is of another kind.
  for (const auto& [json, failure] : std::vector<std::pair<std::string_view, std::string>>{
           {"\"3\"", "expected Int64, encountered String"},
           {"null", "expected Int64, encountered Null"},
           {"[]", "expected Int64, encountered Array"}}) {
    try {
      support::decodeJson(json,
                          [](const support::JsonIn& in) { return keyFromJson<MinVersionKey>(in); });
      // Reached only when nothing was thrown. Without it an accepted value would pass the loop
      // unnoticed.
      ADD_FAILURE() << json << " was read";
    } catch (const support::JsonDecodeError& e) {
      EXPECT_EQ(e.text(), failure) << json;
    }
  }
  EXPECT_EQ(keyFromHeader<DatasetKey>("abcdefghijklmnop").value(),
            DatasetKey{Bid("abcdefghijklmnop")});
  // Fifteen letters and one byte FF make sixteen bytes, so the length is right and it is the last
  // byte that causes the refusal.
  EXPECT_FALSE(keyFromHeader<DatasetKey>("abcdefghijklmno\xFF").ok());
  // The stored reading takes any text: the check belongs to outside input only.
  EXPECT_EQ(keyFromPersistValue<DatasetKey>(PersistText{"short"}).value(),
            DatasetKey{Bid("short")});
}

TEST(EntityKeysTest, KeyListsDisplayAndReadBack) {
  const std::vector<RunKey> keys{kRun, RunKey{Bid("qrstuvwxyzABCDEF")}};
  const std::string text = showKeyList(keys);
  EXPECT_EQ(text, "[" + kRunText + ",RunKey {unRunKey = Bid \"qrstuvwxyzABCDEF\"}]");
  EXPECT_EQ(showKeyList(std::vector<RunKey>{}), "[]");
  // The second input adds blanks around the brackets and the comma, and parentheses around the
  // list and around one element. Both inputs must give the same keys as the compact display.
  for (const std::string& input : {text, "( [ " + kRunText + " , (" + showKey(keys[1]) + ") ] )"}) {
    const auto read = readKeyList<RunKey>(input);
    ASSERT_TRUE(read) << input;
    EXPECT_EQ(read->first, keys);
  }
  EXPECT_EQ(readKeyList<RunKey>(" [ ] ")->first, std::vector<RunKey>{});
  // An open bracket, a comma with no key after it, and a key outside brackets. A single key is not
  // taken as a list of one.
  for (const std::string& bad : {"[" + kRunText, "[" + kRunText + ",]", kRunText}) {
    EXPECT_FALSE(readKeyList<RunKey>(bad)) << bad;
  }
}

TEST(EntityKeysTest, TokenKeysNeverShowTheirToken) {
  // The token repeats a word that occurs nowhere in the key names as displayed, so the search
  // below also notices a token shown only in part.
  const Bid token("secretsecretsecr");
  for (const std::string& text : {showKey(InviteTokenKey{token}), showKey(ResetTokenKey{token}),
                                  showsPrecKey(11, SlackAuthTokenKey{token})}) {
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    // The placeholder must be there as well; the check above alone would be content with an empty
    // display.
    EXPECT_NE(text.find("<hidden>"), std::string::npos) << text;
  }
  // Stored and JSON forms keep the token: they are the data, not a display.
  EXPECT_EQ(keyToPathPiece(ResetTokenKey{token}), "secretsecretsecr");
}

TEST(EntityKeysTest, GenericDescription) {
  // constexpr makes the compiler build the description, so it must stay computable at compile
  // time.
  constexpr KeyTypeDescription run = keyTypeDescription<RunKey>();
  // The extra parentheses keep the commas between the braces from splitting the macro's arguments.
  EXPECT_EQ(run, (KeyTypeDescription{"Key", "Lumra.Entity", true, "RunKey",
                                     ConstructorFixity::Prefix, true, "unRunKey"}));
  EXPECT_EQ(keyTypeDescription<SharedDataKey>().fieldName, "unSharedDataKey");
  EXPECT_EQ(keyFromRep(keyToRep(RunHiddenKey{kRun})), RunHiddenKey{kRun});
  // Checked when the file is compiled, so a key type that gains or loses the generic form breaks
  // the build rather than a test run.
  static_assert(!GenericKey<SlackKey> && !GenericKey<DeployStatusKey> && GenericKey<SessionKey>);
}

TEST(EntityKeysTest, UserTeamSessionAndConnectionKeysReadTheirDisplays) {
  const std::string uuid = "01234567-89ab-cdef-fedc-ba9876543210";
  const SessionKey session{UUID(0x0123456789abcdefULL, 0xfedcba9876543210ULL)};
  // The one-letter identifier shows that the display reader does not check its length. The rest
  // must be empty, or a text that is right only at its start would count.
  const auto readsTeam = [](const std::string& text) {
    const auto read = readPrecKey<TeamKey>(0, text);
    return read && read->first == TeamKey{Bid("t")} && read->second.empty();
  };
  const auto readsSession = [&](const std::string& text) {
    const auto read = readPrecKey<SessionKey>(0, text);
    return read && read->first == session;
  };
  // White space is the Unicode set of the display reader: no-break and ideographic spaces count,
  // the next-line and line-separator characters do not.
  EXPECT_TRUE(readsTeam("TeamKey\xC2\xA0{\xE3\x80\x80unTeamKey\t=\nBid \"t\"}"));
  // The first two hold the next-line character and the line separator where a blank may stand. An
  // underscore or an apostrophe continues a name, so TeamKey_ and TeamKey' are other words, and
  // "=>" is one operator, unlike "=Bid" below, where a letter ends the symbol.
  for (const char* bad :
       {"TeamKey\xC2\x85{unTeamKey = Bid \"t\"}", "TeamKey\xE2\x80\xA8{unTeamKey = Bid \"t\"}",
        "TeamKey {unUserKey = Bid \"t\"}", "TeamKey_ {unTeamKey = Bid \"t\"}",
        "TeamKey' {unTeamKey = Bid \"t\"}", "TeamKey {unTeamKey => Bid \"t\"}"}) {
    EXPECT_FALSE(readsTeam(bad)) << bad;
  }
  EXPECT_TRUE(readsTeam("TeamKey {unTeamKey =Bid \"t\"}"));
  EXPECT_EQ(readPrecKey<UserKey>(11, showKey(UserKey{Bid("")}))->first, UserKey{Bid("")});
  // The display at 11 is parenthesised and yet read at 0, as parentheses are optional there. The
  // UserKey line is the reverse: shown bare and read at 11.
  EXPECT_EQ(
      readPrecKey<RemoteConnectionKey>(0, showsPrecKey(11, RemoteConnectionKey{Bid("r")}))->first,
      RemoteConnectionKey{Bid("r")});

  // Upper-case hex digits give the same UUID, though the display writes lower case.
  EXPECT_TRUE(readsSession("SessionKey {unSessionKey = 01234567-89AB-CDEF-FEDC-BA9876543210 }"));
  // The UUID follows the same white space as every other token.
  EXPECT_TRUE(readsSession("SessionKey {unSessionKey =\xE3\x80\x80" + uuid + "}"));
  EXPECT_TRUE(readsSession("SessionKey {unSessionKey =\xC2\xA0\v" + uuid + "}"));
  // A UUID stands bare: neither quotes nor parentheses are accepted around it, unlike a Bid or a
  // number. One digit too few fails, and so does one too many, because the closing brace must come
  // next.
  for (const std::string& bad : {"SessionKey {unSessionKey =\xE2\x80\xA8" + uuid + "}",
                                 "SessionKey {unSessionKey = \"" + uuid + "\"}",
                                 "SessionKey {unSessionKey = (" + uuid + ")}",
                                 "SessionKey {unSessionKey = " + uuid.substr(1) + "}",
                                 "SessionKey {unSessionKey = " + uuid + "0}"}) {
    EXPECT_FALSE(readsSession(bad)) << bad;
  }
}

TEST(EntityKeysTest, ReadersBoundTheirNestingAndNumbers) {
  // The parentheses are balanced at any depth, so a refusal can come only from the depth itself.
  const auto nested = [](const std::string& form, std::size_t depth) {
    return std::string(depth, '(') + form + std::string(depth, ')');
  };
  const auto limit = static_cast<std::size_t>(kMaxDisplayParentheses);
  // The limit is inclusive: exactly that many pairs are read, and one more gives no reading.
  EXPECT_EQ(readPrecKey<RunKey>(0, nested(kRunText, limit))->first, kRun);
  EXPECT_FALSE(readPrecKey<RunKey>(0, nested(kRunText, limit + 1)));
  // Far deeper nesting is refused without exhausting the stack, for keys, lists and bare Bids.
  EXPECT_FALSE(readPrecKey<RunKey>(0, nested(kRunText, 1'000'000)));
  EXPECT_FALSE(readKeyList<RunKey>(nested("[" + kRunText + "]", 1'000'000)));
  // The bound also holds for the value inside the braces, not just for the parentheses around the
  // whole key.
  EXPECT_FALSE(readPrecKey<RunKey>(
      0, "RunKey {unRunKey = " + nested("Bid \"abcdefghijklmnop\"", 1'000'000) + "}"));
  EXPECT_FALSE(readPrecBid(0, nested("Bid \"x\"", 1'000'000)));
  // This reader yields the Bid alone, without a rest, and keeps to the same limit as the keys.
  EXPECT_EQ(readPrecBid(0, nested("Bid \"x\"", limit)), Bid("x"));
  // A key number beyond 64 bits gives no reading rather than a wrapped one.
  EXPECT_FALSE(readPrecKey<DeployStatusKey>(
      0,
      "DeployStatusKey {unDeployStatusKey = SqlBackendKey {unSqlBackendKey = "
      "9223372036854775808}}"));
}

}  // namespace
}  // namespace lumra::entity
