/*
 * Builds the text form of the statistics records from the support display helpers. The
 * displayStats overloads call one another down to numbers, dates and text, and pass a precedence
 * on the way: 0 where a value stands in a record field or a pair, kArgumentPrecedence where it is
 * a constructor's argument and may need parentheses. Small writers in the unnamed namespace, such
 * as count and dateValue, take a value and a precedence, so that the same function can serve a
 * bin, a counter or an optional.
 */
#include "Stats/StatsDisplay.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "Support/Display/Display.hpp"

namespace lumra::stats {

namespace {

using support::displayConstructor;
using support::displayDecimal;
using support::displayInt;
using support::displayList;
using support::displayOptional;
using support::kArgumentPrecedence;
using support::RecordDisplay;

// Indexed by the numeric value of WidthD, so the order must follow the enumerators. With too few
// names the array still compiles, and the remaining entries are empty strings.
constexpr std::array<std::string_view, kWidthDCount> kWidthNames = {
    "Exact", "Second", "Minute", "Hour", "Day", "Month", "Year", "Decade", "Century"};

// The precedence is accepted but not used: the parameter gives decimal the shape that bin() and
// counter() call.
std::string decimal(const Decimal& d, int) { return displayDecimal(d); }
std::string count(std::int64_t n, int precedence) { return displayInt(n, precedence); }
// Wraps the bare time in a DateV to borrow that type's own display; numberValue does the same for
// a double with NumberV.
std::string dateValue(const Timestamp& t, int precedence) {
  return entity::showsPrecDateV(precedence, entity::DateV{t});
}
std::string numberValue(double d, int precedence) {
  return entity::showsPrecNumberV(precedence, entity::NumberV{d});
}

// displayStats is an overloaded name and cannot be passed to a deduced parameter by itself;
// element<Median> names exactly one overload.
template <class T>
std::string element(const T& value, int precedence) {
  return displayStats(value, precedence);
}

// The unnamed int lets listOf<NumberCounter> be handed to optional(), whose display takes a value
// and a precedence; the default serves direct calls. Brackets already delimit a list, so the
// precedence is not needed.
template <class T>
std::string listOf(const std::vector<T>& items, int = 0) {
  return displayList(items, [](const T& item, int p) { return displayStats(item, p); });
}

// Shows a bin as lower bound, upper bound, count: bounds 0.5 and 1.5 with 3 values give "HistBin
// 0.5 1.5 3". The caller supplies the writer for the bounds, the one part that differs between
// numbers and dates.
template <class Bound, class F>
std::string bin(const HistBin<Bound>& b, int precedence, F&& bound) {
  return displayConstructor(
      "HistBin",
      {bound(b.lower, kArgumentPrecedence), bound(b.upper, kArgumentPrecedence),
       count(b.count, kArgumentPrecedence)},
      precedence);
}

template <class Value, class F>
std::string counter(const Counter<Value>& c, int precedence, F&& value) {
  return displayConstructor(
      "Counter", {value(c.value, kArgumentPrecedence), count(c.count, kArgumentPrecedence)},
      precedence);
}

// "fromList [(k,v),...]" in key order, so the text does not depend on the map's layout.
template <class Map, class Key>
std::string mapForm(const Map& map, int precedence, Key&& key) {
  // The entries are copied out because a map's own order cannot be rearranged. std::sort needs
  // keys that < orders strictly, so a double key must not be NaN.
  std::vector<std::pair<typename Map::key_type, std::int64_t>> entries(map.begin(), map.end());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "fromList [";
  // Keys and counts get precedence 0, as the pair's own parentheses already delimit them. Key 3
  // with count 1 and key 1 with count 2 come out as "fromList [(1,2),(3,1)]", an empty map as
  // "fromList []".
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += '(' + key(entries[i].first, 0) + ',' + count(entries[i].second, 0) + ')';
  }
  out += ']';
  // At argument precedence the whole is put in parentheses; otherwise it would read as two
  // arguments of the enclosing constructor.
  return support::wrapAtArgument(out, precedence);
}

// The fixed 0 is the precedence of the optional as a whole, which suits the callers here: they all
// put it in a record field.
template <class T, class F>
std::string optional(const std::optional<T>& v, F&& display) {
  return displayOptional(v, display, 0);
}

}  // namespace

std::string_view widthDName(WidthD width) noexcept {
  // The value is used as an index without a range check, so width must be one of the enumerators.
  return kWidthNames[static_cast<std::size_t>(width)];
}

std::string displayWidthDList(const std::vector<WidthD>& widths) {
  return displayList(widths, [](WidthD width, int) { return std::string(widthDName(width)); });
}

