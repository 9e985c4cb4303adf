/*
 * Checks that the raw bytes in a TextB64 appear as padded Base64 in JSON, in storage and on
 * display, and that both readers restore them. Text that is not strict Base64 is refused by both:
 * textB64FromJSON throws with the message "empty", while textB64FromPersistValue returns a failed
 * result that quotes the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crypto/TextB64.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::crypto {
namespace {

std::string jsonFailure(const support::Json& value) {
  try {
    textB64FromJSON(support::JsonIn(value));
  } catch (const support::JsonDecodeError& e) {
    return e.text();
  }
  return "no failure";
}

TEST(TextB64Test, EveryFormIsTheBase64Text) {
  for (const std::string& bytes :
       {std::string(), std::string("\x01"), std::string(32, '\x07'), std::string(64, '\xFF')}) {
    const TextB64 value{bytes};
    const std::string text = toBase64Text(bytes);
    EXPECT_EQ(textB64ToJSON(value), support::Json(text));
    EXPECT_EQ(textB64ToPersistValue(value), entity::PersistValue(entity::PersistText{text}));
    EXPECT_EQ(showTextB64(value), text);
    EXPECT_EQ(textB64FromJSON(support::JsonIn(textB64ToJSON(value))), value);
    EXPECT_EQ(textB64FromPersistValue(textB64ToPersistValue(value)).value(), value);
  }
  // Each started group of 3 bytes takes 4 characters: 32 bytes give 44, 64 give 88 with padding at
  // index 86, and 512 give 684.
  EXPECT_EQ(toBase64Text(std::string(32, 'a')).size(), 44u);
  EXPECT_EQ(toBase64Text(std::string(64, 'a')).substr(86), "==");
  EXPECT_EQ(toBase64Text(std::string(512, 'a')).size(), 684u);
  EXPECT_EQ(entity::showSqlType(textB64SqlType()), "SqlString");
  const std::vector<TextB64> two{{"a"}, {"bc"}};
  EXPECT_EQ(support::displayList(two, [](const TextB64& v, int) { return showTextB64(v); }),
            "[YQ==,YmM=]");
}

TEST(TextB64Test, ReadersRefuseWithTheirOwnTexts) {
  // In turn: missing padding, a trailing newline, an inner space, the URL-safe alphabet, and a
  // stray character after the padding.
  for (const char* text : {"YQ", "YQ==\n", "Y Q=", "-_8=", "YQ=*"}) {
    EXPECT_EQ(jsonFailure(support::Json(text)), "empty") << text;
    const auto stored = textB64FromPersistValue(entity::PersistText{text});
    ASSERT_FALSE(stored.ok()) << text;
    EXPECT_EQ(stored.failureText(), std::string("Could not decode base64: ") + text);
  }
  for (const char* document : {"5", "null", "true", "[]", "{}"}) {
    EXPECT_EQ(jsonFailure(support::parseJson(document)), "empty") << document;
  }
  // Even valid Base64 is refused as a byte string, unlike password hashes, which are read from
  // both kinds.
  for (const entity::PersistValue& value :
       {entity::PersistValue(entity::PersistByteString{"YQ=="}),
        entity::PersistValue(entity::PersistInt64{5}), entity::PersistValue()}) {
    EXPECT_EQ(textB64FromPersistValue(value).failureText(),
              "Can only decode TextB64 from text values");
  }
}

}  // namespace
}  // namespace lumra::crypto
