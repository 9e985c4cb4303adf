/*
 * Sorts the columns by kind into three lists of folds, feeds them row by row, and puts their
 * results back in column order. The constructor fixes kinds_ and the lists; push() then picks
 * cells by each fold's stored column index, and finish() walks kinds_ to merge the lists again.
 */
#include "Stats/ResultStatsFold.hpp"

#include <string>

namespace lumra::stats {

ResultStatsFold::ResultStatsFold(std::span<const entity::Column> columns) {
  kinds_.reserve(columns.size());
  for (std::size_t column = 0; column < columns.size(); ++column) {
    const entity::ColumnKind kind = columns[column].type;
    kinds_.push_back(kind);
    switch (kind) {
      case entity::ColumnKind::NumberT:
        numbers_.push_back({column, NumberFold{}});
        break;
      case entity::ColumnKind::DateT:
        dates_.push_back({column, DateFold{}});
        break;
      case entity::ColumnKind::TextT:
        texts_.push_back({column, TextFold{}});
        break;
    }
  }
}

void ResultStatsFold::push(std::span<const entity::Field> row) {
  // Checked before the row is counted or a fold sees a cell. Cells past the last column are
  // ignored: with 3 columns, a row of 5 uses its first 3.
  if (row.size() < kinds_.size()) {
    throw StatsError("row has " + std::to_string(row.size()) + " cells for " +
                     std::to_string(kinds_.size()) + " columns");
  }
  ++rowCount_;
  for (auto& [column, fold] : numbers_) fold.push(entity::fieldNumber(row[column]));
  // A date's cell read in place: through entity::fieldDate's optional, GCC 12 wrote and read back
  // the optional's flag in pieces, stalling on every cell.
  for (auto& [column, fold] : dates_) {
    const entity::Field& cell = row[column];
    if (const auto* date = std::get_if<entity::DateF>(&cell)) {
      fold.pushValue(date->time);
    } else if (std::holds_alternative<entity::DateTextF>(cell)) {
      // A DateTextF cell is neither null nor a time, so the fold hears of it through a call of its
      // own.
      fold.pushUnplaced();
    } else if (std::holds_alternative<entity::NullF>(cell)) {
      fold.pushNull();
    } else {
      throw entity::FieldTypeError();
    }
  }
  for (auto& [column, fold] : texts_) fold.push(entity::fieldText(row[column]));
}

ResultStats ResultStatsFold::finish() && {
  ResultStats out;
  out.resultStatsRowCount = rowCount_;
  out.resultStatsColumnStats.reserve(kinds_.size());
  auto number = numbers_.begin();
  auto date = dates_.begin();
  auto text = texts_.begin();
  // Each list holds its kind's folds in column order, so one iterator per kind suffices: Text,
  // Number, Text takes texts_[0], numbers_[0], texts_[1].
  for (const entity::ColumnKind kind : kinds_) {
    switch (kind) {
      case entity::ColumnKind::NumberT:
        out.resultStatsColumnStats.emplace_back(
            NumberColumnResult{numberStatResultFold(std::move((number++)->fold).finish())});
        break;
      case entity::ColumnKind::DateT:
        out.resultStatsColumnStats.emplace_back(
            DateColumnResult{dateStatResultFold(std::move((date++)->fold).finish())});
        break;
      case entity::ColumnKind::TextT:
        out.resultStatsColumnStats.emplace_back(
            TextColumnResult{textStatResultFold(std::move((text++)->fold).finish())});
        break;
    }
  }
  return out;
}

}  // namespace lumra::stats
