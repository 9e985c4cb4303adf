#pragma once
// The statements a run of a script has, which the lexSql route and `lumra lex` show too: those a
// ScriptSplitter cuts, but for the vacuous ones (white space, comments and semicolons only),
// which hold nothing to run and go nowhere, as the databases' own clients send nothing for
// them. A script that holds nothing else (and is not empty) is one statement of its whole text,
// vacuous, which sends nothing either, unless a delimiter command in it changed the delimiter:
// the client prints nothing for that, and it is no statement. A delimiter command the mysql
// client refuses stays: it is a statement of its own, which says why; so does another command
// of the client, which the back end does not carry out.
// Lifetime: as ScriptSplitter's. Threads: used by one thread.
#include <cstddef>
#include <optional>
#include <string_view>

#include "Sql/Lex/ScriptSplitter.hpp"

namespace lumra::sql {

class ScriptStatements {
 public:
  // keptBefore: the script goes on from a split that has already kept a statement, so that a
  // vacuous rest is no statement at all.
  ScriptStatements(ScriptDialect dialect, std::string_view script, SplitState state,
                   bool keptBefore = false);
  ScriptStatements(ScriptDialect dialect, std::string_view script, const SplitStart& start = {})
      : ScriptStatements(dialect, script, splitStateAt(start)) {}

  // The next statement; nullopt at the end or where the split stopped (see fragment()).
  std::optional<StatementSpan> next();
  const std::optional<FragmentSpan>& fragment() const noexcept { return splitter_.fragment(); }
  // Between statements: where the next piece of the script starts, and the split's state there.
  std::size_t position() const noexcept { return splitter_.position(); }
  SplitState state() const { return splitter_.state(); }

 private:
  ScriptSplitter splitter_;
  std::size_t size_;
  bool kept_;  // a statement has been kept, here or before
};

// All of them at once, with the fragment where the split stopped.
StatementSpans scriptStatements(ScriptDialect dialect, std::string_view script,
                                const SplitStart& start = {});

}  // namespace lumra::sql
