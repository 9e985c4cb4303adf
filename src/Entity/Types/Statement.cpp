/*
 * Converts statements to and from JSON, and to and from the stored column value. Single statements
 * are written through a Json tree, while lists go through StatementArrayWriter, a resumable state
 * machine that escapes each text straight into the output. Reading goes through nested readers,
 * from the list down to the single times, each handing its part to the next. The list writer
 * spells out the statement members itself, so it has to stay in step with statementToJSON and
 * statementFromJSON.
 */
#include "Entity/Types/Statement.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "Entity/Types/JsonField.hpp"
#include "Support/BoundedQuote.hpp"
#include "Support/Utf8.hpp"

namespace lumra::entity {
namespace {

using support::Json;
using support::JsonFields;
using support::JsonIn;
using support::JsonObject;

// The stages statementStateFromJSON tries. A stage missing here could still be written but would
// be refused when read back.
constexpr std::array<StatementStage, 6> kStages{
    StatementStage::WaitingStatementState,   StatementStage::ExecutingStatementState,
    StatementStage::CachingStatementState,   StatementStage::ComputingStatementState,
    StatementStage::CancelingStatementState, StatementStage::DoneStatementState,
};

// An absent time is written as null, so the member itself is still present.
Json optionalTime(const std::optional<UtcTime>& time) {
  return time ? Json(utcTimeJsonText(*time)) : Json(nullptr);
}

bool digitsAt(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  // Checked before any indexing, so callers may ask for digits past the end and get false. On
  // failure value may hold a partial number and must not be used.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The zone designator that must end a time text: the offset east of UTC in minutes.
std::optional<int> parseZone(std::string_view zone) {
  if (zone == "Z") return 0;
  if (zone.empty() || (zone.front() != '+' && zone.front() != '-')) return std::nullopt;
  const int sign = zone.front() == '-' ? -1 : 1;
  int hours = 0;
  int minutes = 0;
  if (!digitsAt(zone, 1, 2, hours)) return std::nullopt;
  // The length selects the form: 3 is "+01", 6 is "+01:00", 5 is "+0100". The short form leaves
  // minutes at 0, and any other length or a non-digit ends in nullopt.
  if (zone.size() == 3) {
  } else if (zone.size() == 6 && zone[3] == ':' && digitsAt(zone, 4, 2, minutes)) {
  } else if (zone.size() == 5 && digitsAt(zone, 3, 2, minutes)) {
  } else {
    return std::nullopt;
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330.
  return sign * (hours * 60 + minutes);
}

UtcTime readTime(const JsonIn& in) {
  const std::string& text = in.text("UTCTime");
  const auto parsed = parseUtcTimePrefix(text, 'T');
  if (parsed) {
    // The zone must take up all that follows the date and time, so trailing characters are refused
    // by parseZone.
    if (const auto zone = parseZone(std::string_view(text).substr(parsed->second))) {
      // The offset is east of UTC, so it is subtracted: 10:20 with "+01:00" becomes 09:20 UTC.
      return parsed->first - std::chrono::minutes(*zone);
    }
  }
  in.fail("could not parse date: " + support::boundedQuote(text));
}

}  // namespace

std::string_view statementStageJsonName(StatementStage stage) noexcept {
  switch (stage) {
    case StatementStage::WaitingStatementState:
      return "waiting";
    case StatementStage::ExecutingStatementState:
      return "executing";
    case StatementStage::CachingStatementState:
      return "caching";
    case StatementStage::ComputingStatementState:
      return "computing";
    case StatementStage::CancelingStatementState:
      return "canceling";
    case StatementStage::DoneStatementState:
      return "done";
  }
  // Reached only for a value outside the enumerators; the switch has no default.
  return {};
}

Json timeStateToJSON(const TimeState& state) {
  return JsonObject{{"executingAt", optionalTime(state.executingAt)},
                    {"cachingAt", optionalTime(state.cachingAt)},
                    {"computingAt", optionalTime(state.computingAt)},
                    {"cancelingAt", optionalTime(state.cancelingAt)},
                    {"doneAt", optionalTime(state.doneAt)}};
}

Json statementStateToJSON(const StatementState& state) {
  return JsonObject{{"type", std::string(statementStageJsonName(state.stage))},
                    {"timeState", timeStateToJSON(state.timeState)}};
}

Json statementToJSON(const Statement& statement) {
  return JsonObject{{"text", statement.text.str()},
                    {"statementState", statementStateToJSON(statement.statementState)},
                    {"datasetId", bidToJSON(statement.datasetId)}};
}

std::string encodeStatementArray(std::span<const Statement> statements) {
  std::string out;
  StatementArrayWriter writer(statements);
  // With the largest possible limit the first call runs to the end of the array and returns false,
  // so the empty body is enough.
  while (writer.writeSome(out, std::numeric_limits<std::size_t>::max())) {
  }
  return out;
}

bool StatementArrayWriter::writeSome(std::string& out, std::size_t limit) {
  // The members of statementToJSON, in its order, each text in slices.
  constexpr std::size_t kSliceBytes = 64 * 1024;
  // The limit is on the total size of out, not on what this call adds. A caller must empty out
  // between calls, or a full buffer yields no progress and the result stays true.
  while (part_ != Part::Done && out.size() < limit) {
    switch (part_) {
      case Part::Begin:
        out += '[';
        part_ = Part::Open;
        break;
      case Part::Open:
        // Tested before each object, so an empty list comes out as "[]".
        if (next_ == statements_.size()) {
          out += ']';
          part_ = Part::Done;
          break;
        }
        out += next_ == 0 ? R"({"text":")" : R"(,{"text":")";
        written_ = 0;
        part_ = Part::Text;
        break;
      case Part::Text: {
        const std::string_view text = statements_[next_].text.view();
        // The loop condition makes limit - out.size() at least 1, so a nonempty remainder always
        // advances. With limit 100 and 90 bytes in out, about 10 bytes of text are taken, with the
        // end placed on a character boundary so that no sequence is split between slices.
        const std::size_t end = support::utf8BoundaryFrom(
            text, std::min(text.size(), written_ + std::min(kSliceBytes, limit - out.size())));
        support::appendJsonStringContent(out, text.substr(written_, end - written_));
        written_ = end;
        // An empty text gets here at once with both sizes 0 and moves on to Close.
        if (written_ == text.size()) part_ = Part::Close;
        break;
      }
      case Part::Close: {
        const Statement& statement = statements_[next_];
        // The leading quote closes the text string opened in Part::Open.
        out += R"(","statementState":)";
        support::appendJson(out, statementStateToJSON(statement.statementState));
        out += R"(,"datasetId":)";
        support::appendJson(out, bidToJSON(statement.datasetId));
        out += '}';
        // Advanced only after the whole object is out; Part::Open then uses next_ to choose
        // between a comma and the closing bracket.
        ++next_;
        part_ = Part::Open;
        break;
      }
      case Part::Done:
        break;
    }
  }
  return part_ != Part::Done;
}

TimeState timeStateFromJSON(const JsonIn& in) {
  const auto fields = JsonFields::plain(in, "TimeState");
  TimeState state;
  state.executingAt = fields.optionalField("executingAt", readTime);
  state.cachingAt = fields.optionalField("cachingAt", readTime);
  state.computingAt = fields.optionalField("computingAt", readTime);
  state.cancelingAt = fields.optionalField("cancelingAt", readTime);
  state.doneAt = fields.optionalField("doneAt", readTime);
  return state;
}

StatementState statementStateFromJSON(const JsonIn& in) {
  const auto fields = JsonFields::plain(in, "StatementState");
  // The type is settled before "timeState" is touched, so an unknown type is reported even when
  // the times are bad too.
  const std::string type = fields.field("type", [](const JsonIn& v) { return v.text(); });
  for (StatementStage stage : kStages) {
    // Compares with the names the writer uses, so the two directions cannot drift apart.
    if (type == statementStageJsonName(stage)) {
      return StatementState{stage, fields.field("timeState", timeStateFromJSON)};
    }
  }
  in.fail("StatementState type unrecognized: " + support::boundedQuote(type));
}

Statement statementFromJSON(const JsonIn& in) {
  const auto fields = JsonFields::plain(in, "Statement");
  std::string text = fields.field("text", [](const JsonIn& v) { return v.text(); });
  StatementState state = fields.field("statementState", statementStateFromJSON);
  Bid datasetId = fields.field("datasetId", bidFromJSON);
  // The text is moved into the SharedText, which avoids a second copy of a possibly very large
  // string.
  return Statement{support::SharedText(std::move(text)), std::move(state), std::move(datasetId)};
}

Statements statementsFromJSON(const JsonIn& in) { return in.list(statementFromJSON); }

PersistValue statementToPersistValue(const Statement& statement) {
  return jsonFieldToPersistValue(statementToJSON(statement));
}

PersistValue statementsToPersistValue(std::span<const Statement> statements) {
  // Uses the array writer rather than jsonFieldToPersistValue, so no Json tree holding every text
  // is built beside the output.
  return PersistDbSpecific{encodeStatementArray(statements)};
}

Read<Statement> statementFromPersistValue(const PersistValue& value) {
  return jsonFieldFromPersistValue(value, statementFromJSON);
}

Read<Statements> statementsFromPersistValue(const PersistValue& value) {
  // One bad statement fails the whole list, as the exception leaves the list reader before a
  // result exists.
  return jsonFieldFromPersistValue(value, statementsFromJSON);
}

}  // namespace lumra::entity