std::string displayStats(const Median& value, int precedence) {
  // The flag comes first, then the number; as an argument of another constructor the same median
  // reads "(Median False 12.5)".
  return displayConstructor(
      "Median", {std::string(support::displayBool(value.estimated)), displayDecimal(value.median)},
      precedence);
}

std::string displayStats(const NumberBin& value, int precedence) {
  return bin(value, precedence, decimal);
}
std::string displayStats(const DateBin& value, int precedence) {
  return bin(value, precedence, dateValue);
}

std::string displayStats(const NumberCounter& value, int precedence) {
  return counter(value, precedence, decimal);
}
std::string displayStats(const DateCounterEntry& value, int precedence) {
  // showsPrecDateV takes the precedence first, the reverse of the writers here, so the lambda
  // swaps the arguments; the text counter below does likewise.
  return counter(value, precedence,
                 [](const entity::DateV& d, int p) { return entity::showsPrecDateV(p, d); });
}
std::string displayStats(const TextCounter& value, int precedence) {
  return counter(value, precedence,
                 [](const entity::TextV& t, int p) { return entity::showsPrecTextV(p, t); });
}

std::string displayStats(const TCounters& value, int precedence) {
  return displayConstructor("TCounters", {listOf(value.counters)}, precedence);
}

std::string displayStats(const Buckets& value, int precedence) {
  return displayConstructor("Buckets", {displayDecimal(value.width), listOf(value.bins)},
                            precedence);
}

std::string displayStats(const DBuckets& value, int precedence) {
  return displayConstructor("DBuckets", {std::string(widthDName(value.width)), listOf(value.bins)},
                            precedence);
}

std::string displayStats(const HistogramCounter& value, int precedence) {
  // Whatever is not an ExactCounter must be a BucketCounter: std::get below throws
  // std::bad_variant_access for another alternative, so a third kind of counter needs its own
  // branch before it.
  if (const auto* exact = std::get_if<ExactCounter>(&value)) {
    return displayConstructor(
        "ExactCounter",
        {count(exact->distinct, kArgumentPrecedence),
         mapForm(exact->counts, kArgumentPrecedence,
                 [](double d, int p) { return support::displayDouble(d, p); })},
        precedence);
  }
  const auto& b = std::get<BucketCounter>(value);
  // A bucketCount of 2, exponent 1, lowest 0 and counts of 3 and 5 under keys 0 and 1 give
  // "BucketCounter 2 1 0 (fromList [(0,3),(1,5)])". The keys are integers, so count writes them
  // too.
  return displayConstructor(
      "BucketCounter",
      {count(b.bucketCount, kArgumentPrecedence), count(b.exponent, kArgumentPrecedence),
       count(b.lowest, kArgumentPrecedence), mapForm(b.counts, kArgumentPrecedence, count)},
      precedence);
}

std::string displayStats(const NumberFoldedStat& v, int precedence) {
  // A record field is delimited by its name and the separators, so nested values are shown at
  // precedence 0; only finish() takes the caller's precedence.
  return RecordDisplay("NumberFoldedStat")
      .field("numberFoldedStatSum", optional(v.numberFoldedStatSum, numberValue))
      .field("numberFoldedStatMin", optional(v.numberFoldedStatMin, numberValue))
      .field("numberFoldedStatMax", optional(v.numberFoldedStatMax, numberValue))
      .field("numberFoldedStatSumSq", optional(v.numberFoldedStatSumSq, numberValue))
      .field("numberFoldedStatAverage", optional(v.numberFoldedStatAverage, numberValue))
      .field("numberFoldedStatVariance", optional(v.numberFoldedStatVariance, numberValue))
      .field("numberFoldedStatBuckets", displayStats(v.numberFoldedStatBuckets))
      .field("numberFoldedStatNonNullCount", count(v.numberFoldedStatNonNullCount, 0))
      .field("numberFoldedStatTotalCount", count(v.numberFoldedStatTotalCount, 0))
      .finish(precedence);
}

std::string displayStats(const DateFoldedStat& v, int precedence) {
  return RecordDisplay("DateFoldedStat")
      .field("dateFoldedStatMin", optional(v.dateFoldedStatMin, dateValue))
      .field("dateFoldedStatMax", optional(v.dateFoldedStatMax, dateValue))
      .field("dateFoldedStatBuckets", displayStats(v.dateFoldedStatBuckets))
      .field("dateFoldedStatNonNullCount", count(v.dateFoldedStatNonNullCount, 0))
      .field("dateFoldedStatTotalCount", count(v.dateFoldedStatTotalCount, 0))
      .finish(precedence);
}

