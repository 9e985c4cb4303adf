/*
 * Maps a cell to its view by testing each alternative in turn; texts are borrowed, numbers and
 * dates copied, and whatever matches none becomes null.
 */
#include "Cache/CellView.hpp"

namespace lumra::cache {

CellView viewOf(const entity::Field& cell) noexcept {
  if (const auto* text = std::get_if<entity::TextF>(&cell)) return TextView{text->text};
  if (const auto* number = std::get_if<entity::NumberF>(&cell)) return *number;
  if (const auto* date = std::get_if<entity::DateF>(&cell)) return *date;
  if (const auto* date = std::get_if<entity::DateTextF>(&cell)) {
    return DateTextView{date->date.text()};
  }
  return entity::NullF{};
}

}  // namespace lumra::cache
