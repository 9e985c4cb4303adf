/*
 * Checks how numeric text becomes an OdbcDecimal, made of a sign, coefficient digits and a power
 * of ten, and how such a value is displayed. parseNumericText returns either the decimal or a
 * NumericTextFailure with a fixed message, and decimalFromParts joins the digits before and after
 * the point. The cases are tables, and a failed check on one prints its text.
 */
#include <gtest/gtest.h>

#include <string>

#include "Odbc/OdbcDecimal.hpp"

namespace lumra::odbc {
namespace {

struct Parsed {
  std::string text;
  bool negative;
  std::string coefficient;
  std::int64_t exponent;
};

TEST(NumericTextTest, ReadsNumbersAsWritten) {
  // Each fraction digit lowers the exponent by one and an e part adds to it: 1.5e-3 is 15 with -1
  // - 3 = -4. Trailing fraction zeros stay, leading zeros go, zero has no sign, and a bare e at
  // the end adds nothing.
  const std::vector<Parsed> cases = {
      {"0", false, "0", 0},         {"-0", false, "0", 0},
      {"-0.0", false, "0", -1},     {"12", false, "12", 0},
      {"+12", false, "12", 0},      {"12.", false, "12", 0},
      {"12.50", false, "1250", -2}, {"-12.50", true, "1250", -2},
      {".5", false, "5", -1},       {"0.5", false, "5", -1},
      {"-.5", true, "5", -1},       {"0.05", false, "5", -2},
      {"007.10", false, "710", -2}, {"1e3", false, "1", 3},
      {"1E3", false, "1", 3},       {"1.5e-3", false, "15", -4},
      {"1.5E+2", false, "15", 1},   {"5.e2", false, "5", 2},
      {"5.e+2", false, "5", 2},     {"1e007", false, "1", 7},
      {"1e-0", false, "1", 0},      {"2e", false, "2", 0},
      {"1e400", false, "1", 400},   {"1e9223372036854775807", false, "1", 9223372036854775807},
  };
  for (const auto& c : cases) {
    const auto result = parseNumericText(c.text);
    ASSERT_TRUE(std::holds_alternative<OdbcDecimal>(result)) << c.text;
    const auto& d = std::get<OdbcDecimal>(result);
    EXPECT_EQ(d.negative(), c.negative) << c.text;
    EXPECT_EQ(d.coefficientDigits(), c.coefficient) << c.text;
    EXPECT_EQ(d.exponent(), c.exponent) << c.text;
  }
  // 500 digits exceed any built-in integer, so the coefficient has to be kept at full length.
  const std::string digits(500, '7');
  const auto many = std::get<OdbcDecimal>(parseNumericText(digits));
  EXPECT_EQ(many.coefficientDigits(), digits);
}

TEST(NumericTextTest, FailsWithTheGrammarsMessages) {
  // Failing before the first digit and having text left after a number give different messages. In
  // the last case the written exponent still fits 64 bits, but the fraction digit takes it one
  // lower, past the minimum.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"", kNotEnoughInput},
      {".", kTakeWhileFailed},
      {"-", kTakeWhileFailed},
      {"+", kTakeWhileFailed},
      {"e5", kTakeWhileFailed},
      {".e1", kTakeWhileFailed},
      {"+-1", kTakeWhileFailed},
      {"--1", kTakeWhileFailed},
      {"NaN", kTakeWhileFailed},
      {" 1", kTakeWhileFailed},
      {"\xEF\xBC\x91", kTakeWhileFailed},  // full-width digit one
      {"\xD9\xA1", kTakeWhileFailed},      // Arabic-Indic digit one
      {"1 ", kEndOfInput},
      {"1,5", kEndOfInput},
      {"1.2.3", kEndOfInput},
      {"1e5e3", kEndOfInput},
      {"12abc", kEndOfInput},
      {"1e+", kEndOfInput},
      {"1e-", kEndOfInput},
      // An exponent beyond 64 bits is refused instead of wrapping around.
      {"1e9223372036854775808", kExponentOutOfRange},
      {"1e99999999999999999999", kExponentOutOfRange},
      {"0.5e-9223372036854775808", kExponentOutOfRange},
  };
  for (const auto& [text, message] : cases) {
    const auto result = parseNumericText(text);
    ASSERT_TRUE(std::holds_alternative<NumericTextFailure>(result)) << text;
    EXPECT_EQ(std::get<NumericTextFailure>(result).message, message) << text;
  }
}

TEST(NumericTextTest, BuildsFromPartsKeepingFractionZeros) {
  // The exponent is minus the length of the fraction, zeros included: 000 gives -3 and 05 gives
  // -2, although the leading zero leaves the coefficient.
  const auto a = decimalFromParts("7", "000");
  EXPECT_EQ(a.coefficientDigits(), "7000");
  EXPECT_EQ(a.exponent(), -3);
  const auto b = decimalFromParts("0", "05");
  EXPECT_EQ(b.coefficientDigits(), "5");
  EXPECT_EQ(b.exponent(), -2);
  EXPECT_EQ(decimalFromParts("0", std::string(400, '1')).exponent(), -400);
}

TEST(NumericTextTest, DisplaysTheValue) {
  // Trailing zeros are dropped, but one digit stays after the point. 0.123 and 1234567.0 are shown
  // plainly, while 5.0e-2 and 1.2345678e7 fall outside the plain range.
  const std::vector<std::pair<OdbcDecimal, std::string>> cases = {
      {OdbcDecimal(false, "150", -2), "1.5"},
      {OdbcDecimal(false, "1", 2), "100.0"},
      {OdbcDecimal(false, "0", -7), "0.0"},
      {OdbcDecimal(false, "123", -3), "0.123"},
      {OdbcDecimal(false, "5", -2), "5.0e-2"},
      {OdbcDecimal(false, "1234567", 0), "1234567.0"},
      {OdbcDecimal(false, "12345678", 0), "1.2345678e7"},
      {OdbcDecimal(true, "15", -1), "-1.5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(displayOdbcDecimal(value), text) << text;
}

}  // namespace
}  // namespace lumra::odbc
