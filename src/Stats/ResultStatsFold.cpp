#include "Stats/ResultStatsFold.hpp"

#include <string>

namespace lumra::stats {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

ResultStatsFold::ResultStatsFold(std::span<const entity::Column> columns) {
  folds_.reserve(columns.size());
  for (const auto& column : columns) {
    switch (column.type) {
      case entity::ColumnKind::NumberT:
        folds_.emplace_back(NumberFold{});
        break;
      case entity::ColumnKind::DateT:
        folds_.emplace_back(DateFold{});
        break;
      case entity::ColumnKind::TextT:
        folds_.emplace_back(TextFold{});
        break;
    }
  }
}

void ResultStatsFold::push(std::span<const entity::Field> row) {
  if (row.size() < folds_.size()) {
    throw StatsError("row has " + std::to_string(row.size()) + " cells for " +
                     std::to_string(folds_.size()) + " columns");
  }
  ++rowCount_;
  for (std::size_t i = 0; i < folds_.size(); ++i) {
    const entity::Field& cell = row[i];
    std::visit(Overloaded{
                   [&](NumberFold& f) { f.push(entity::fieldNumber(cell)); },
                   [&](DateFold& f) {
                     if (std::holds_alternative<entity::DateTextF>(cell)) return f.pushUnplaced();
                     f.push(entity::fieldDate(cell));
                   },
                   [&](TextFold& f) { f.push(entity::fieldText(cell)); },
               },
               folds_[i]);
  }
}

ResultStats ResultStatsFold::finish() && {
  ResultStats out;
  out.resultStatsRowCount = rowCount_;
  out.resultStatsColumnStats.reserve(folds_.size());
  for (auto& fold : folds_) {
    out.resultStatsColumnStats.push_back(
        std::visit(Overloaded{
                       [](NumberFold& f) -> ColumnResult {
                         return NumberColumnResult{numberStatResultFold(std::move(f).finish())};
                       },
                       [](DateFold& f) -> ColumnResult {
                         return DateColumnResult{dateStatResultFold(std::move(f).finish())};
                       },
                       [](TextFold& f) -> ColumnResult {
                         return TextColumnResult{textStatResultFold(std::move(f).finish())};
                       },
                   },
                   fold));
  }
  return out;
}

}  // namespace lumra::stats
