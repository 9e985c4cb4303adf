/*
 * Passes on a splitter's spans one at a time and drops those with nothing to run. The flag kept_
 * lasts across calls and decides, once the splitter has ended, whether the whole script stands in
 * as one vacuous statement.
 */
#include "Sql/Lex/ScriptStatements.hpp"

#include <utility>

namespace lumra::sql {

ScriptStatements::ScriptStatements(ScriptDialect dialect, std::string_view script, SplitState state,
                                   bool keptBefore)
    : splitter_(dialect, script, std::move(state)), size_(script.size()), kept_(keptBefore) {}

std::optional<StatementSpan> ScriptStatements::next() {
  while (std::optional<StatementSpan> span = splitter_.next()) {
    if (span->nonVacuous || span->refusal != DelimiterRefusal::None || span->clientCommand) {
      kept_ = true;
      return span;
    }
  }
  if (kept_ || splitter_.fragment() || size_ == 0 || splitter_.tookDelimiterCommand()) {
    return std::nullopt;
  }
  kept_ = true;
  return StatementSpan{0, size_, false, false, std::nullopt, DelimiterRefusal::None};
}

StatementSpans scriptStatements(ScriptDialect dialect, std::string_view script,
                                const SplitStart& start) {
  ScriptStatements split(dialect, script, start);
  StatementSpans spans;
  while (std::optional<StatementSpan> span = split.next()) spans.statements.push_back(*span);
  spans.fragment = split.fragment();
  return spans;
}

}  // namespace lumra::sql
