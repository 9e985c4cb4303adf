#include "ChartData/ChartAccumulator.hpp"

namespace lumra::chartdata {

ChartDataAccumulator initialAccumulator(const entity::Column& column) {
  switch (column.type) {
    case entity::ColumnKind::NumberT:
      return ChartDataAccN{};
    case entity::ColumnKind::DateT:
      return ChartDataAccD{};
    case entity::ColumnKind::TextT:
      break;
  }
  return ChartDataAccT{};
}

void accumulateCell(const entity::Field& cell, ChartDataAccumulator& accumulator) {
  if (std::holds_alternative<entity::NullF>(cell)) return;
  if (auto* acc = std::get_if<ChartDataAccN>(&accumulator)) {
    if (const auto* number = std::get_if<entity::NumberF>(&cell)) {
      const double x = number->number;
      acc->sum += x;
      acc->ssq += x * x;
      // IEEE comparisons: a NaN never replaces a present minimum and always replaces the maximum.
      if (!acc->min || x <= *acc->min) acc->min = x;
      if (!acc->max || !(x <= *acc->max)) acc->max = x;
      ++acc->valueCount;
      return;
    }
  } else if (auto* acc = std::get_if<ChartDataAccD>(&accumulator)) {
    if (const auto* date = std::get_if<entity::DateF>(&cell)) {
      const Timestamp t = date->time;
      if (!acc->min || t <= *acc->min) acc->min = t;
      if (!acc->max || t > *acc->max) acc->max = t;
      ++acc->valueCount;
      return;
    }
  } else if (std::holds_alternative<entity::TextF>(cell)) {
    ++std::get<ChartDataAccT>(accumulator).valueCount;
    return;
  }
  throw ChartDataError("ChartData type mismatch");
}

}  // namespace lumra::chartdata
