#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Run/CellBatchPool.hpp"
#include "Run/CellConversion.hpp"

namespace lumra::run {
namespace {

using entity::TextF;

// A batch comes back once its last reader lets go of it, with its rows, and no more batches are
// kept than the pool's capacity.
TEST(CellBatchPoolTest, BatchesComeBackOnceTheirLastReaderLetsGo) {
  const auto pool = std::make_shared<CellBatchPool>(1);
  SharedBatch first = pool->share(CellBatch{{TextF{"a"}}, {TextF{"b"}}});
  SharedBatch second = first;
  first.reset();
  EXPECT_TRUE(pool->take().empty()) << "a reader still holds it";
  second.reset();
  SharedBatch other = pool->share(CellBatch{{TextF{"c"}}});
  other.reset();  // beyond the capacity: freed
  const CellBatch back = pool->take();
  EXPECT_EQ(back, (CellBatch{{TextF{"a"}}, {TextF{"b"}}}));
  EXPECT_TRUE(pool->take().empty());
}

// Cells written over those of an earlier row read as the row's own cells, whatever the earlier
// cells were, and a cell used again keeps no more room than a short text needs.
TEST(CellBatchPoolTest, CellsWrittenOverOthersReadAsTheRowsOwn) {
  const std::string longText(1000, 'x');
  const std::string mediumText(40, 'm');
  const std::vector<sql::Row> rows{
      {sql::TextValue{longText}, sql::TextValue{"s"}, sql::NullValue{}, sql::IntValue{3}},
      {sql::TextValue{"short"}, sql::TextValue{mediumText}, sql::TextValue{"t"},
       sql::DoubleValue{-0.0}},
      {sql::DateValue{2020, 2, 29}, sql::TextValue{""}, sql::TextValue{mediumText + "more"},
       sql::NullValue{}},
      {sql::TextValue{"after"}},
  };
  CellRow cells;
  for (const sql::Row& row : rows) {
    sql::Row moved = row;
    assignCells(cells, std::move(moved));
    EXPECT_EQ(cells, rowToCells(row)) << sql::showRow(row);
    for (const entity::Field& cell : cells) {
      if (const auto* text = std::get_if<TextF>(&cell); text && text->text.size() < 256) {
        EXPECT_LE(text->text.capacity(), 256U) << sql::showRow(row);
      }
    }
  }
  sql::Row negativeZero = rows[1];
  assignCells(cells, std::move(negativeZero));
  EXPECT_TRUE(std::signbit(std::get<entity::NumberF>(cells[3]).number));
}

}  // namespace
}  // namespace lumra::run
