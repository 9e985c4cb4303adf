/*
 * Checks statements, their state and their times as JSON, and as the database column built on it.
 * The text is made in two ways, by a writer that goes straight over the statements and by the
 * general JSON writer over a tree, and both must give the same bytes. Reading goes through
 * decodeJson, whose exceptions failureOf turns into plain text, while the stored-value readers
 * return their failures. The same dataset id serves nearly all statements, since its value matters
 * just where its form is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "Entity/Types/Statement.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {
namespace {

using namespace std::chrono;

const Bid kDataset{"abcdefghijklmnop"};

// Any reader can be passed as the second argument. A document that decodes gives "ok", so success
// and failure can be compared in the same way, and an exception of another type still escapes and
// fails the test.
template <class F>
std::string failureOf(std::string_view text, F read) {
  try {
    support::decodeJson(text, read);
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
  return "ok";
}

TEST(StatementTest, WaitingStatementWritesAllTimesAsNull) {
  const Statement statement{support::SharedText("select 1"), {}, kDataset};
  const support::Json json = statementToJSON(statement);
  const auto& state = *json.asObject()->find("statementState")->asObject();
  EXPECT_EQ(*state.find("type"), support::Json("waiting"));
  const auto& times = *state.find("timeState")->asObject();
  EXPECT_EQ(times.size(), 5u);
  // Absent times are written as explicit nulls, yet the reader also takes an object without the
  // keys, as the "{}" below shows.
  for (const auto& [name, value] : times) EXPECT_TRUE(value.isNull()) << name;
  EXPECT_EQ(support::decodeJson(support::writeJson(json), statementFromJSON), statement);
  EXPECT_EQ(support::decodeJson("{}", timeStateFromJSON), TimeState{});
}

TEST(StatementTest, RoundTripsTimesAndStages) {
  const UtcTime whole = sys_days{year{2016} / 5 / 4} + hours{10} + minutes{20} + seconds{30};
  // The gaps in the middle check that each time is tied to its own key and that an absent one does
  // not shift those after it.
  TimeState times{whole, whole + milliseconds{250}, std::nullopt, std::nullopt, whole + hours{1}};
  const Statements statements{
      {support::SharedText("a\n\"quoted\"\t"),
       {StatementStage::DoneStatementState, times},
       kDataset},
      {support::SharedText("b"),
       {StatementStage::CancelingStatementState, {}},
       Bid("zzzzzzzzzzzzzzzz")},
  };
  const std::string text = encodeStatementArray(statements);
  EXPECT_NE(text.find(R"("executingAt":"2016-05-04T10:20:30Z")"), std::string::npos) << text;
  // The fraction loses its trailing zeros, so 250 ms is .25, and a whole second above has no
  // fraction at all.
  EXPECT_NE(text.find(R"("cachingAt":"2016-05-04T10:20:30.25Z")"), std::string::npos) << text;
  EXPECT_EQ(support::decodeJson(text, statementsFromJSON), statements);
  EXPECT_EQ(encodeStatementArray({}), "[]");
  // Written straight from the statements, the text is the one the JSON writer makes of the tree.
  support::JsonArray tree;
  for (const Statement& statement : statements) tree.push_back(statementToJSON(statement));
  EXPECT_EQ(text, support::writeJson(support::Json(std::move(tree))));

  // Other zones are converted to UTC.
  const auto read =
      support::decodeJson(R"({"doneAt":"2016-05-04T12:20:30+02:00"})", timeStateFromJSON);
  // 12:20:30 at +02:00 is two hours ahead of UTC, hence 10:20:30.
  EXPECT_EQ(read.doneAt, whole);
}

// However little or much the writer is asked for at a time, it cuts a text between characters:
// the pieces join into the text the JSON writer makes of the whole tree.
TEST(StatementTest, TheArrayWriterCutsTextsBetweenCharacters) {
  // Each round adds 10 bytes, made of characters of two, three, four and one bytes, so a cut at an
  // arbitrary byte could easily land inside a character. The length is well past the largest
  // finite limit below, so the text needs several pieces.
  std::string longText = "select '";
  while (longText.size() < 200'000) longText += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80x";
  const Statements statements{{support::SharedText(longText), {}, kDataset},
                              {support::SharedText("\xc3\xa9"), {}, kDataset}};
  support::JsonArray tree;
  for (const Statement& statement : statements) tree.push_back(statementToJSON(statement));
  const std::string whole = support::writeJson(support::Json(std::move(tree)));
  // A limit of 1 is smaller than most of the characters, so the writer must still move forward
  // there. Limits one byte apart shift where a cut may fall, and the last one sets no practical
  // bound.
  for (const std::size_t limit :
       {std::size_t{1}, std::size_t{11}, std::size_t{12}, std::size_t{13}, std::size_t{65547},
        std::size_t{65548}, std::numeric_limits<std::size_t>::max()}) {
    StatementArrayWriter writer(statements);
    std::string joined;
    // The writer keeps its position between calls and returns true while there is more to write.
    // Each call gets an empty string, so the pieces are joined here.
    for (bool more = true; more;) {
      std::string out;
      more = writer.writeSome(out, limit);
      joined += out;
    }
    // The form with four iterators stops at the end of the shorter text, so a missing tail is also
    // reported by its offset. Comparing with == inside EXPECT_TRUE keeps both long texts out of
    // the failure message.
    const auto differs = std::mismatch(joined.begin(), joined.end(), whole.begin(), whole.end());
    EXPECT_TRUE(joined == whole) << "with a limit of " << limit << ", from byte "
                                 << (differs.first - joined.begin()) << " on";
  }
}

TEST(StatementTest, ReadingFailures) {
  struct Case {
    std::string_view json;
    std::string_view failure;
  };
  // Type names are case-sensitive, so "Waiting" is refused although "waiting" is valid. A nested
  // failure carries its place once as a path and again as one "failed to parse field" for each
  // level.
  const Case cases[] = {
      {R"({"type":"Waiting","timeState":{}})",
       "Error in $: StatementState type unrecognized: Waiting"},
      {R"({"type":"done"})", "Error in $: key \"timeState\" not present"},
      {R"({"type":"done","timeState":{"doneAt":5}})",
       "Error in $.timeState.doneAt: failed to parse field timeState: failed to parse field "
       "doneAt: "
       "expected UTCTime, encountered Number"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureOf(c.json, statementStateFromJSON), c.failure) << c.json;

  const std::string_view state = R"({"type":"waiting","timeState":{}})";
  // Builds a statement that is valid apart from the id passed in as raw JSON, so null can be tried
  // as well as a string. The extra key shows that unknown keys are ignored.
  const auto statement = [&](std::string_view datasetId) {
    return R"({"text":"x","statementState":)" + std::string(state) + R"(,"datasetId":)" +
           std::string(datasetId) + R"(,"extra":1})";
  };
  // This id has 15 letters, one fewer than the valid one below.
  EXPECT_EQ(failureOf(statement(R"("abcdefghijklmno")"), statementFromJSON),
            "Error in $.datasetId: failed to parse field datasetId: Invalid Bid: abcdefghijklmno");
  EXPECT_EQ(
      failureOf(statement("null"), statementFromJSON),
      "Error in $.datasetId: failed to parse field datasetId: expected Bid, encountered Null");
  EXPECT_EQ(failureOf(statement(R"("abcdefghijklmnop")"), statementFromJSON), "ok");
  EXPECT_EQ(failureOf("[]", statementFromJSON),
            "Error in $: expected Statement, encountered Array");
}

TEST(StatementTest, StoredForms) {
  const Statements one{{support::SharedText("select 1"), {}, kDataset}};
  const PersistValue stored = statementsToPersistValue(one);
  const auto* bytes = stored.get<PersistDbSpecific>();
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->value, encodeStatementArray(one));
  EXPECT_EQ(std::get<PersistDbSpecific>(statementsToPersistValue({}).v).value, "[]");

  EXPECT_EQ(statementsFromPersistValue(PersistByteString{bytes->value}).value(), one);
  // White space around the document is accepted, form feed included.
  EXPECT_EQ(statementsFromPersistValue(PersistText{"\n[] \f"}).value(), Statements{});
  EXPECT_EQ(statementsFromPersistValue(PersistNull{}).failureText(), "Unexpected null");
  EXPECT_EQ(statementsFromPersistValue(stored).failureText(),
            "Cannot convert PersistDbSpecific to Text");
  // The integer is read by way of its text, which is valid JSON but no list.
  EXPECT_EQ(statementsFromPersistValue(PersistInt64{5}).failureText(),
            "Error in $: expected [a], encountered Number");
  EXPECT_TRUE(
      statementsFromPersistValue(PersistText{"[] x"}).failureText().starts_with("Error in $: "));
  // Cutting the outer brackets off the stored list leaves its single element, and ",1" adds a
  // number after it. The first element decodes, so the failure is at index 1.
  EXPECT_TRUE(statementsFromPersistValue(
                  PersistText{"[" + bytes->value.substr(1, bytes->value.size() - 2) + ",1]"})
                  .failureText()
                  .starts_with("Error in $[1]: "));
}

}  // namespace
}  // namespace lumra::entity
