/*
 * Turns one statement's traits into what it leaves behind, which then helps choose how the next
 * statement is executed.
 */
#include "Sql/OdbcDriver/StatementRoads.hpp"

namespace lumra::sql {

LeftOnConnection leftBy(const StatementTraits& traits) noexcept {
  return traits.sentAsText ? LeftOnConnection::PerhapsRows : LeftOnConnection::Nothing;
}

std::optional<odbc::Execution> executionOf(const StatementTraits& traits,
                                           LeftOnConnection left) noexcept {
  // Either condition suffices: even StatementTraits{} gives Prepared after a sentAsText statement.
  if (traits.holdsParameterMarker || left == LeftOnConnection::PerhapsRows) {
    return odbc::Execution::Prepared;
  }
  return std::nullopt;
}

}  // namespace lumra::sql
