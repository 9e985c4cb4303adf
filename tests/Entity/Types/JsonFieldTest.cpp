/*
 * Checks the columns kept as JSON documents from both sides. The writers must yield a
 * database-specific value, while the readers first turn a stored value into text, parse it as one
 * document and then decode it into the type. What a writer returns is refused by the readers as it
 * stands, so a round trip takes the text out with storedText and wraps it again as bytes or text.
 * Failures come back as texts that carry the place in the document.
 */
#include <gtest/gtest.h>

#include <string>

#include "Entity/Types/ChartConfigurations.hpp"
#include "Entity/Types/Column.hpp"
#include "Entity/Types/JsonField.hpp"
#include "Entity/Types/Statement.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::entity {
namespace {

// The fixed text stands in for a missing payload, so a writer that picks another variant fails a
// comparison with a readable message instead of dereferencing null.
std::string storedText(const PersistValue& value) {
  const auto* bytes = value.get<PersistDbSpecific>();
  return bytes == nullptr ? "not database-specific" : bytes->value;
}

TEST(JsonFieldTest, DocumentIsOneValueWithWhiteSpaceAround) {
  struct Case {
    std::string document;
    std::string result;  // the value written back, or the failure text
  };
  // Vertical tab and form feed count as white space here, though the JSON grammar leaves them out.
  // In "1 2" the first value is read whole and the leftover gives endOfInput, while "[1," fails
  // inside the value itself.
  const Case cases[] = {
      {"[]\n\f", "[]"},
      {" \v{\"a\":1}\t\r", "{\"a\":1}"},
      {"\"x\"", "\"x\""},
      {"[] x", "Error in $: endOfInput"},
      {"1 2", "Error in $: endOfInput"},
      {"", "Error in $: "},
      {"[1,", "Error in $: "},
      {"True", "Error in $: "},
  };
  for (const Case& c : cases) {
    const auto read = jsonValueFromPersistValue(PersistByteString{c.document});
    const std::string result = read ? support::writeJson(read.value()) : read.failureText();
    // A prefix is compared because the malformed documents fix just "Error in $: " and leave the
    // parser's wording after it open.
    EXPECT_TRUE(result.starts_with(c.result)) << c.document << " gave " << result;
  }
}

TEST(JsonFieldTest, StoredVariantsGoThroughTheTextReading) {
  EXPECT_EQ(jsonValueFromPersistValue(PersistText{"[1]"}).value(),
            jsonValueFromPersistValue(PersistByteString{"[1]"}).value());
  // The integer becomes the text "42" and is then parsed, so a reader that wants a list fails on
  // the kind of the value, not on its syntax.
  EXPECT_EQ(support::writeJson(jsonValueFromPersistValue(PersistInt64{42}).value()), "42");
  EXPECT_EQ(statementsFromPersistValue(PersistInt64{42}).failureText(),
            "Error in $: expected [a], encountered Number");
  // A stored true reads as the text "True", which is no JSON literal because of its capital.
  EXPECT_TRUE(
      jsonValueFromPersistValue(PersistBool{true}).failureText().starts_with("Error in $: "));
  // Null has no text to parse, so the failure comes before the JSON step and carries no "Error in
  // $".
  EXPECT_EQ(schemaFromPersistValue(PersistNull{}).failureText(), "Unexpected null");
  // The writer's own variant is not read back raw: the database hands "json" back as bytes or text.
  EXPECT_EQ(schemaFromPersistValue(schemaToPersistValue(Schema{})).failureText(),
            "Cannot convert PersistDbSpecific to Text");
}

TEST(JsonFieldTest, SchemaAndChartStatusRoundTrip) {
  EXPECT_EQ(storedText(schemaToPersistValue(Schema{})), "[]");
  const Schema schema{{"a", ColumnKind::NumberT}, {"b", ColumnKind::DateT}};
  const std::string text = storedText(schemaToPersistValue(schema));
  EXPECT_EQ(schemaFromPersistValue(PersistByteString{text}).value(), schema);
  // One bad element fails the whole list. Places count from 0, so the number 3 after a good column
  // is reported at $[1].
  EXPECT_TRUE(schemaFromPersistValue(PersistText{"[{\"name\":\"a\",\"type\":\"text\"},3]"})
                  .failureText()
                  .starts_with("Error in $[1]: "));

  for (const ChartComputeStatus& status :
       {ChartComputeStatus(ChartComputeSuccess{}), ChartComputeStatus(ChartComputeFailure{"x"})}) {
    const std::string stored = storedText(chartComputeStatusToPersistValue(status));
    EXPECT_NE(stored.find("\"tag\""), std::string::npos) << stored;
    EXPECT_EQ(chartComputeStatusFromPersistValue(PersistByteString{stored}).value(), status);
  }
}

TEST(JsonFieldTest, ChartConfigurationsArePairsOfObjectAndOptionalText) {
  EXPECT_EQ(storedText(chartConfigurationsToPersistValue({})), "[]");
  EXPECT_TRUE(chartConfigurationsFromPersistValue(PersistText{"[]\n"}).value().empty());

  const ChartConfigurations list{
      {ChartConfiguration{}, std::nullopt},
      {ChartConfiguration{{}, {}, {}, ChartType::Table, {}, {}}, "label"}};
  const std::string stored = storedText(chartConfigurationsToPersistValue(list));
  // The exact text pins the key order, null for each absent part, and a pair written as an array
  // of two. The default configuration is written with the chart type "Bar".
  EXPECT_EQ(
      stored,
      R"([[{"metrics":[],"xlabel":null,"ylabel":null,"chartType":"Bar","dim1":null,"dim2":null},null],)"
      R"([{"metrics":[],"xlabel":null,"ylabel":null,"chartType":"Table","dim1":null,"dim2":null},"label"]])");
  EXPECT_EQ(chartConfigurationsFromPersistValue(PersistByteString{stored}).value(), list);

  struct Case {
    std::string_view document;
    std::string_view failure;
  };
  // The place grows with the depth reached: $ is the list, $[0] a pair, $[0][1] the second half of
  // that pair. A third item fails the pair as a whole.
  const Case cases[] = {
      {"{}", "Error in $: expected [a], encountered Object"},
      {"[[{},null,1]]", "Error in $[0]: cannot unpack array of length 3 into a pair"},
      {"[{}]", "Error in $[0]: expected (a,b), encountered Object"},
      {"[[[],null]]", "Error in $[0][0]: expected ChartConfiguration, encountered Array"},
      {"[[{},1]]", "Error in $[0][1]: expected Text, encountered Number"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        chartConfigurationsFromPersistValue(PersistText{std::string(c.document)}).failureText(),
        c.failure)
        << c.document;
  }
}

}  // namespace
}  // namespace lumra::entity
