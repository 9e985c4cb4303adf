/*
 * Pins how entity records are stored and read back: as a row of column values, as a map from field
 * names to values, as key and unique-constraint values, through field lenses and as JSON. Two
 * tests walk a list of record types with a generic lambda, so a type added to that list is checked
 * without new code here; the others state exact values and exact failure texts for chosen records.
 * Inputs start from a valid sample record or a hand-written valid row, and a case then replaces
 * one field, which ties the outcome to that field. No test leaves state for another, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <type_traits>

#include "Entity/Model/EntityAccessors.hpp"
#include "Entity/Model/EntityJson.hpp"
#include "Entity/Model/EntityRecords.hpp"
#include "Entity/Model/EntitySelectors.hpp"
#include "Entity/Model/EntityUniques.hpp"
#include "Entity/Model/PersistEntity.hpp"
#include "EntitySamples.hpp"

namespace lumra::entity {
namespace {

using namespace samples;

using namespace std::chrono;

// Ties three descriptions of a record together: the entity definition, the C++ field table in
// RecordTraits and the SQL type that StoredCodec gives for the field's C++ type. A field added,
// renamed, retyped or moved in one place and not in the others fails here.
TEST(EntityRecordsTest, FieldTablesAgreeWithTheDefinitions) {
  // The unnamed pointer parameter carries just the type R into the lambda; its value is not read.
  // An ASSERT inside leaves this one call of the lambda, so the walk goes on with the next record
  // type.
  forEachRecord(AllRecords{}, []<typename R>(R*) {
    const EntityDef& def = entityDefOf<R>();
    ASSERT_EQ(def.entityModelName, RecordTraits<R>::name);
    // This has to be an ASSERT: the loop below indexes entityFields once for each traits field,
    // and with fewer columns than fields it would read past the end.
    ASSERT_EQ(def.entityFields.size(), fieldCount<R>()) << def.entityModelName;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... field) {
          // A generic lambda is used so that the field's value type can be named as T. The shared
          // index advances once per call, and the comma fold runs the calls from left to right, so
          // the nth traits field meets the nth column.
          const auto check = [&](const auto& f) {
            using T = typename std::remove_cvref_t<decltype(f)>::Value;
            const FieldDef& column = def.entityFields[index++];
            EXPECT_EQ(column.fieldModelName, f.name) << def.entityModelName;
            EXPECT_EQ(column.fieldSqlType, StoredCodec<T>::sqlType())
                << def.entityModelName << "." << f.name;
            // A column may be null exactly when the C++ member is an optional. Making a member
            // optional therefore also needs the change in the definition.
            EXPECT_EQ(column.nullable(), IsOptional<T>::value)
                << def.entityModelName << "." << f.name;
          };
          (check(field), ...);
        },
        RecordTraits<R>::fields);
    // The SQL type of a record taken as a whole does not depend on its fields: the string type is
    // expected for each R.
    EXPECT_EQ(recordSqlType<R>(), sqlTypeOf(SqlTypeKind::SqlString));
  });
}

// Writes a sample and reads it back by both routes, by position through a row and by name through
// a map, and expects a record equal to the one it started from.
TEST(EntityRecordsTest, EveryEntityRoundTripsThroughRowAndMap) {
  forEachRecord(AllRecords{}, []<typename R>(R*) {
    // Two samples per type, so that the empty and the filled form of optional fields are both
    // exercised. For Run, true gives no queryBid and false gives one.
    for (const bool absent : {false, true}) {
      const R record = sampleRecord<R>(absent);
      const auto row = toPersistFields(record);
      const auto fromRow = fromPersistValues<R>(row);
      // The result is asserted before value() is used, so a failed read reports its own text
      // together with the record's name.
      ASSERT_TRUE(fromRow.ok()) << RecordTraits<R>::name << ": " << fromRow.failureText();
      EXPECT_EQ(fromRow.value(), record) << RecordTraits<R>::name;
      const auto fromMap = recordFromPersistValue<R>(recordToPersistValue(record));
      ASSERT_TRUE(fromMap.ok()) << RecordTraits<R>::name << ": " << fromMap.failureText();
      EXPECT_EQ(fromMap.value(), record) << RecordTraits<R>::name;
    }
    // Null as a record is a map of nulls: every entity has a field that cannot be absent.
    const auto fromNull = recordFromPersistValue<R>(PersistNull{});
    ASSERT_FALSE(fromNull.ok()) << RecordTraits<R>::name;
    // The prefix alone is checked because the name of the first required field differs from record
    // to record.
    EXPECT_TRUE(fromNull.failureText().starts_with("field ")) << fromNull.failureText();
  });
}

const PersistValue kNull = PersistNull{};
PersistValue text(std::string t) { return PersistText{std::move(t)}; }
// kTime is 2016-01-02 03:04:05 UTC with no fraction of a second. The time in the sample records
// lies 250 milliseconds later, which is why the expected texts built from samples end in 05.25.
const PersistValue kTimeValue = PersistUTCTime{kTime};

// Turns a read into one comparable string. A read that succeeds where a failure was expected shows
// up as "<ok>" against the expected text, and failureText is not called on a success.
std::string failureOf(const auto& read) { return read.ok() ? "<ok>" : read.failureText(); }

// A Run row that reads without failure, in column order: bid, userBid, queryBid, statements,
// createdAt. The optional queryBid is null and the statements are an empty JSON array held as
// bytes.
std::vector<PersistValue> runRow() {
  return {text("runrunrunrunrunr"), text("useruseruseruser"), kNull, PersistByteString{"[]"},
          kTimeValue};
}

// Covers two levels of failure. A row with the wrong number of values is refused as a whole, with
// the entity's name and the values listed; a row of the right length fails at a field, with that
// field's name in front.
TEST(RunEntityTest, RowFailuresNameTheFirstFailingField) {
  struct Case {
    std::vector<PersistValue> row;
    std::string failure;
  };
  // Builds a fresh valid row for each case and replaces the value at position i, which must be
  // below five. Changes from one case cannot leak into the next.
  auto with = [](std::size_t i, PersistValue v) {
    auto row = runRow();
    row[i] = std::move(v);
    return row;
  };
  // The first two rows hold zero and four values where Run has five fields, so neither gets as far
  // as a field, although the nulls in the second would fail there too. For createdAt the wording
  // tells a wrong kind of value ("received: PersistInt64 3") from text that does not parse as a
  // time ("received PersistText", without the colon).
  const std::vector<Case> cases{
      {{}, "Run: fromPersistValues failed on: []"},
      {{kNull, kNull, kNull, kNull},
       "Run: fromPersistValues failed on: [PersistNull,PersistNull,PersistNull,PersistNull]"},
      {with(0, kNull), "field bid: Unexpected null"},
      {[&] {
         // Both bid and createdAt are unusable here, and the expected text names bid alone: fields
         // are reported in column order and the first failure wins.
         auto row = with(0, kNull);
         row[4] = PersistInt64{1};
         return row;
       }(),
       "field bid: Unexpected null"},
      {with(1, PersistList{}), "field userBid: Cannot convert PersistList to Text"},
      {with(3, text("{}")), "field statements: Error in $: expected [a], encountered Object"},
      {with(4, PersistInt64{3}), "field createdAt: Expected UTCTime, received: PersistInt64 3"},
      {with(4, text("soon")), "field createdAt: Expected UTCTime, received PersistText \"soon\""},
  };
  for (const auto& c : cases) {
    // Run is qualified because a TEST body is a member of a class derived from testing::Test,
    // where the plain name would find that class's own Run function instead of the record.
    EXPECT_EQ(failureOf(fromPersistValues<entity::Run>(c.row)), c.failure)
        << showPersistValues(c.row);
  }
}

// Reading accepts more kinds of value than writing produces. This test fixes which conversions are
// made and what they give.
TEST(RunEntityTest, ReadsLooseStoredForms) {
  auto row = runRow();
  // The byte FF cannot occur in UTF-8. Decoding puts the replacement character U+FFFD in its
  // place, the three bytes EF BF BD expected below, and does not fail.
  row[0] = PersistByteString{"ab\xFF"};
  // A text key accepts an integer and takes its decimal digits, so 42 becomes the key "42".
  row[2] = PersistInt64{42};
  // A time may also arrive as text. Without a zone it is taken as UTC, and the fraction .25
  // becomes 250 milliseconds on top of kTime.
  row[4] = text("2016-01-02T03:04:05.25");
  const auto run = fromPersistValues<entity::Run>(row);
  ASSERT_TRUE(run.ok()) << run.failureText();
  EXPECT_EQ(run.value().bid.text(), "ab\xEF\xBF\xBD");
  EXPECT_EQ(run.value().queryBid, std::optional(QueryKey{Bid("42")}));
  EXPECT_TRUE(run.value().statements.empty());
  EXPECT_EQ(run.value().createdAt, kTime + milliseconds(250));
}

// Statements are written as a database-specific value, while the hand-written rows above supply
// them as bytes, so the reader has to take both forms.
TEST(RunEntityTest, StatementsWrittenAsDatabaseSpecificReadBack) {
  const entity::Run run = sampleRecord<entity::Run>(false);
  const auto row = toPersistFields(run);
  ASSERT_NE(row[3].get<PersistDbSpecific>(), nullptr);
  EXPECT_EQ(fromPersistValues<entity::Run>(row).value().statements, run.statements);
  // A filled optional key is stored as the plain text of the key, with nothing to mark that it was
  // optional.
  EXPECT_EQ(row[2], text("qrstuvwxyzabcdef"));
}

TEST(RunEntityTest, MapFormLooksUpFieldNamesOnly) {
  const entity::Run run = sampleRecord<entity::Run>(true);
  // std::get throws if the record was not turned into a map, so a wrong form ends the test here.
  auto map = std::get<PersistMap>(recordToPersistValue(run).v);
  std::vector<std::string> names;
  for (const auto& [name, value] : map.value) names.push_back(name);
  // The map holds the model names in field order, not the column names. An absent queryBid keeps
  // its entry with a null value, which the next check relies on when it looks at position 2.
  EXPECT_EQ(names,
            (std::vector<std::string>{"bid", "userBid", "queryBid", "statements", "createdAt"}));
  EXPECT_TRUE(map.value[2].second.isNull());

  // Reordered, with a later duplicate winning, extra names ignored and queryBid missing.
  PersistMap shuffled;
  // The entry created_at holds an integer, which createdAt would refuse, so the read can succeed
  // only if column names are not looked up. For bid the value "old" comes first and "new" later,
  // and the key read is "new".
  shuffled.value = {{"createdAt", kTimeValue},      {"id", text("x")},
                    {"bid", text("old")},           {"statements", PersistByteString{"[]"}},
                    {"userBid", text("u")},         {"bid", text("new")},
                    {"created_at", PersistInt64{1}}};
  const auto read = recordFromPersistValue<entity::Run>(shuffled);
  ASSERT_TRUE(read.ok()) << read.failureText();
  EXPECT_EQ(read.value().bid.text(), "new");
  EXPECT_FALSE(read.value().queryBid.has_value());

  // A null reads as a map without usable values, so the failure names the first required field.
  // Another kind, such as an integer, is refused before a field is considered and the text has no
  // field name.
  EXPECT_EQ(failureOf(recordFromPersistValue<entity::Run>(kNull)), "field bid: Unexpected null");
  EXPECT_EQ(failureOf(recordFromPersistValue<entity::Run>(PersistInt64{5})),
            "Expected PersistMap, received: PersistInt64 5");
}

// Follows the Run key through its stored values, then uses lenses to show that the key of an
// entity and the bid inside its record are separate values.
TEST(RunEntityTest, KeyValuesUniquesAndFocus) {
  const RunKey key{Bid("runrunrunrunrunr")};
  EXPECT_EQ(keyToValues(key), std::vector<PersistValue>{text("runrunrunrunrunr")});
  EXPECT_EQ(keyFromValues<entity::Run>(keyToValues(key)).value(), key);
  EXPECT_EQ(failureOf(keyFromValues<entity::Run>(std::vector<PersistValue>{kNull})),
            "field bid: Unexpected null");
  // The key is a single value, so two values fail the count check, and the text names the entity
  // and keyFromValues rather than the field.
  EXPECT_EQ(failureOf(keyFromValues<entity::Run>(std::vector<PersistValue>{text("a"), text("b")})),
            "Run: keyFromValues failed on: [PersistText \"a\",PersistText \"b\"]");
  const entity::Run run = sampleRecord<entity::Run>(false);
  EXPECT_TRUE(persistUniqueKeys(run).empty());
  // Run has no unique constraints, so a constraint name given for it is unknown and the lookup
  // throws instead of returning an empty list.
  EXPECT_THROW(persistUniqueToFieldNames(UniqueValue<entity::Run>{"URunBid", {}}), support::Error);

  const Entity<entity::Run> entity{key, run};
  // The RunId lens points at entityKey, not at the bid field of the record. Setting it returns a
  // changed copy: the record's bid stays as it was, and the original entity still gives the old
  // key.
  const auto rekeyed = fieldLens(selector::RunId).set(entity, RunKey{Bid("otherotherotherx")});
  EXPECT_EQ(rekeyed.entityVal.bid, run.bid);
  EXPECT_EQ(fieldLens(selector::RunId).get(entity), key);
  // The reverse case: setting a record field leaves the key alone, and the original entity keeps
  // its queryBid.
  const auto noQuery = fieldLens(selector::RunQueryBid).set(entity, std::nullopt);
  EXPECT_FALSE(noQuery.entityVal.queryBid.has_value());
  EXPECT_EQ(noQuery.entityKey, key);
  EXPECT_TRUE(entity.entityVal.queryBid.has_value());
  // overField adapts to what the function returns. With an optional, an empty answer makes the
  // whole result empty; with a plain time, as in the next call, the result is the changed entity
  // itself.
  const auto none =
      overField(selector::RunCreatedAt, entity, [](UtcTime) { return std::optional<UtcTime>(); });
  EXPECT_FALSE(none.has_value());
  const auto later =
      overField(selector::RunCreatedAt, entity, [](UtcTime t) { return t + hours(1); });
  EXPECT_EQ(later.entityVal.createdAt, run.createdAt + hours(1));
  // Selectors also lead to column definitions. queryBid maps to the column query_bid, while the
  // key selector gets a definition whose SQL type is "Composite Reference" in place of a simple
  // column type.
  EXPECT_EQ(persistFieldDef(selector::RunQueryBid).fieldDB, "query_bid");
  EXPECT_EQ(persistFieldDef(selector::RunId).fieldSqlType, sqlOther("Composite Reference"));
  EXPECT_EQ(runQueryBid(run), run.queryBid);
}

// A RunBundle key wraps a RunKey and adds nothing to it, so the key, the values of the unique
// constraint and the first column of the row come down to the same single text.
TEST(RunBundleEntityTest, KeyIsTheRunKeyInEveryForm) {
  const RunKey run{Bid("runrunrunrunrunr")};
  const RunBundleKey bundle{run};
  const auto unique = makeUnique<RunBundle>("URunBundleRunBid", run);
  EXPECT_EQ(keyToValues(bundle), keyToValues(run));
  EXPECT_EQ(persistUniqueToValues(unique), keyToValues(run));
  // Each pair gives the model name first and the column name second.
  EXPECT_EQ(persistUniqueToFieldNames(unique),
            (std::vector<std::pair<ModelName, DBName>>{{"runBid", "run_bid"}}));
  const RunBundle record{run, kTime};
  EXPECT_EQ(persistUniqueKeys(record), std::vector{unique});
  EXPECT_EQ(toPersistFields(record)[0], text("runrunrunrunrunr"));
  EXPECT_EQ(keyFromValues<RunBundle>(keyToValues(bundle)).value(), bundle);
  // The failing field is called runBid, not bid: the text takes the name from RunBundle's own
  // field, although the value is a key of Run.
  EXPECT_EQ(failureOf(keyFromValues<RunBundle>(std::vector<PersistValue>{kNull})),
            "field runBid: Unexpected null");
  // Here runBid reads well and the failure comes from the second column. A required time refuses
  // null with its own wording, unlike the "Unexpected null" of a text key.
  EXPECT_EQ(failureOf(fromPersistValues<RunBundle>(std::vector<PersistValue>{text("abc"), kNull})),
            "field createdAt: Expected UTCTime, received: PersistNull");
  EXPECT_EQ(fromPersistValues<RunBundle>(std::vector<PersistValue>{PersistInt64{42}, kTimeValue})
                .value()
                .runBid,
            RunKey{Bid("42")});
  // Both values would be acceptable under the right names. Since the map is searched by model
  // names, run_bid is not found and runBid counts as null.
  PersistMap columnNames;
  columnNames.value = {{"run_bid", text("r")}, {"created_at", kTimeValue}};
  EXPECT_EQ(failureOf(recordFromPersistValue<RunBundle>(columnNames)),
            "field runBid: Unexpected null");
  // The focus on runBid leaves the key alone, and the uniques follow the record.
  const auto moved = fieldLens(selector::RunBundleRunBid).set({bundle, record}, RunKey{Bid("x")});
  EXPECT_EQ(moved.entityKey, bundle);
  // The unique values are computed from the record as it now stands, so changing runBid changes
  // them while the entity key keeps the old run.
  EXPECT_EQ(persistUniqueKeys(moved.entityVal)[0].values[0], text("x"));
}

// A valid Dataset row of eleven values, with null wherever the record allows it. The cases below
// use positions 2 statementIdx, 3 state, 5 notices, 7 rowCount, 9 isTruncated and 10 createdAt; a
// new column in the middle would shift them.
std::vector<PersistValue> datasetRow() {
  return {text("datasetdatasetda"),
          text("runrunrunrunrunr"),
          PersistInt64{3},
          text("success"),
          kNull,
          kNull,
          kNull,
          kNull,
          kNull,
          kNull,
          kTimeValue};
}

TEST(DatasetEntityTest, RowReadingAndItsFailures) {
  const auto plain = fromPersistValues<Dataset>(datasetRow());
  ASSERT_TRUE(plain.ok()) << plain.failureText();
  // A null in the notices column is not a failure. It reads as an empty list, so notices differs
  // from the optional fields, which stay without a value.
  EXPECT_TRUE(plain.value().notices.empty());
  EXPECT_FALSE(plain.value().schema || plain.value().rowCount || plain.value().isTruncated);
  struct Case {
    std::size_t field;
    PersistValue value;
    std::string failure;
  };
  // The number and boolean columns do not parse text: "2" is refused as a row count and "true" as
  // a flag. An unknown state name and a value that is not text give different messages, and null
  // falls under the second.
  const std::vector<Case> cases{
      {2, kNull, "field statementIdx: int Expected Integer, received: PersistNull"},
      {3, text("Waiting"), "field state: unable to look up value in list"},
      {3, kNull, "field state: expected a PersistText field"},
      {3, PersistInt64{1}, "field state: expected a PersistText field"},
      {5, PersistInt64{1}, "field notices: Expected PersistList, received: PersistInt64 1"},
      {7, text("2"), "field rowCount: int Expected Integer, received: PersistText \"2\""},
      {9, text("true"), "field isTruncated: Expected Bool, received: PersistText \"true\""},
  };
  for (const auto& c : cases) {
    auto row = datasetRow();
    row[c.field] = c.value;
    if (c.field == 2) row[10] = kNull;  // a later failure does not count
    EXPECT_EQ(failureOf(fromPersistValues<Dataset>(row)), c.failure) << c.field;
  }
  auto row = datasetRow();
  // A floating-point number is cut towards zero, so -2.7 gives -2; rounding down would give -3. In
  // the flag column below an integer is accepted, and the nonzero 5 reads as true.
  row[7] = PersistDouble{-2.7};
  row[9] = PersistInt64{5};
  EXPECT_EQ(fromPersistValues<Dataset>(row).value().rowCount, std::optional<std::int64_t>(-2));
  EXPECT_EQ(fromPersistValues<Dataset>(row).value().isTruncated, std::optional(true));
  // With ten values left for eleven fields the row is refused by its length. The loose values set
  // above no longer matter.
  row.pop_back();
  EXPECT_TRUE(failureOf(fromPersistValues<Dataset>(row))
                  .starts_with("Dataset: fromPersistValues failed on: ["));
}

// A list or value of a record that holds a secret shows no text: no value in it is known to be
// which field. A field that holds no secret shows the value read, as in any record.
TEST(EntityStoredFormsTest, FailureTextsHideSecretsAndShowTheRest) {
  const PersistValue token = text("secret-token-xyz");
  // One row serves several records: two values are too few for the rows read here and one too many
  // for a single-value key. It mixes a text and an integer to show that the text is hidden while
  // the number remains visible.
  const std::vector<PersistValue> shortRow{token, PersistInt64{7}};
  const std::vector<std::pair<std::string, std::string>> cases{
      {failureOf(fromPersistValues<Slack>(shortRow)),
       "Slack: fromPersistValues failed on: [PersistText <hidden>,PersistInt64 7]"},
      {failureOf(fromPersistValues<RemoteConnection>(shortRow)),
       "RemoteConnection: fromPersistValues failed on: [PersistText <hidden>,PersistInt64 7]"},
      {failureOf(fromPersistValues<RunQueryJob>(shortRow)),
       "RunQueryJob: fromPersistValues failed on: [PersistText <hidden>,PersistInt64 7]"},
      {failureOf(keyFromValues<InviteToken>(shortRow)),
       "InviteToken: keyFromValues failed on: [PersistText <hidden>,PersistInt64 7]"},
      {failureOf(keyFromValues<ResetToken>(std::vector<PersistValue>{})),
       "ResetToken: keyFromValues failed on: []"},
      {failureOf(recordFromPersistValue<SlackAuthToken>(token)),
       "Expected PersistMap, received: PersistText <hidden>"},
      {failureOf(fromPersistValues<RemoteConnection>([&] {
         // The length is right and position 7 is known to be useSsh, which is no secret, so the
         // value may appear in the failure although the same record hides text in a whole-row
         // failure.
         auto row = toPersistFields(sampleRecord<RemoteConnection>(false));
         row[7] = text("yes");
         return row;
       }())),
       "field useSsh: Expected Bool, received: PersistText \"yes\""},
      {failureOf(fromPersistValues<Slack>([&] {
         // Same reasoning for position 8 of a Slack record: the failing value belongs to createdAt
         // and is shown in full.
         auto row = toPersistFields(sampleRecord<Slack>(false));
         row[8] = text("yesterday");
         return row;
       }())),
       "field createdAt: Expected UTCTime, received PersistText \"yesterday\""},
      // Entities without secrets keep the whole display.
      {failureOf(fromPersistValues<Folder>(shortRow)),
       "Folder: fromPersistValues failed on: [PersistText \"secret-token-xyz\",PersistInt64 7]"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(DatasetEntityTest, MapFormAndUniqueConstraint) {
  const PersistValue stored =
      recordToPersistValue(fromPersistValues<Dataset>(datasetRow()).value());
  PersistMap map = std::get<PersistMap>(stored.v);
  // The map already has a state entry of "success". Appending a second one makes the later entry
  // win, so the record reads back as DSError.
  map.value.emplace_back("state", text("error"));
  EXPECT_EQ(recordFromPersistValue<Dataset>(map).value().state, DatasetState::DSError);
  EXPECT_EQ(failureOf(recordFromPersistValue<Dataset>(PersistMap{})), "field bid: Unexpected null");

  const Dataset dataset = sampleRecord<Dataset>(false);
  // The sample index is 2 to the power 40, or 1099511627776, which does not fit in 32 bits. A
  // narrowing step on the way into the constraint values would change the number and fail the
  // checks below.
  EXPECT_EQ(dataset.statementIdx, std::int64_t{1} << 40);
  const auto uniques = persistUniqueKeys(dataset);
  ASSERT_EQ(uniques.size(), 1u);
  // This constraint spans two columns. The order of the arguments, run first and statement index
  // second, is also the order of the stored values.
  EXPECT_EQ(uniques[0],
            makeUnique<Dataset>("UDatasetRunStatement", dataset.runBid, dataset.statementIdx));
  EXPECT_EQ(
      persistUniqueToValues(uniques[0]),
      (std::vector<PersistValue>{text("qrstuvwxyzabcdef"), PersistInt64{std::int64_t{1} << 40}}));
  // The definition marks an optional column with the attribute "Maybe".
  EXPECT_EQ(persistFieldDef(selector::DatasetRowCount).fieldAttrs,
            std::vector<std::string>{"Maybe"});
}

// Constraint values come in the order of the entity definition, and callers that pick one by
// position depend on it.
TEST(EntityUniquesTest, RecordsGiveTheirConstraintValuesInDefinitionOrder) {
  const User user = sampleRecord<User>(true);
  // A user without a username still yields the username constraint, holding a null, so the list
  // keeps two entries and the email constraint stays second.
  EXPECT_EQ(persistUniqueKeys(user),
            (std::vector{UUserUsername(std::nullopt), UUserEmail(user.email)}));
  EXPECT_TRUE(persistUniqueKeys(user)[0].values[0].isNull());
  const Session session = sampleRecord<Session>(false);
  EXPECT_EQ(persistUniqueKeys(session),
            std::vector{USessionUserBidSessionType(session.userBid, session.sessionType)});
  EXPECT_EQ(
      persistUniqueToFieldNames(USessionUserBidSessionType(session.userBid, session.sessionType)),
      (std::vector<std::pair<ModelName, DBName>>{{"userBid", "user_bid"},
                                                 {"sessionType", "session_type"}}));
  const RunQueryJob job = sampleRecord<RunQueryJob>(false);
  EXPECT_EQ(persistUniqueKeys(job), std::vector{URunQueryJobAuthToken(job.authToken)});
  EXPECT_TRUE(persistUniqueKeys(sampleRecord<Folder>(false)).empty());
}

TEST(EntityStoredFormsTest, PlainRecordMapsAndKeyKinds) {
  const DeployStatus status{true, kTime};
  // The map form of a record with two plain fields, written out in full so that the names and
  // their order are both fixed.
  PersistMap expected;
  expected.value = {{"isBlocking", PersistBool{true}}, {"createdAt", kTimeValue}};
  EXPECT_EQ(recordToPersistValue(status), PersistValue(expected));
  // A wrapped version number is stored as the bare integer.
  EXPECT_EQ(toPersistFields(VersionOsx{WrapperVersionOSX{7}, kTime})[0],
            PersistValue(PersistInt64{7}));
  // A UUID key is written as a database-specific value and not as text, and reading it back must
  // give the same key.
  const SessionKey session{UUID(1, 2)};
  ASSERT_NE(keyToValues(session)[0].get<PersistDbSpecific>(), nullptr);
  EXPECT_EQ(keyFromValues<Session>(keyToValues(session)).value(), session);
  // The integer key passes through unchanged, negative values included.
  EXPECT_EQ(keyToValues(DeployStatusKey{SqlBackendKey{-1}}),
            std::vector<PersistValue>{PersistInt64{-1}});
  // An integer key reads digit bytes, and its failure carries neither entity nor field name.
  EXPECT_EQ(keyFromValues<MinVersion>(std::vector<PersistValue>{PersistByteString{"42"}}).value(),
            MinVersionKey{SqlBackendKey{42}});
  EXPECT_EQ(failureOf(keyFromValues<MinVersion>(std::vector<PersistValue>{PersistBool{true}})),
            "int64 Expected Integer, received: PersistBool True");
  EXPECT_EQ(failureOf(keyFromValues<DeployStatus>(std::vector<PersistValue>{})),
            "DeployStatus: keyFromValues failed on: []");
  EXPECT_EQ(toPersistFields(sampleRecord<Chart>(false))[4].get<PersistDbSpecific>() != nullptr,
            true);
  // The length 3 has to be given because the data starts with a zero byte. Built from the bare
  // literal, the string would end there and be empty.
  EXPECT_EQ(toPersistFields(sampleRecord<Chart>(false))[5],
            PersistValue(PersistByteString{std::string("\x00\xFF\x7F", 3)}));
}

// JSON uses names of its own: bid, userBid and queryBid appear as id, userId and queryId.
TEST(EntityJsonTest, RunDatasetAndChartGolden) {
  entity::Run run = sampleRecord<entity::Run>(false);
  // Both sides are parsed before they are compared, so line breaks and spaces in the literal do
  // not matter. The statement state is produced by its own encoder, which keeps its form out of
  // this expectation.
  EXPECT_EQ(
      support::parseJson(recordToEncoding(run)),
      support::parseJson(
          R"({"id":"abcdefghijklmnop","userId":"qrstuvwxyzabcdef",
      "queryId":"qrstuvwxyzabcdef","createdAt":"2016-01-02T03:04:05.25Z",
      "statements":[{"text":"select 1","datasetId":"datasetdatasetda",
        "statementState":)" +
          support::writeJson(statementStateToJSON(run.statements[0].statementState)) + "}]}"));
  run.queryBid.reset();
  run.statements.clear();
  run.createdAt = kTime;
  // The direct encoding must give the same text, character for character, as building the JSON
  // value and writing it.
  EXPECT_EQ(recordToEncoding(run), support::writeJson(recordToJSON(run)));
  const auto noQuery = recordToJSON(run);
  // An absent queryBid stays in the object as null. Dereferencing the result of find depends on
  // that, since a missing member gives a null pointer. A time on a whole second is written without
  // a fraction.
  EXPECT_EQ(*noQuery.asObject()->find("queryId"), support::Json(nullptr));
  EXPECT_EQ(*noQuery.asObject()->find("createdAt"), support::Json("2016-01-02T03:04:05Z"));

  // Even with the optional fields absent the sample has notices, as that field is a list and not
  // an optional.
  EXPECT_EQ(recordToJSON(sampleRecord<Dataset>(true)),
            support::parseJson(R"({"id":"abcdefghijklmnop","runId":"qrstuvwxyzabcdef",
      "statementIdx":1099511627776,"state":"canceled","message":null,
      "notices":["first notice","second"],"schema":null,"rowCount":null,"cachedSize":null,
      "isTruncated":null,"createdAt":"2016-01-02T03:04:05.25Z"})"));
  EXPECT_EQ(
      recordToJSON(sampleRecord<Dataset>(false)).asObject()->find("schema")->asArray()->size(), 2u);

  // Image bytes are written in base64: 00 FF 7F splits into the six-bit groups 0, 15, 61 and 63,
  // which give "AP9/". The configuration and chart data are nested as JSON values, not as quoted
  // strings.
  EXPECT_EQ(recordToJSON(sampleRecord<Chart>(false)),
            support::parseJson(R"({"id":"abcdefghijklmnop","datasetId":"qrstuvwxyzabcdef",
      "config":{"metrics":[{"name":"m","index":1,"agg":"average"}],"xlabel":null,"ylabel":"y",
      "chartType":"100% Bar","dim1":null,"dim2":null},"title":"text \"quoted\" \u00e9",
      "chartData":{"rows":[1,2.5,"x",null]},"pngData":"AP9/",
      "computeStatus":{"tag":"failure","status":"no rows"},
      "createdAt":"2016-01-02T03:04:05.25Z","updatedAt":"2016-01-02T03:04:05.25Z"})"));
}

TEST(EntityJsonTest, InviteTokenLeavesOutNamesAndSharedDataWritesItsDatasetKey) {
  const auto invite = recordToJSON(sampleRecord<InviteToken>(true));
  // The two names have no JSON member at all, while an absent userId is present as null. The
  // filled sample further down leaves the names out as well, so this does not depend on their
  // being empty.
  EXPECT_EQ(invite.asObject()->find("toName"), nullptr);
  EXPECT_EQ(invite.asObject()->find("fromName"), nullptr);
  EXPECT_EQ(*invite.asObject()->find("userId"), support::Json(nullptr));
  EXPECT_EQ(*recordToJSON(sampleRecord<SharedData>(false)).asObject()->find("id"),
            support::Json("qrstuvwxyzabcdef"));
  // The port of a connection is text in the record and stays a JSON string, whereas a wrapped
  // version below becomes a plain number.
  EXPECT_EQ(*recordToJSON(sampleRecord<RemoteConnection>(false)).asObject()->find("port"),
            support::Json(sample<std::string>()));
  EXPECT_EQ(*recordToJSON(sampleRecord<VersionBound>(false)).asObject()->find("osx"),
            support::Json(42));
}

// The written row of each record of the users, connections, queries and charts, every field at
// its sample: the column order, the stored kind of each field and the folding of the email.
TEST(EntityStoredFormsTest, RowGoldens) {
  const std::string time = "PersistUTCTime 2016-01-02 03:04:05.25 UTC";
  // The display escapes characters outside ASCII by their decimal code, so 233 stands for U+00E9.
  // Within this test the name text means this string and hides the helper function of the same
  // name.
  const std::string text = "PersistText \"text \\\"quoted\\\" \\233\"";
  const std::string bid = "PersistText \"abcdefghijklmnop\"";
  const std::string ref = "PersistText \"qrstuvwxyzabcdef\"";
  const auto row = [](const auto& record) { return showPersistValues(toPersistFields(record)); };
  // A record's own key shows as bid and a key of another record as ref, so two swapped key columns
  // would be noticed. The byte value 00 FF 7F appears as \NUL\255\DEL.
  const std::vector<std::pair<std::string, std::string>> cases{
      {row(sampleRecord<User>(true)), "[" + bid + ",PersistText \"some@example.com\",PersistNull," +
                                          text + "," + ref +
                                          ",PersistByteString \"\\NUL\\255\\DEL\"," + time + "]"},
      {row(sampleRecord<Team>(false)),
       "[" + bid + "," + text + "," + text + "," + text + "," + time + "]"},
      {row(sampleRecord<Session>(false)),
       "[PersistDbSpecific \"01234567-89ab-cdef-fedc-ba9876543210\",PersistText "
       "\"qrstuvwxyzabcdef\",PersistText \"webSession\"]"},
      {row(sampleRecord<RemoteConnection>(true)),
       "[" + bid + "," + ref +
           ",PersistText \"mysql\",PersistNull,PersistNull,PersistNull,"
           "PersistNull,PersistNull,PersistNull,PersistNull,PersistNull," +
           time + "," + time + ",PersistBool True]"},
      {row(sampleRecord<HostedConnection>(false)),
       "[" + bid + "," + ref +
           ",PersistDbSpecific \"{\\\"key\\\":\\\"a2V5\\\",\\\"bytes\\\":\\\"c2VhbGVk\\\"}\"]"},
      {row(sampleRecord<Query>(true)), "[" + bid + "," + ref + ",PersistNull," + text + "," + text +
                                           ",PersistText \"sharedWithTeam\"," + time + "," + time +
                                           ",PersistNull]"},
      {row(sampleRecord<Folder>(false)),
       "[" + bid + "," + ref + "," + text + ",PersistBool True," + time + "," + time + "]"},
      {row(sampleRecord<PublicQuery>(false)),
       "[" + bid + "," + text + "," + text + "," + time + "," + time + "]"},
      {row(sampleRecord<Chart>(true)),
       "[" + bid + "," + ref +
           ",PersistDbSpecific \"{\\\"metrics\\\":[{\\\"name\\\":\\\"m\\\",\\\"index\\\":1,"
           "\\\"agg\\\":\\\"average\\\"}],\\\"xlabel\\\":null,\\\"ylabel\\\":\\\"y\\\","
           "\\\"chartType\\\":\\\"100% Bar\\\",\\\"dim1\\\":null,\\\"dim2\\\":null}\","
           "PersistNull,PersistNull,PersistNull,PersistNull," +
           time + "," + time + "]"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// Row readings of the users, connections, queries and charts: what each field accepts and the
// text of the first field that fails.
TEST(EntityStoredFormsTest, RowReadingsOfUsersConnectionsQueriesAndCharts) {
  // Writes the record as a row and replaces one value, taking the record by copy. The index must
  // lie within the row.
  const auto with = [](auto record, std::size_t index, PersistValue value) {
    auto row = toPersistFields(record);
    row[index] = std::move(value);
    return row;
  };
  // Because the record is taken by value, decltype gives the plain record type even when the
  // caller passes a const object, and R can be used directly to read the row back.
  const auto failure = [&](auto record, std::size_t index, PersistValue value) {
    using R = decltype(record);
    return failureOf(fromPersistValues<R>(with(record, index, std::move(value))));
  };
  const User user = sampleRecord<User>(false);
  const Session session = sampleRecord<Session>(false);
  const RemoteConnection remote = sampleRecord<RemoteConnection>(false);
  const HostedConnection hosted = sampleRecord<HostedConnection>(false);
  const Query query = sampleRecord<Query>(false);
  const Folder folder = sampleRecord<Folder>(false);
  const Chart chart = sampleRecord<Chart>(false);
  // A session UUID given as text is refused although its digits are valid: the column takes a
  // database-specific value. The configuration cases separate three failures: broken JSON,
  // well-formed JSON of the wrong shape, and null in a required column.
  const std::vector<std::pair<std::string, std::string>> cases{
      {failureOf(fromPersistValues<User>(std::vector<PersistValue>{})),
       "User: fromPersistValues failed on: []"},
      {failure(user, 3, kNull), "field name: Unexpected null"},
      {failure(sampleRecord<Team>(false), 1, kNull), "field slug: Unexpected null"},
      {failure(session, 0, text("01234567-89ab-cdef-fedc-ba9876543210")),
       "field uuid: expected PersistDbSpecific"},
      {failure(session, 2, text("AppSession")),
       "field sessionType: unable to look up value in list"},
      {failure(session, 2, kNull), "field sessionType: expected a PersistText field"},
      {failure(remote, 2, text("Postgres")), "field type: unable to look up value in list"},
      {failure(remote, 13, kNull), "field shared: Expected Bool, received: PersistNull"},
      {failure(hosted, 2, text("not json")),
       "field encryptedCredentials: Error in $: invalid literal at byte 0"},
      {failure(query, 5, text("Private")), "field sharedStatus: unable to look up value in list"},
      {failure(query, 5, PersistInt64{1}), "field sharedStatus: expected a PersistText field"},
      {failure(folder, 3, text("true")),
       "field shared: Expected Bool, received: PersistText \"true\""},
      {failure(chart, 2, text("[]")),
       "field config: Error in $: expected ChartConfiguration, encountered Array"},
      {failure(chart, 2, kNull), "field config: Unexpected null"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);

  // Loose readings that succeed.
  EXPECT_EQ(fromPersistValues<User>(with(user, 5, text("abc"))).value().crypt, ByteString{"abc"});
  EXPECT_EQ(fromPersistValues<User>(with(user, 1, text("A@B"))).value().email,
            CaseInsensitiveText("A@B"));
  // Upper-case hexadecimal digits read as the same UUID as the lower-case form that is written.
  EXPECT_EQ(fromPersistValues<Session>(
                with(session, 0, PersistDbSpecific{"01234567-89AB-CDEF-FEDC-BA9876543210"}))
                .value()
                .uuid,
            session.uuid);
  // The port column is text, so an integer is accepted and kept as its digits.
  EXPECT_EQ(fromPersistValues<RemoteConnection>(with(remote, 5, PersistInt64{5432})).value().port,
            std::optional<std::string>("5432"));
  // JSON null inside the column is a value: the optional is filled and holds a JSON null. That
  // differs from a null column, which leaves the optional empty.
  EXPECT_EQ(fromPersistValues<Chart>(with(chart, 4, PersistByteString{"null"})).value().chartData,
            std::optional(support::Json(nullptr)));
  EXPECT_EQ(fromPersistValues<Chart>(with(chart, 5, text("abc"))).value().pngData,
            std::optional(ByteString{"abc"}));
  // The credential envelope reads back from the database-specific value it is written as.
  EXPECT_EQ(fromPersistValues<HostedConnection>(toPersistFields(hosted)).value(), hosted);
  // The password hash, session key and credentials stay out of failure texts.
  EXPECT_EQ(failureOf(fromPersistValues<User>(
                std::vector<PersistValue>{PersistByteString{"hash"}, text("secret")})),
            "User: fromPersistValues failed on: [PersistByteString <hidden>,PersistText <hidden>]");
  // There is exactly one value here, so the read reaches the field, and its message states the
  // expected kind without repeating what was given.
  EXPECT_EQ(failureOf(keyFromValues<Session>(std::vector<PersistValue>{text("secret")})),
            "field uuid: expected PersistDbSpecific");
  EXPECT_EQ(failureOf(recordFromPersistValue<HostedConnection>(PersistDbSpecific{"secret"})),
            "Expected PersistMap, received: PersistDbSpecific <hidden>");
}

// The written row and JSON object of each record of the snapshots, shared data, tokens, markers,
// Slack records, view events, deploy status, versions and run query jobs, every field at its
// sample.
TEST(EntityStoredFormsTest, RowAndJsonGoldensOfTheRemainingRecords) {
  const auto row = [](const auto& record) { return showPersistValues(toPersistFields(record)); };
  // The encoded text is compared as it is, without parsing, so the order of members and the
  // absence of spaces are fixed as well.
  const auto json = [](const auto& record) { return recordToEncoding(record); };
  // Rows and JSON escape differently: the same accented letter is \233 in the row display and the
  // raw UTF-8 bytes C3 A9 in JSON. An invite token's row has four sample texts but its JSON has
  // two, because the names are not written. JSON-valued columns show as database-specific text
  // with their inner quotes escaped.
  const std::vector<std::pair<std::string, std::string>> cases{
      {row(sampleRecord<Snapshot>(true)),
       "[PersistText \"abcdefghijklmnop\",PersistText "
       "\"qrstuvwxyzabcdef\",PersistNull,PersistNull,PersistNull,PersistNull,PersistUTCTime "
       "2016-01-02 03:04:05.25 UTC]"},
      {json(sampleRecord<Snapshot>(true)),
       "{\"id\":\"abcdefghijklmnop\",\"datasetId\":\"qrstuvwxyzabcdef\",\"config\":null,\"title\":"
       "null,\"chartData\":null,\"pngData\":null,\"createdAt\":\"2016-01-02T03:04:05.25Z\"}"},
      {row(sampleRecord<SharedData>(false)),
       "[PersistText \"qrstuvwxyzabcdef\",PersistDbSpecific "
       "\"{\\\"rows\\\":[1,2.5,\\\"x\\\",null]}\",PersistDbSpecific "
       "\"{\\\"rows\\\":[1,2.5,\\\"x\\\",null]}\",PersistDbSpecific "
       "\"{\\\"bucketName\\\":\\\"bucket\\\",\\\"fileName\\\":\\\"file.csv\\\"}\",PersistText "
       "\"done\",PersistUTCTime 2016-01-02 03:04:05.25 UTC,PersistUTCTime 2016-01-02 03:04:05.25 "
       "UTC]"},
      {json(sampleRecord<SharedData>(false)),
       "{\"id\":\"qrstuvwxyzabcdef\",\"initialRows\":{\"rows\":[1,2.5,\"x\",null]},\"stats\":{"
       "\"rows\":[1,2.5,\"x\",null]},\"s3Path\":{\"bucketName\":\"bucket\",\"fileName\":\"file."
       "csv\"},\"uploadState\":\"done\",\"createdAt\":\"2016-01-02T03:04:05.25Z\",\"updatedAt\":"
       "\"2016-01-02T03:04:05.25Z\"}"},
      {row(sampleRecord<InviteToken>(false)),
       "[PersistText \"abcdefghijklmnop\",PersistText \"text \\\"quoted\\\" \\233\",PersistText "
       "\"text \\\"quoted\\\" \\233\",PersistText \"text \\\"quoted\\\" \\233\",PersistText \"text "
       "\\\"quoted\\\" \\233\",PersistText \"qrstuvwxyzabcdef\",PersistText "
       "\"qrstuvwxyzabcdef\",PersistUTCTime 2016-01-02 03:04:05.25 UTC]"},
      {json(sampleRecord<InviteToken>(false)),
       "{\"token\":\"abcdefghijklmnop\",\"toEmail\":\"text \\\"quoted\\\" "
       "\xC3\xA9\",\"fromEmail\":\"text \\\"quoted\\\" "
       "\xC3\xA9\",\"userId\":\"qrstuvwxyzabcdef\",\"teamId\":\"qrstuvwxyzabcdef\",\"createdAt\":"
       "\"2016-01-02T03:04:05.25Z\"}"},
      {row(sampleRecord<ResetToken>(false)),
       "[PersistText \"abcdefghijklmnop\",PersistText \"qrstuvwxyzabcdef\",PersistUTCTime "
       "2016-01-02 03:04:05.25 UTC]"},
      {json(sampleRecord<ResetToken>(false)),
       "{\"token\":\"abcdefghijklmnop\",\"userId\":\"qrstuvwxyzabcdef\",\"createdAt\":\"2016-01-"
       "02T03:04:05.25Z\"}"},
      {row(sampleRecord<RunHidden>(false)), "[PersistText \"qrstuvwxyzabcdef\"]"},
      {row(sampleRecord<RunShared>(false)), "[PersistText \"qrstuvwxyzabcdef\"]"},
      {row(sampleRecord<Slack>(false)),
       "[PersistText \"abcdefghijklmnop\",PersistText \"qrstuvwxyzabcdef\",PersistText \"text "
       "\\\"quoted\\\" \\233\",PersistText \"text \\\"quoted\\\" \\233\",PersistText \"text "
       "\\\"quoted\\\" \\233\",PersistText \"text \\\"quoted\\\" \\233\",PersistText \"text "
       "\\\"quoted\\\" \\233\",PersistText \"text \\\"quoted\\\" \\233\",PersistUTCTime 2016-01-02 "
       "03:04:05.25 UTC,PersistUTCTime 2016-01-02 03:04:05.25 UTC]"},
      {row(sampleRecord<SlackAuthToken>(false)),
       "[PersistText \"abcdefghijklmnop\",PersistText \"qrstuvwxyzabcdef\",PersistUTCTime "
       "2016-01-02 03:04:05.25 UTC]"},
      {json(sampleRecord<SlackAuthToken>(false)),
       "{\"token\":\"abcdefghijklmnop\",\"teamId\":\"qrstuvwxyzabcdef\",\"createdAt\":\"2016-01-"
       "02T03:04:05.25Z\"}"},
      {row(sampleRecord<QueryViewEvent>(false)),
       "[PersistUTCTime 2016-01-02 03:04:05.25 UTC,PersistText \"qrstuvwxyzabcdef\",PersistText "
       "\"qrstuvwxyzabcdef\"]"},
      {json(sampleRecord<SnapshotViewEvent>(false)),
       "{\"timestamp\":\"2016-01-02T03:04:05.25Z\",\"snapshotId\":\"qrstuvwxyzabcdef\",\"userId\":"
       "\"qrstuvwxyzabcdef\"}"},
      {row(sampleRecord<DeployStatus>(false)),
       "[PersistBool True,PersistUTCTime 2016-01-02 03:04:05.25 UTC]"},
      {json(sampleRecord<VersionBound>(false)),
       "{\"app\":1099511627776,\"osx\":42,\"windows\":42,\"createdAt\":\"2016-01-02T03:04:05."
       "25Z\"}"},
      {row(sampleRecord<MinVersion>(false)),
       "[PersistInt64 42,PersistInt64 42,PersistUTCTime 2016-01-02 03:04:05.25 UTC]"},
      {json(sampleRecord<VersionApp>(false)),
       "{\"version\":1099511627776,\"createdAt\":\"2016-01-02T03:04:05.25Z\"}"},
      {row(sampleRecord<VersionWindows>(false)),
       "[PersistInt64 42,PersistUTCTime 2016-01-02 03:04:05.25 UTC]"},
      {row(sampleRecord<RunQueryJob>(true)),
       "[PersistText \"abcdefghijklmnop\",PersistText \"abcdefghijklmnop\",PersistText "
       "\"qrstuvwxyzabcdef\",PersistText \"qrstuvwxyzabcdef\",PersistNull,PersistText \"text "
       "\\\"quoted\\\" \\233\",PersistDbSpecific "
       "\"{\\\"type\\\":\\\"bigquery\\\",\\\"bigQueryKey\\\":{\\\"_eKey\\\":\\\"\\\",\\\"_"
       "eBytes\\\":\\\"\\\"}}\",PersistDbSpecific "
       "\"{\\\"key\\\":\\\"a2V5\\\",\\\"bytes\\\":\\\"c2VhbGVk\\\"}\",PersistDbSpecific "
       "\"[[{\\\"metrics\\\":[],\\\"xlabel\\\":\\\"x\\\",\\\"ylabel\\\":null,\\\"chartType\\\":"
       "\\\"Line\\\",\\\"dim1\\\":{\\\"name\\\":\\\"d\\\",\\\"index\\\":0},\\\"dim2\\\":null},"
       "\\\"label\\\"],[{\\\"metrics\\\":[],\\\"xlabel\\\":null,\\\"ylabel\\\":null,"
       "\\\"chartType\\\":"
       "\\\"Bar\\\",\\\"dim1\\\":null,\\\"dim2\\\":null},null]]\",PersistUTCTime 2016-01-02 "
       "03:04:05.25 UTC,PersistUTCTime 2016-01-02 03:04:05.25 UTC]"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace lumra::entity
