#pragma once
// A result cell seen in place: a text's bytes are borrowed from where they lie (SQLite's row, a
// decoded cell), numbers and dates are held by value. It is the read-only face of entity::Field
// for writers that only turn cells into text, so that reading a stored row costs no copy of its
// texts.
// Threads: plain values and pure functions.
#include <span>
#include <string_view>
#include <variant>

#include "Entity/Types/Field.hpp"

namespace lumra::cache {

// The bytes of a text cell.
struct TextView {
  std::string_view text;
};
// The server's text of a date no UtcTime holds (a DateTextF).
struct DateTextView {
  std::string_view text;
};
using CellView =
    std::variant<entity::NullF, TextView, entity::NumberF, entity::DateF, DateTextView>;

// The view of cell. Valid while cell is unchanged.
CellView viewOf(const entity::Field& cell) noexcept;

}  // namespace lumra::cache