std::string displayStats(const TextFoldedStat& v, int precedence) {
  return RecordDisplay("TextFoldedStat")
      .field("textFoldedStatNonNullCount", count(v.textFoldedStatNonNullCount, 0))
      .field("textFoldedStatTotalCount", count(v.textFoldedStatTotalCount, 0))
      .field("textFoldedStatCounters", optional(v.textFoldedStatCounters, element<TCounters>))
      .finish(precedence);
}

std::string displayStats(const NumberStatResult& v, int precedence) {
  return RecordDisplay("NumberStatResult")
      .field("numberStatResultSum", optional(v.numberStatResultSum, numberValue))
      .field("numberStatResultMin", optional(v.numberStatResultMin, numberValue))
      .field("numberStatResultMax", optional(v.numberStatResultMax, numberValue))
      .field("numberStatResultAverage", optional(v.numberStatResultAverage, numberValue))
      .field("numberStatResultVariance", optional(v.numberStatResultVariance, numberValue))
      .field("numberStatResultNullCount", count(v.numberStatResultNullCount, 0))
      .field("numberStatResultBuckets", displayStats(v.numberStatResultBuckets))
      .field("numberStatResultMedian", optional(v.numberStatResultMedian, element<Median>))
      .field("numberStatResultCardinality", optional(v.numberStatResultCardinality, count))
      .field("numberStatResultTopK", optional(v.numberStatResultTopK, listOf<NumberCounter>))
      .finish(precedence);
}

std::string displayStats(const DateStatResult& v, int precedence) {
  return RecordDisplay("DateStatResult")
      .field("dateStatResultMin", optional(v.dateStatResultMin, dateValue))
      .field("dateStatResultMax", optional(v.dateStatResultMax, dateValue))
      .field("dateStatResultNullCount", count(v.dateStatResultNullCount, 0))
      .field("dateStatResultBuckets", displayStats(v.dateStatResultBuckets))
      .field("dateStatResultCardinality", optional(v.dateStatResultCardinality, count))
      .field("dateStatResultTopK", optional(v.dateStatResultTopK, listOf<DateCounterEntry>))
      .finish(precedence);
}

std::string displayStats(const TextStatResult& v, int precedence) {
  return RecordDisplay("TextStatResult")
      .field("textStatResultNullCount", count(v.textStatResultNullCount, 0))
      .field("textStatResultCounters", optional(v.textStatResultCounters, element<TCounters>))
      .field("textStatResultCardinality", optional(v.textStatResultCardinality, count))
      .field("textStatResultTopK", optional(v.textStatResultTopK, listOf<TextCounter>))
      .finish(precedence);
}

std::string displayStats(const ColumnResult& value, int precedence) {
  // A local struct cannot read the function's parameters, so Show carries the precedence as a
  // member. std::visit needs an overload for each alternative: a new kind of column fails to
  // compile until it has one here.
  struct Show {
    int precedence;
    std::string operator()(const NumberColumnResult& r) const {
      return displayConstructor("NumberColumnResult", {displayStats(r.result, kArgumentPrecedence)},
                                precedence);
    }
    std::string operator()(const DateColumnResult& r) const {
      return displayConstructor("DateColumnResult", {displayStats(r.result, kArgumentPrecedence)},
                                precedence);
    }
    std::string operator()(const TextColumnResult& r) const {
      return displayConstructor("TextColumnResult", {displayStats(r.result, kArgumentPrecedence)},
                                precedence);
    }
  };
  return std::visit(Show{precedence}, value);
}

std::string displayStats(const ColumnHistogram& value, int precedence) {
  struct Show {
    int precedence;
    std::string operator()(const NumericBuckets& h) const {
      return displayConstructor("NumericBuckets", {displayStats(h.counter, kArgumentPrecedence)},
                                precedence);
    }
    std::string operator()(const DateBuckets& h) const {
      return displayConstructor("DateBuckets", {displayStats(h.buckets, kArgumentPrecedence)},
                                precedence);
    }
    std::string operator()(const TextBuckets& h) const {
      return displayConstructor("TextBuckets", {displayStats(h.counters, kArgumentPrecedence)},
                                precedence);
    }
  };
  return std::visit(Show{precedence}, value);
}

std::string displayStats(const ResultStats& value, int precedence) {
  return RecordDisplay("ResultStats")
      .field("resultStatsRowCount", count(value.resultStatsRowCount, 0))
      .field("resultStatsColumnStats", listOf(value.resultStatsColumnStats))
      .finish(precedence);
}

}  // namespace lumra::stats
