/*
 * Checks the text forms of five enums: the JSON text, the stored text and the display name. The
 * round trip runs over the same tables that the converters use, so a value added to a table is
 * covered without a change here. The failure tests then pin the exact messages, including the list
 * of accepted texts. Adding or renaming a text therefore means updating the expected messages
 * below.
 */
#include <gtest/gtest.h>

#include "Entity/Model/DatasetState.hpp"
#include "Entity/Model/QuerySharedStatus.hpp"
#include "Entity/Model/SessionType.hpp"
#include "Entity/Model/UploadState.hpp"
#include "Entity/Types/DbType.hpp"
#include "Entity/Types/EnumText.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {
namespace {

// The failure text of reading json with read, or "ok".
template <class F>
std::string failureOf(std::string_view json, F read) {
  // Only decode errors become text; any other exception leaves the helper and fails the calling
  // test.
  try {
    support::decodeJson(json, read);
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
  return "ok";
}

// Every value of a table survives the JSON and the stored form.
template <typename E, std::size_t N, class FromJson>
void expectRoundTrips(const std::array<EnumTextPair<E>, N>& table, FromJson fromJson) {
  for (const auto& [value, text] : table) {
    const support::Json json = enumToJSON<E>(table, value);
    // Compared with the table's own text, because a round trip alone would also pass if writer and
    // reader agreed on some other spelling.
    EXPECT_EQ(json, support::Json(text));
    EXPECT_EQ(support::decodeJson(support::writeJson(json), fromJson), value) << text;
    // The stored form goes through its own pair of functions, so it is checked apart from JSON.
    EXPECT_EQ(enumFromPersistValue<E>(table, enumToPersistValue<E>(table, value)).value(), value);
  }
}

// Each table is paired with its own public reader, which also shows that the reader consults that
// table.
TEST(EnumTextTest, EveryTableRoundTrips) {
  expectRoundTrips(dbTypeTexts, dbTypeFromJSON);
  expectRoundTrips(datasetStateTexts, datasetStateFromJSON);
  expectRoundTrips(querySharedStatusTexts, querySharedStatusFromJSON);
  expectRoundTrips(sessionTypeTexts, sessionTypeFromJSON);
  expectRoundTrips(uploadStateTexts, uploadStateFromJSON);
}

TEST(EnumTextTest, JsonReadingFailures) {
  struct Case {
    std::string_view json;
    std::string_view failure;
  };
  const Case dbTypeCases[] = {
      {R"("MySQL")",
       R"(Error in $: DBType type unrecognized: "MySQL" (expected one of "postgres", "redshift", "greenplum", "mysql", "bigquery", "sqlserver", "sqlwarehouse"))"},
      {R"(" mysql")",
       R"(Error in $: DBType type unrecognized: " mysql" (expected one of "postgres", "redshift", "greenplum", "mysql", "bigquery", "sqlserver", "sqlwarehouse"))"},
      {R"("my\"sql\n")",
       R"(Error in $: DBType type unrecognized: "my\"sql\n" (expected one of "postgres", "redshift", "greenplum", "mysql", "bigquery", "sqlserver", "sqlwarehouse"))"},
      {R"("\u00e9")",
       R"(Error in $: DBType type unrecognized: "\233" (expected one of "postgres", "redshift", "greenplum", "mysql", "bigquery", "sqlserver", "sqlwarehouse"))"},
      {R"("\u00e91")",
       R"(Error in $: DBType type unrecognized: "\233\&1" (expected one of "postgres", "redshift", "greenplum", "mysql", "bigquery", "sqlserver", "sqlwarehouse"))"},
      {"5", "Error in $: expected DBType, encountered Number"},
      {"null", "Error in $: expected DBType, encountered Null"},
      {"[]", "Error in $: expected DBType, encountered Array"},
  };
  for (const auto& c : dbTypeCases)
    EXPECT_EQ(failureOf(c.json, dbTypeFromJSON), c.failure) << c.json;
  // The accepted spelling has a single l, so the double l is refused rather than treated as a
  // variant.
  EXPECT_EQ(
      failureOf(R"("cancelled")", datasetStateFromJSON),
      R"(Error in $: DatasetState type unrecognized: "cancelled" (expected one of "waiting", "streaming", "success", "canceled", "error"))");
  // The enumerator's name is a display form and is not accepted as input.
  EXPECT_EQ(
      failureOf(R"("DSCanceled")", datasetStateFromJSON),
      R"(Error in $: DatasetState type unrecognized: "DSCanceled" (expected one of "waiting", "streaming", "success", "canceled", "error"))");
  // This text is valid for QuerySharedStatus, but each reader looks in its own table alone.
  EXPECT_EQ(
      failureOf(R"("private")", datasetStateFromJSON),
      R"(Error in $: DatasetState type unrecognized: "private" (expected one of "waiting", "streaming", "success", "canceled", "error"))");
  EXPECT_EQ(failureOf("null", datasetStateFromJSON),
            "Error in $: expected DatasetState, encountered Null");
  // Letter case counts inside the word too: sharedWithTeam would be accepted.
  EXPECT_EQ(
      failureOf(R"("sharedwithteam")", querySharedStatusFromJSON),
      R"(Error in $: QuerySharedStatus type unrecognized: "sharedwithteam" (expected one of "private", "sharedWithTeam", "sharedDataWithTeam"))");
  EXPECT_EQ(
      failureOf(R"("AppSession")", sessionTypeFromJSON),
      R"(Error in $: SessionType type unrecognized: "AppSession" (expected one of "appSession", "webSession"))");
  EXPECT_EQ(
      failureOf(R"("in_progress")", uploadStateFromJSON),
      R"(Error in $: UploadState type unrecognized: "in_progress" (expected one of "none", "in-progress", "done", "error"))");
}

// Stored readers return a result that holds a value or a failure text. Unlike the JSON message,
// the lookup failure names neither the type nor the offending text.
TEST(EnumTextTest, StoredReadingFailures) {
  EXPECT_EQ(dbTypeFromPersistValue(PersistText{"mysql"}).value(), DBType::DBMySQL);
  EXPECT_EQ(dbTypeFromPersistValue(PersistText{"MySQL"}).failureText(),
            "unable to look up value in list");
  // The stored kind is checked before the text: bytes that spell a valid name are still refused,
  // and the number 3 is not taken as a position in the table.
  EXPECT_EQ(dbTypeFromPersistValue(PersistByteString{"mysql"}).failureText(),
            "expected a PersistText field");
  EXPECT_EQ(dbTypeFromPersistValue(PersistInt64{3}).failureText(), "expected a PersistText field");
  EXPECT_EQ(dbTypeFromPersistValue(PersistNull{}).failureText(), "expected a PersistText field");
  EXPECT_EQ(uploadStateFromPersistValue(PersistText{"done"}).value(), UploadState::USDone);
  EXPECT_EQ(uploadStateFromPersistValue(PersistText{"cancelled"}).failureText(),
            "unable to look up value in list");
  EXPECT_EQ(querySharedStatusFromPersistValue(PersistText{"sharedDataWithTeam"}).value(),
            QuerySharedStatus::DataShared);
}

// The display name can differ from the written text: DSCanceled is displayed as such but written
// as "canceled", and DataShared is written as "sharedDataWithTeam".
TEST(EnumTextTest, DisplaysAreConstructorNames) {
  EXPECT_EQ(showDatasetState(DatasetState::DSCanceled), "DSCanceled");
  EXPECT_EQ(showQuerySharedStatus(QuerySharedStatus::DataShared), "DataShared");
  EXPECT_EQ(showSessionType(SessionType::WebSession), "WebSession");
  EXPECT_EQ(showUploadState(UploadState::USInProgress), "USInProgress");
  EXPECT_EQ(showDBType(DBType::DBSqlWarehouse), "DBSqlWarehouse");
}

}  // namespace
}  // namespace lumra::entity
