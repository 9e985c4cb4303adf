/*
 * Gathers column statistics in one pass. Each fold counts the values pushed into it and passes the
 * usable ones on; finish consumes the fold and yields a folded stat, from which the StatResultFold
 * functions derive null count, cardinality, top values and, for numbers, the median. The histogram
 * sinks remember the bucket hit last, so a run of values in one bucket avoids the map lookup. That
 * remembered pointer reaches into the counter's map and has to be cleared before the map is
 * rebuilt.
 */
#include "Stats/ColumnFolds.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "Stats/DateBuckets.hpp"
#include "Stats/HistogramCounter.hpp"
#include "Stats/NumberBuckets.hpp"
#include "Stats/Quantile.hpp"
#include "Stats/TopK.hpp"

namespace lumra::stats {

std::optional<std::int64_t> numberCardinality(const Buckets& buckets) {
  // Width zero means each bin holds one exact value, so the bins are the distinct values; a wider
  // bin may hold several, and the cardinality is then unknown.
  if (!buckets.width.isZero()) return std::nullopt;
  return static_cast<std::int64_t>(buckets.bins.size());
}

std::optional<std::int64_t> dateCardinality(const DBuckets& buckets) {
  if (buckets.width != WidthD::Exact) return std::nullopt;
  return static_cast<std::int64_t>(buckets.bins.size());
}

std::optional<std::int64_t> textCardinality(const std::optional<TCounters>& counters) {
  if (!counters) return std::nullopt;
  return static_cast<std::int64_t>(counters->counters.size());
}

void NumberHistogramSink::push(double value) {
  // A value whose key is already counted, as most are once a column's distinct values or buckets
  // have shown up, raises its count in place: only a new key can change the counter's shape.
  if (auto* exact = std::get_if<ExactCounter>(&counter_)) {
    // Minus zero is turned into zero, since the two are equal as numbers but differ in the bits
    // compared below.
    const double key = value == 0.0 ? 0.0 : value;
    const auto bits = std::bit_cast<std::uint64_t>(key);
    // lastKey_ holds double bits for an exact counter and a bucket index for a bucketed one, so it
    // means something only while lastCount_ is set.
    if (lastCount_.get() != nullptr && bits == lastKey_) {
      ++*lastCount_.get();
      return;
    }
    if (const auto it = exact->counts.find(key); it != exact->counts.end()) {
      ++it->second;
      lastCount_.set(&it->second);
      lastKey_ = bits;
      return;
    }
  } else if (auto* bucketed = std::get_if<BucketCounter>(&counter_)) {
    if (std::int64_t index = 0; bucketIndexInto(bucketed->exponent, value, index)) {
      const auto key = static_cast<std::uint64_t>(index);
      if (lastCount_.get() != nullptr && key == lastKey_) {
        ++*lastCount_.get();
        return;
      }
      if (const auto it = bucketed->counts.find(index); it != bucketed->counts.end()) {
        ++it->second;
        lastCount_.set(&it->second);
        lastKey_ = key;
        return;
      }
    }
  }
  // The counter is moved from below and may come back in another shape, so the remembered pointer
  // must go first.
  lastCount_.set(nullptr);
  counter_ = rebucketToLimit(limit_, insertValue(std::move(counter_), value, 1));
}

void DateHistogramSink::push(Timestamp value) {
  if (lastCount_.get() != nullptr && !value.isLeapSecond()) {
    const std::int64_t ticks = value.time_since_epoch().count();
    if (ticks >= lastFrom_ && ticks < lastTo_) {
      ++*lastCount_.get();
      return;
    }
  }
  const Timestamp key = dateBucketStart(counter_.width, value);
  if (lastCount_.get() != nullptr && key == lastStart_) {
    ++*lastCount_.get();
    // Outside a leap second a bucket's instants are the ticks from its start to the next one's;
    // an exact bucket's is its one instant, which the comparison of starts finds as cheaply.
    if (lastTo_ <= lastFrom_ && counter_.width != WidthD::Exact && !key.isLeapSecond()) {
      const Timestamp next = nextDateBucketStart(counter_.width, key);
      if (!next.isLeapSecond()) {
        lastFrom_ = key.time_since_epoch().count();
        lastTo_ = next.time_since_epoch().count();
      }
    }
    return;
  }
  auto [it, inserted] = counter_.counts.try_emplace(key, 1);
  if (inserted) {
    ++counter_.bucketCount;
    // At Century width the histogram is left to grow past the limit instead of being widened.
    if (counter_.width != WidthD::Century && counter_.bucketCount > limit_) {
      lastCount_.set(nullptr);
      counter_ = widenDateHistogram(limit_, std::move(counter_));
      return;
    }
  } else {
    ++it->second;
  }
  lastCount_.set(&it->second);
  lastStart_ = key;
  // An empty range makes the tick test fail until the new bucket's own range is known.
  lastFrom_ = 0;
  lastTo_ = 0;
}

void TextCountersSink::push(std::string_view value) {
  if (gaveUp_) return;
  std::string longKey;
  if (value.size() > kKeptTextBytes) {
    // longKey is declared outside this block because value becomes a view of it and is used until
    // the end of the function.
    longKey = textKey(value);
    value = longKey;
  }
  if (const auto it = counts_.find(value); it != counts_.end()) {
    ++it->second;
    return;
  }
  // Only a new text reaches this test, so limit_ distinct texts are still counted: with a limit of
  // 3, the fourth distinct text gives up for good, while repeats of the first three do not.
  if (static_cast<std::int64_t>(counts_.size()) >= limit_) {
    gaveUp_ = true;
    counts_.clear();
    return;
  }
  counts_.emplace(std::string(value), 1);
}

std::optional<TCounters> TextCountersSink::finish() && {
  if (gaveUp_) return std::nullopt;
  TCounters out;
  out.counters.reserve(counts_.size());
  for (auto& [key, count] : counts_) {
    out.counters.push_back({entity::TextV{std::string(textKeyShown(key))}, count});
  }
  std::sort(out.counters.begin(), out.counters.end(),
            [](const auto& a, const auto& b) { return counterOrder(a, b) < 0; });
  return out;
}

void NumberFold::pushValue(double value) {
  ++total_;
  // NaN and the infinities count in the total alone, so they end up in numberStatResultNullCount:
  // 1, NaN, 3 gives total 3, count 2 and null count 1.
  if (!std::isfinite(value)) return;
  sinks_.push(value);
}

NumberFoldedStat NumberFold::finish() && {
  auto [histogram, min, max, moments] = std::move(sinks_).finish();
  NumberFoldedStat out;
  if (moments.count() > 0) {
    out.numberFoldedStatSum = moments.sum();
    out.numberFoldedStatSumSq = moments.sumOfSquares();
    out.numberFoldedStatAverage = moments.mean();
    out.numberFoldedStatVariance = moments.variance();
  }
  out.numberFoldedStatMin = min;
  out.numberFoldedStatMax = max;
  out.numberFoldedStatBuckets = bucketsFromCounter(std::move(histogram));
  out.numberFoldedStatNonNullCount = moments.count();
  out.numberFoldedStatTotalCount = total_;
  return out;
}

void DateFold::pushValue(Timestamp value) {
  // pushUnplaced adds to total_ itself, so this returns before the count below.
  if (support::isInfiniteTime(value)) return pushUnplaced();
  ++total_;
  sinks_.push(value);
}

void DateFold::pushUnplaced() {
  ++total_;
  ++unplaced_;
}

DateFoldedStat DateFold::finish() && {
  auto [histogram, min, max, counted] = std::move(sinks_).finish();
  DateFoldedStat out;
  out.dateFoldedStatMin = min;
  out.dateFoldedStatMax = max;
  out.dateFoldedStatBuckets = dateHistogramToBuckets(std::move(histogram));
  out.dateFoldedStatNonNullCount = counted;
  out.dateFoldedStatUnplacedCount = unplaced_;
  out.dateFoldedStatTotalCount = total_;
  return out;
}

void TextFold::pushValue(std::string_view value) {
  ++total_;
  // Counted apart from the sink, so the null count stays right after the sink has given up.
  ++counted_;
  counters_.push(value);
}

TextFoldedStat TextFold::finish() && { return {counted_, total_, std::move(counters_).finish()}; }

NumberStatResult numberStatResultFold(NumberFoldedStat folded) {
  const std::int64_t n = folded.numberFoldedStatNonNullCount;
  NumberStatResult out;
  out.numberStatResultSum = folded.numberFoldedStatSum;
  out.numberStatResultMin = folded.numberFoldedStatMin;
  out.numberStatResultMax = folded.numberFoldedStatMax;
  out.numberStatResultAverage = folded.numberFoldedStatAverage;
  out.numberStatResultVariance = folded.numberFoldedStatVariance;
  out.numberStatResultNullCount = folded.numberFoldedStatTotalCount - n;
  out.numberStatResultMedian = histogramMedian(n, folded.numberFoldedStatBuckets);
  out.numberStatResultCardinality = numberCardinality(folded.numberFoldedStatBuckets);
  out.numberStatResultTopK = numberTopK(kTopCount, folded.numberFoldedStatBuckets);
  // Moved last, since the median, cardinality and top values above read the buckets.
  out.numberStatResultBuckets = std::move(folded.numberFoldedStatBuckets);
  return out;
}

DateStatResult dateStatResultFold(DateFoldedStat folded) {
  DateStatResult out;
  out.dateStatResultMin = folded.dateFoldedStatMin;
  out.dateStatResultMax = folded.dateFoldedStatMax;
  // Unplaced dates are neither counted nor null: total 10, counted 7 and unplaced 2 leave 1 null.
  out.dateStatResultNullCount = folded.dateFoldedStatTotalCount -
                                folded.dateFoldedStatNonNullCount -
                                folded.dateFoldedStatUnplacedCount;
  out.dateStatResultUnplacedCount = folded.dateFoldedStatUnplacedCount;
  out.dateStatResultCardinality = dateCardinality(folded.dateFoldedStatBuckets);
  out.dateStatResultTopK = dateTopK(kTopCount, folded.dateFoldedStatBuckets);
  out.dateStatResultBuckets = std::move(folded.dateFoldedStatBuckets);
  return out;
}

TextStatResult textStatResultFold(TextFoldedStat folded) {
  TextStatResult out;
  out.textStatResultNullCount = folded.textFoldedStatTotalCount - folded.textFoldedStatNonNullCount;
  out.textStatResultCardinality = textCardinality(folded.textFoldedStatCounters);
  out.textStatResultTopK = textTopK(kTopCount, folded.textFoldedStatCounters);
  out.textStatResultCounters = std::move(folded.textFoldedStatCounters);
  return out;
}

}  // namespace lumra::stats
