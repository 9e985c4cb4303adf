#include "ChartData/DimensionKeys.hpp"

#include <bit>
#include <cmath>

#include "ChartData/ChartDimensions.hpp"
#include "Stats/DateBuckets.hpp"
#include "Stats/NumberBuckets.hpp"
#include "Stats/TextKey.hpp"

namespace lumra::chartdata {

namespace {

// The number of an existing bucket in map, or of a new one that make() numbers and map keeps.
template <class Map, class Key, class Make>
std::uint32_t numbered(Map& map, const Key& bucket, Make&& make) {
  if (const auto found = map.find(bucket); found != map.end()) return found->second;
  const std::uint32_t number = make();
  map.emplace(bucket, number);
  return number;
}

}  // namespace

DimensionKeys::DimensionKeys(const stats::ColumnHistogram& histogram) : histogram_(histogram) {
  if (const auto* numeric = std::get_if<stats::NumericBuckets>(&histogram)) {
    if (const auto* bucketed = std::get_if<stats::BucketCounter>(&numeric->counter)) {
      exponent_ = bucketed->exponent;
    }
  }
}

std::uint32_t DimensionKeys::numberOf(const entity::Field& cell) {
  const auto make = [&] { return numberOfNewBucket(cell); };
  if (std::holds_alternative<entity::NullF>(cell)) {
    if (!null_) null_ = make();
    return *null_;
  }
  if (std::holds_alternative<stats::NumericBuckets>(histogram_)) {
    if (const auto* number = std::get_if<entity::NumberF>(&cell)) {
      const double x = number->number;
      if (!std::isfinite(x)) {
        if (!notFinite_) notFinite_ = make();
        return *notFinite_;
      }
      if (exponent_) {
        if (std::int64_t index = 0; stats::bucketIndexInto(*exponent_, x, index)) {
          if (index != lastIndex_) {
            lastIndexNumber_ = numbered(byIndex_, index, make);
            lastIndex_ = index;
          }
          return lastIndexNumber_;
        }
      }
      // A value of an exact histogram, or off the grid, is a bucket of its own.
      return numbered(byValue_, std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x), make);
    }
  } else if (const auto* dates = std::get_if<stats::DateBuckets>(&histogram_)) {
    if (const auto* date = std::get_if<entity::DateF>(&cell)) {
      const stats::Timestamp time = date->time;
      // An infinite date is a bucket of its own, found by its key.
      if (support::isInfiniteTime(time)) return make();
      // Outside a leap second a bucket's instants are the ticks from its start to the next one's:
      // a date within the last bucket's needs no calendar.
      const std::int64_t ticks = time.time_since_epoch().count();
      if (!time.isLeapSecond() && ticks >= lastDateFrom_ && ticks < lastDateTo_) {
        return lastDateNumber_;
      }
      const stats::Timestamp start = stats::dateBucketStart(dates->buckets.width, time);
      const std::uint32_t number = numbered(byStart_, start, make);
      if (!time.isLeapSecond() && !start.isLeapSecond()) {
        const auto& bounds = std::get<ChartDataKeyD>(keys_[number]);
        lastDateFrom_ = start.time_since_epoch().count();
        lastDateTo_ = bounds.upper.time_since_epoch().count();
        lastDateNumber_ = number;
      }
      return number;
    }
  } else if (const auto* text = std::get_if<entity::TextF>(&cell)) {
    // A text kept whole is its own key; a longer one is found by its key.
    if (text->text.size() > stats::kKeptTextBytes) return make();
    if (const auto found = byText_.find(std::string_view(text->text)); found != byText_.end()) {
      return found->second;
    }
    const std::uint32_t number = make();
    byText_.emplace(text->text, number);
    return number;
  }
  // A cell that does not fit: chartDataKeyFromField says so.
  return make();
}

std::uint32_t DimensionKeys::numberOfNewBucket(const entity::Field& cell) {
  ChartDataKey key = chartDataKeyFromField(histogram_, cell);
  const auto [found, inserted] =
      byKey_.try_emplace(BucketKey{key, std::nullopt}, static_cast<std::uint32_t>(keys_.size()));
  if (inserted) keys_.push_back(std::move(key));
  return found->second;
}

}  // namespace lumra::chartdata
