#include "ChartData/ChartAccumulator.hpp"

#include <cmath>
#include <functional>
#include <optional>

namespace lumra::chartdata {

namespace {

// The lesser (or greater) of two optional extremes; an absent one gives way to the other.
template <class T, class Better>
std::optional<T> extreme(const std::optional<T>& a, const std::optional<T>& b, Better better) {
  if (!a) return b;
  if (!b) return a;
  return better(*b, *a) ? b : a;
}

// Adds from into into when both are of one kind; false (into unchanged) otherwise.
bool mergeAccumulator(const ChartDataAccumulator& from, ChartDataAccumulator& into) {
  if (from.index() != into.index()) return false;
  if (auto* acc = std::get_if<ChartDataAccN>(&into)) {
    const auto& other = std::get<ChartDataAccN>(from);
    acc->values.merge(other.values);
    acc->min = extreme(acc->min, other.min, std::less<>());
    acc->max = extreme(acc->max, other.max, std::greater<>());
  } else if (auto* acc = std::get_if<ChartDataAccD>(&into)) {
    const auto& other = std::get<ChartDataAccD>(from);
    acc->min = extreme(acc->min, other.min, std::less<>());
    acc->max = extreme(acc->max, other.max, std::greater<>());
    acc->valueCount += other.valueCount;
    acc->unplacedCount += other.unplacedCount;
  } else {
    std::get<ChartDataAccT>(into).valueCount += std::get<ChartDataAccT>(from).valueCount;
  }
  return true;
}

}  // namespace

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
      acc->values.add(x);
      // NaN apart, as in the statistics: otherwise a NaN would take the maximum (no comparison
      // keeps it out) and the extremes would hang on where in the rows it fell.
      if (!std::isnan(x)) {
        if (!acc->min || x <= *acc->min) acc->min = x;
        if (!acc->max || x > *acc->max) acc->max = x;
      }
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
    if (std::holds_alternative<entity::DateTextF>(cell)) {
      ++acc->unplacedCount;
      return;
    }
  } else if (std::holds_alternative<entity::TextF>(cell)) {
    ++std::get<ChartDataAccT>(accumulator).valueCount;
    return;
  }
  throw ChartDataError("ChartData type mismatch");
}

void mergeBucketEntry(const BucketEntry& from, BucketEntry& into) {
  into.rowCount += from.rowCount;
  const std::size_t ownMetrics = into.metrics.size();
  for (const auto& [index, accumulator] : from.metrics) {
    bool joined = false;
    for (std::size_t i = 0; i < ownMetrics && !joined; ++i) {
      auto& [ownIndex, own] = into.metrics[i];
      joined = ownIndex == index && mergeAccumulator(accumulator, own);
    }
    if (!joined) into.metrics.emplace_back(index, accumulator);
  }
}

}  // namespace lumra::chartdata
