#include "Entity/Types/Statement.hpp"

#include <array>
#include <chrono>

#include "Entity/Types/JsonField.hpp"
#include "Support/BoundedQuote.hpp"

namespace lumra::entity {
namespace {

using support::Json;
using support::JsonFields;
using support::JsonIn;
using support::JsonObject;

constexpr std::array<StatementStage, 6> kStages{
    StatementStage::WaitingStatementState,   StatementStage::ExecutingStatementState,
    StatementStage::CachingStatementState,   StatementStage::ComputingStatementState,
    StatementStage::CancelingStatementState, StatementStage::DoneStatementState,
};

Json optionalTime(const std::optional<UtcTime>& time) {
  return time ? Json(utcTimeJsonText(*time)) : Json(nullptr);
}

bool digitsAt(std::string_view text, std::size_t pos, std::size_t count, int& value) {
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
  if (zone.size() == 3) {
  } else if (zone.size() == 6 && zone[3] == ':' && digitsAt(zone, 4, 2, minutes)) {
  } else if (zone.size() == 5 && digitsAt(zone, 3, 2, minutes)) {
  } else {
    return std::nullopt;
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * (hours * 60 + minutes);
}

UtcTime readTime(const JsonIn& in) {
  const std::string& text = in.text("UTCTime");
  const auto parsed = parseUtcTimePrefix(text, 'T');
  if (parsed) {
    if (const auto zone = parseZone(std::string_view(text).substr(parsed->second))) {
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
  return JsonObject{{"text", statement.text},
                    {"statementState", statementStateToJSON(statement.statementState)},
                    {"datasetId", bidToJSON(statement.datasetId)}};
}

std::string encodeStatementArray(std::span<const Statement> statements) {
  support::JsonArray items;
  items.reserve(statements.size());
  for (const Statement& statement : statements) items.push_back(statementToJSON(statement));
  return support::writeJson(Json(std::move(items)));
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
  const std::string type = fields.field("type", [](const JsonIn& v) { return v.text(); });
  for (StatementStage stage : kStages) {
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
  return Statement{std::move(text), std::move(state), std::move(datasetId)};
}

Statements statementsFromJSON(const JsonIn& in) { return in.list(statementFromJSON); }

PersistValue statementToPersistValue(const Statement& statement) {
  return jsonFieldToPersistValue(statementToJSON(statement));
}

PersistValue statementsToPersistValue(std::span<const Statement> statements) {
  return PersistDbSpecific{encodeStatementArray(statements)};
}

Read<Statement> statementFromPersistValue(const PersistValue& value) {
  return jsonFieldFromPersistValue(value, statementFromJSON);
}

Read<Statements> statementsFromPersistValue(const PersistValue& value) {
  return jsonFieldFromPersistValue(value, statementsFromJSON);
}

}  // namespace lumra::entity
