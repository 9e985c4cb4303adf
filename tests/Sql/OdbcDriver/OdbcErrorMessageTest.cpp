/*
 * Checks what lies between ODBC and the user: driver errors turned into one message, fetched cells
 * turned into SqlValue, and connection strings built around a driver name from the environment.
 * The error tests feed hand-made diagnostic records to odbcErrorMessage and renderDriverError. The
 * cell tests compare whole SqlValues, so the alternative chosen counts as much as its content. The
 * last test changes environment variables of the whole process, and its expectations depend on the
 * order of those changes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Sql/OdbcDriver/OdbcCells.hpp"
#include "Sql/OdbcDriver/OdbcConnStrFor.hpp"
#include "Sql/OdbcDriver/OdbcErrorMessage.hpp"

namespace lumra::sql {
namespace {

using odbc::OdbcRoutine;
using odbc::RawOdbcDiagRecord;
using odbc::RawOdbcError;

// The SQLSTATE is fixed here, so the cases that use this differ just in native code and message
// text.
odbc::OdbcErrorValue systemError(std::int64_t native, std::string message) {
  return odbc::OdbcSystemError{
      RawOdbcError{OdbcRoutine::SQLDriverConnect, -1, {{"HY000", native, std::move(message)}}}};
}

TEST(OdbcErrorMessageTest, RendersTheFirstRecordWithoutLeadingTags) {
  struct Case {
    std::int64_t native;
    std::string message;
    std::string expected;
  };
  // Bracketed tags are removed while one directly follows another from the start. "[a]word[b]"
  // therefore loses "[a]" but keeps "[b]", and a bracket that is not closed stays. The space after
  // the last tag stays too, which is why the last case expects two spaces after the colon.
  const Case cases[] = {
      {1045, "[ma-3.1.15][10.11.6-MariaDB]Access denied", "ERROR 1045: Access denied"},
      {-3, "plain", "ERROR -3: plain"},
      {0, "[unclosed tag", "ERROR 0: [unclosed tag"},
      {0, "[a]word[b]", "ERROR 0: word[b]"},
      {7, "[a][b]", "ERROR 7: "},
      {0, "[a][b] lower data source name not found", "ERROR 0:  lower data source name not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(odbcErrorMessage(systemError(c.native, c.message)), c.expected) << c.message;
  }
  // With no record to quote, the name of the failing routine is the whole message.
  EXPECT_EQ(renderDriverError(OdbcRoutine::SQLExecDirect, {}), "SQLExecDirect");
  const std::vector<RawOdbcDiagRecord> two = {{"01000", 1, "first"}, {"01000", 2, "second"}};
  EXPECT_EQ(renderDriverError(OdbcRoutine::SQLFetch, two), "ERROR 1: first");
}

TEST(OdbcErrorMessageTest, MissingDriversAndBindingConditions) {
  const std::string dsn =
      "[unixODBC][Driver Manager] Data source name not found and no default driver specified";
  // renderDriverError reports the driver manager's text as it would any other, without its tags.
  EXPECT_EQ(renderDriverError(OdbcRoutine::SQLDriverConnect, {{"IM002", 0, dsn}}),
            "ERROR 0:  Data source name not found and no default driver specified");
  // The same text through odbcErrorMessage is replaced by the advice about missing drivers.
  // systemError gives it the state HY000, so the replacement does not depend on IM002.
  EXPECT_EQ(odbcErrorMessage(systemError(0, dsn)), kMissingOdbcDriversMessage);
  const RawOdbcError raw{OdbcRoutine::SQLExecDirect, -1, {{"42000", 1064, "[x]syntax"}}};
  // The same raw error gives the same message whether it is wrapped as a user error or a system
  // error.
  EXPECT_EQ(odbcErrorMessage(odbc::OdbcUserError{raw}),
            odbcErrorMessage(odbc::OdbcSystemError{raw}));
  EXPECT_EQ(odbcErrorMessage(odbc::ConnectionInUse{}), "Connection in use");
  EXPECT_EQ(odbcErrorMessage(odbc::ConnectionLost{}), "Connection lost");
  EXPECT_EQ(odbcErrorMessage(odbc::InvalidRationalValue{"12x", "e"}),
            "Invalid rational value: \"12x\" (e)");
}

TEST(OdbcCellsTest, ConvertsEachKindByItsOwnAlternative) {
  using odbc::OdbcCell;
  using odbc::OdbcType;
  EXPECT_EQ(convertOdbcValue(std::nullopt), SqlValue(NullValue{}));
  // A bit counts as true when it is not zero, so 2 gives true.
  EXPECT_EQ(convertOdbcValue(OdbcCell<OdbcType::BIT>{2}), SqlValue(BoolValue{true}));
  EXPECT_EQ(convertOdbcValue(OdbcCell<OdbcType::BIT>{0}), SqlValue(BoolValue{false}));
  EXPECT_EQ(convertOdbcValue(OdbcCell<OdbcType::TINYINT>{-5}), SqlValue(IntValue{-5}));
  // A single-precision value is the double of its shortest single-precision text.
  EXPECT_EQ(convertOdbcValue(OdbcCell<OdbcType::REAL>{0.1F}), SqlValue(DoubleValue{0.1}));
  EXPECT_EQ(convertOdbcValue(OdbcCell<OdbcType::DOUBLE>{0.1}), SqlValue(DoubleValue{0.1}));
  EXPECT_EQ(convertOdbcValue(OdbcCell<OdbcType::WVARCHAR>{"é"}), SqlValue(TextValue{"é"}));
  // Binary values as hex text, every byte kept.
  EXPECT_EQ(convertOdbcValue(OdbcCell<OdbcType::VARBINARY>{std::string("\x00\x01\x80\xFF", 4)}),
            SqlValue(BinaryValue{"0x000180FF"}));
  // No explicit length is needed here, because these bytes hold no NUL; the value before this one
  // starts with a NUL and has to state its length of 4.
  EXPECT_EQ(convertOdbcValue(OdbcCell<OdbcType::BINARY>{"\xDE\xAD\xBE\xEF"}),
            SqlValue(BinaryValue{"0xDEADBEEF"}));
  // An empty binary value keeps its prefix, which tells it apart from NullValue and from an empty
  // text.
  EXPECT_EQ(convertOdbcValue(OdbcCell<OdbcType::LONGVARBINARY>{""}), SqlValue(BinaryValue{"0x"}));
  // 30 February is brought back to the last day of that month, the 29th in 2016. The fraction is
  // in nanoseconds, so 500000000 becomes 500'000'000'000 picoseconds, half a second.
  odbc::SqlTimeStampStruct stamp{2016, 2, 30, 10, 11, 12, 500000000};
  EXPECT_EQ(
      convertOdbcValue(OdbcCell<OdbcType::TYPE_TIMESTAMP>{stamp}),
      SqlValue(TimestampValue{{2016, 2, 29}, {10, 11, 12 * kPicosPerSecond + 500'000'000'000}}));
  // Parts out of range move to the nearest one allowed: month 13 becomes 12 and day 0 becomes 1.
  EXPECT_EQ(convertOdbcValue(OdbcCell<OdbcType::TYPE_DATE>{{2023, 13, 0}}),
            SqlValue(DateValue{2023, 12, 1}));
  // A time of day is a time; any other span (a MySQL duration) its text as MySQL writes it.
  struct TimeCase {
    // The first member is true for a negative span. One second below zero is therefore text
    // although it is shorter than a day, and 24:00:00 is the first positive span that is no longer
    // a time of day.
    odbc::OdbcTimeSpan span;
    SqlValue value;
  };
  for (const TimeCase& c : {
           TimeCase{{false, 0, 0, 0}, TimeValue{0, 0, 0}},
           TimeCase{{false, 23, 59, 59}, TimeValue{23, 59, 59 * kPicosPerSecond}},
           TimeCase{{false, 24, 0, 0}, TextValue{"24:00:00"}},
           TimeCase{{false, 838, 59, 59}, TextValue{"838:59:59"}},
           TimeCase{{true, 0, 0, 1}, TextValue{"-00:00:01"}},
           TimeCase{{true, 838, 59, 59}, TextValue{"-838:59:59"}},
       }) {
    EXPECT_EQ(convertOdbcValue(OdbcCell<OdbcType::TYPE_TIME>{c.span}), c.value)
        << showSqlValue(c.value);
  }
}

// Written by the shortest text, the double reads back as the float's own shortest text, at every
// magnitude a float has.
TEST(OdbcCellsTest, ASingleReadsAsItsShortestText) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    double expected;
  };
  // A plain widening of 1.1F would give about 1.1000000238 and fail the first case. The limits
  // matter as well: the smallest denormal is near 1.4e-45, but its shortest text is 1e-45.
  for (const Case& c : {
           Case{1.1F, 1.1},
           Case{0.00001F, 1e-05},
           Case{-1.5F, -1.5},
           Case{3.1416F, 3.1416},
           Case{16777216.0F, 16777216.0},
           Case{std::numeric_limits<float>::max(), 3.4028235e38},
           Case{std::numeric_limits<float>::denorm_min(), 1e-45},
           Case{std::numeric_limits<float>::min(), 1.1754944e-38},
           Case{inf, std::numeric_limits<double>::infinity()},
           Case{-inf, -std::numeric_limits<double>::infinity()},
       }) {
    EXPECT_EQ(shortestSingleAsDouble(c.value), c.expected) << c.value;
  }
  // The two zeros compare equal, so the sign needs its own check; NaN equals nothing, itself
  // included, so it cannot be a row of the table above.
  const double negativeZero = shortestSingleAsDouble(-0.0F);
  EXPECT_EQ(negativeZero, 0.0);
  EXPECT_TRUE(std::signbit(negativeZero));
  EXPECT_TRUE(std::isnan(shortestSingleAsDouble(std::numeric_limits<float>::quiet_NaN())));
}

TEST(OdbcConnStrForTest, DriverNameComesFromTheEnvironment) {
  ::unsetenv("LUMRA_MYSQL_ODBC_DRIVER");
  ::setenv("LUMRA_SQLSERVER_ODBC_DRIVER", "", 1);
  // Gives the text of the exception, or "no failure" when none is thrown, so a missing exception
  // shows up as a plain mismatch.
  auto failure = [](entity::DBType kind) -> std::string {
    try {
      odbcConnStrFor("n", kind, "h", "1", "d", "u", "p");
    } catch (const OdbcConnStrError& e) {
      return e.what();
    }
    return "no failure";
  };
  EXPECT_EQ(failure(entity::DBType::DBMySQL),
            "No ODBC driver is named for MySQL connections: set LUMRA_MYSQL_ODBC_DRIVER to a "
            "driver registered in odbcinst.ini (MariaDB Connector/ODBC, Debian's odbc-mariadb, "
            "with Threading = 0 so that a running query can be cancelled) or to the driver "
            "library's path, and start the back end again");
  // This variable is set but empty at this point, which counts the same as the unset MySQL one.
  EXPECT_EQ(failure(entity::DBType::DBSqlWarehouse),
            "No ODBC driver is named for SQL Server connections: set LUMRA_SQLSERVER_ODBC_DRIVER "
            "to a driver registered in odbcinst.ini (FreeTDS, Debian's tdsodbc, with Threading = "
            "0 so that a running query can be cancelled) or to the driver library's path, and "
            "start the back end again");
  EXPECT_EQ(failure(entity::DBType::DBPostgres),
            "Internal Error: tried to connect to DBPostgres using ODBC.");
  ::setenv("LUMRA_SQLSERVER_ODBC_DRIVER", "FreeTDS", 1);
  // Both SQL Server kinds take their driver from the same variable and must give equal results.
  EXPECT_EQ(odbcConnStrFor("n", entity::DBType::DBSqlWarehouse, "h", "1", "d", "u", "p"),
            odbcConnStrFor("n", entity::DBType::DBSqlServer, "h", "1", "d", "u", "p"));
  EXPECT_EQ(failure(entity::DBType::DBMySQL), missingOdbcDriverText(entity::DBType::DBMySQL))
      << "the SQL Server variable is no fallback for MySQL";
  ::setenv("LUMRA_MYSQL_ODBC_DRIVER", "Lumra MariaDB", 1);
  // Without a name the description is "MySQL", and without a port the attribute is left out.
  EXPECT_EQ(
      odbcConnStrFor(std::nullopt, entity::DBType::DBMySQL, "h", std::nullopt, "d", "u", "p;w"),
      "Description=MySQL;Driver=Lumra MariaDB;Option=3407872;Initial Catalog=d;User=u;"
      "Server=h;Database=d;Password={p;w};Charset=utf8mb4;CONN_TIMEOUT=20");
  ::unsetenv("LUMRA_MYSQL_ODBC_DRIVER");
  ::unsetenv("LUMRA_SQLSERVER_ODBC_DRIVER");
}

}  // namespace
}  // namespace lumra::sql
