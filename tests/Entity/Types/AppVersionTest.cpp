/*
 * Checks how version numbers are read, written, stored, ordered and displayed. A version travels
 * as a bare number in JSON and in the database, so the platform of a wrapper version is not part
 * of the written value; the caller picks it by choosing the reader. JSON and stored readers both
 * drop a fraction, while other kinds of value and numbers beyond 64 bits are refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "Entity/Types/AppVersion.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {
namespace {

template <class F>
std::string failureOf(std::string_view document, F read) {
  try {
    support::decodeJson(document, read);
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
  // Differs from every expected message, so a read that wrongly succeeds fails the comparison.
  return "no failure";
}

AppVersion readApp(std::string_view document) {
  return support::decodeJson(document, appVersionFromJSON);
}

TEST(AppVersionTest, JsonIsAPlainNumberTruncatedOnReading) {
  EXPECT_EQ(support::writeJson(appVersionToJSON(AppVersion{57})), "57");
  EXPECT_EQ(support::writeJson(appVersionToJSON(AppVersion{-57})), "-57");
  // The value counts, not the spelling: 5.7e1 and 5700e-2 are both 57.
  for (std::string_view text : {"57", "57.0", "5.7e1", "57.9", "5700e-2"}) {
    EXPECT_EQ(readApp(text), AppVersion{57}) << text;
  }
  // Truncation goes toward zero; rounding down would give -58.
  EXPECT_EQ(readApp("-57.9"), AppVersion{-57});
  // Too small for a double, yet it reads as 0 rather than failing.
  EXPECT_EQ(readApp("1e-400"), AppVersion{0});
  EXPECT_EQ(readApp("-9223372036854775808"), AppVersion{std::numeric_limits<std::int64_t>::min()});
}

TEST(AppVersionTest, JsonRefusesOtherKindsAndNumbersBeyondTheRange) {
  EXPECT_EQ(failureOf("\"57\"", appVersionFromJSON),
            "Error in $: expected Int, encountered String");
  EXPECT_EQ(failureOf("null", appVersionFromJSON), "Error in $: expected Int, encountered Null");
  // The message speaks of Int, not of the wrapper type, because the failure arises in the number
  // itself.
  EXPECT_EQ(failureOf("{}", wrapperVersionOSXFromJSON),
            "Error in $: expected Int, encountered Object");
  // The first is 2^63, one above the largest 64-bit value; the last exceeds even the range of a
  // double.
  for (std::string_view text : {"9223372036854775808", "1e20", "1e400"}) {
    EXPECT_NE(failureOf(text, appVersionFromJSON).find("out of range"), std::string::npos) << text;
  }
}

TEST(AppVersionTest, WrapperVersionsShareTheirFormsAndReadAsTheFieldType) {
  EXPECT_EQ(support::writeJson(wrapperVersionToJSON(WrapperVersionOSX{3})), "3");
  EXPECT_EQ(support::writeJson(wrapperVersionToJSON(WrapperVersionWindows{3})), "3");
  EXPECT_EQ(support::decodeJson("3", wrapperVersionOSXFromJSON), WrapperVersionOSX{3});
  EXPECT_EQ(support::decodeJson("3", wrapperVersionWindowsFromJSON), WrapperVersionWindows{3});

  EXPECT_LT(AppVersion{9}, AppVersion{10});
  // The platform is compared first, so OSX 100 sorts before Windows 1. Numbers decide only within
  // one platform, and equal numbers on different platforms stay unequal.
  EXPECT_LT(WrapperVersion(WrapperVersionOSX{100}), WrapperVersion(WrapperVersionWindows{1}));
  EXPECT_LT(WrapperVersion(WrapperVersionWindows{-1}), WrapperVersion(WrapperVersionWindows{1}));
  EXPECT_NE(WrapperVersion(WrapperVersionOSX{3}), WrapperVersion(WrapperVersionWindows{3}));
  EXPECT_EQ(unWrapperVersion(WrapperVersionWindows{7}), 7);
}

TEST(AppVersionTest, StoredAsAnInteger) {
  EXPECT_EQ(appVersionToPersistValue(AppVersion{57}), PersistValue(PersistInt64{57}));
  EXPECT_EQ(wrapperVersionToPersistValue(WrapperVersionWindows{4}), PersistValue(PersistInt64{4}));
  EXPECT_EQ(versionSqlType().kind, SqlTypeKind::SqlInt64);
  EXPECT_EQ(appVersionFromPersistValue(PersistInt64{57}).value(), AppVersion{57});
  // A stored double is truncated just as in JSON.
  EXPECT_EQ(appVersionFromPersistValue(PersistDouble{57.9}).value(), AppVersion{57});
  EXPECT_EQ(wrapperVersionOSXFromPersistValue(PersistInt64{2}).value(), WrapperVersionOSX{2});
  EXPECT_EQ(wrapperVersionWindowsFromPersistValue(PersistInt64{2}).value(),
            WrapperVersionWindows{2});
  // Text is refused even when it spells a number, and the message shows the value received.
  const auto text = appVersionFromPersistValue(PersistText{"57"});
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.failureText(), "int Expected Integer, received: PersistText \"57\"");
}

TEST(AppVersionTest, Display) {
  EXPECT_EQ(showAppVersion(AppVersion{57}), "AppVersion {unAppVersion = 57}");
  // The second argument is the surrounding precedence; 11, that of a function argument, adds the
  // outer parentheses.
  EXPECT_EQ(showAppVersion(AppVersion{-5}, 11), "(AppVersion {unAppVersion = -5})");
  EXPECT_EQ(showWrapperVersion(WrapperVersionOSX{3}), "WrapperVersionOSX 3");
  // A negative number after a constructor gets its own parentheses, whereas in the record form
  // above it needs none.
  EXPECT_EQ(showWrapperVersion(WrapperVersionWindows{-3}), "WrapperVersionWindows (-3)");
  EXPECT_EQ(showWrapperVersion(WrapperVersionWindows{3}, 11), "(WrapperVersionWindows 3)");
}

}  // namespace
}  // namespace lumra::entity
