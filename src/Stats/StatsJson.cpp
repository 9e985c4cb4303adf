/*
 * Converts statistics records to JSON values and reads them back, with writers and readers that
 * agree on member names. resultStatsToJSON and resultStatsFromJSON are the outermost pair and
 * reach the others step by step: result, column, histogram or top list, bin or counter. A column's
 * object carries a "type" tag beside its own members, and the reader picks the record by it. An
 * absent optional is written as null under its key, and reading expects that key to be there.
 */
#include "Stats/StatsJson.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "Support/BoundedQuote.hpp"
#include "Support/Display/Display.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::stats {

namespace {

using support::Json;
using support::JsonArray;
using support::JsonFields;
using support::JsonIn;
using support::JsonObject;

// Shared by bins, counters and the whole result, in writers and readers alike; changing it changes
// all three and leaves files already stored unreadable.
constexpr std::string_view kCountKey = "count";
constexpr std::string_view kTypeKey = "type";
constexpr std::string_view kNumberTag = "number";
constexpr std::string_view kDateTag = "date";
constexpr std::string_view kTextTag = "text";
constexpr std::string_view kTypeNotTextMessage =
    "Pattern match failure in do expression at lib\\Lumra\\Stats\\Types:44:7-16";

template <class T, class F>
Json optionalToJSON(const std::optional<T>& value, F&& write) {
  return value ? write(*value) : Json(nullptr);
}

// Keeps the order of the items, which matters for columnStats: a column is known there only by its
// place in the array.
template <class Range, class F>
Json arrayOf(const Range& items, F&& write) {
  JsonArray out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(write(item));
  return Json(std::move(out));
}

// The integer goes in without passing through a double, where 9007199254740993 would become
// 9007199254740992.
Json countToJSON(std::int64_t n) { return Json(support::JsonNumber::fromInt64(n)); }

// JSON has no literal for infinity or NaN, so these become null as well; on reading they come back
// as nullopt, the same as an absent value.
Json doubleToJSON(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return Json(nullptr);
  return Json(*value);
}

Json timestampToJSON(Timestamp t) { return Json(support::formatUtcTime(t)); }

template <class Bound, class F>
Json binToJSON(const HistBin<Bound>& bin, F&& writeBound) {
  return Json(JsonObject{{"min", writeBound(bin.lower)},
                         {"max", writeBound(bin.upper)},
                         {std::string(kCountKey), countToJSON(bin.count)}});
}

template <class Value, class F>
Json counterToJSON(const Counter<Value>& counter, F&& writeValue) {
  return Json(JsonObject{{"value", writeValue(counter.value)},
                         {std::string(kCountKey), countToJSON(counter.count)}});
}

Json kindMember(std::string_view tag) { return Json(std::string(tag)); }

// Reads a required member that may hold null (absent).
template <class F>
auto nullableField(const JsonFields& fields, std::string_view key, F&& read) {
  // A null yields nullopt, anything else goes to read. Item is read's result stripped of
  // references and const, so the optional owns its value. A reader that itself returned an
  // optional would give a nested one; doubleFromJSON handles null on its own and goes through
  // plain field().
  return fields.field(key, [&](const JsonIn& v) {
    using Item = std::decay_t<std::invoke_result_t<F&, const JsonIn&>>;
    return v.isNull() ? std::optional<Item>() : std::optional<Item>(read(v));
  });
}

std::optional<double> doubleFromJSON(const JsonIn& in) {
  if (in.isNull()) return std::nullopt;
  return in.toDouble("Double");
}

Decimal decimalFromJSON(const JsonIn& in) { return in.number("Scientific"); }

template <class Bound, class F>
HistBin<Bound> binFromJSON(const JsonIn& in, F&& readBound) {
  const JsonFields fields = JsonFields::plain(in, "HistBin");
  HistBin<Bound> bin;
  bin.lower = fields.field("min", readBound);
  bin.upper = fields.field("max", readBound);
  bin.count = fields.field(kCountKey, wrappingInt64FromJSON);
  return bin;
}

template <class Value, class F>
Counter<Value> counterFromJSON(const JsonIn& in, F&& readValue) {
  const JsonFields fields = JsonFields::plain(in, "Counter");
  Counter<Value> counter;
  counter.value = fields.field("value", readValue);
  counter.count = fields.field(kCountKey, wrappingInt64FromJSON);
  return counter;
}

// Requires the digits '0' to '9' alone. Unsigned arithmetic wraps by definition, so the result is
// the number modulo 2^64: "18446744073709551621" gives 5, as 2^64 is 18446744073709551616.
std::uint64_t digitsModulo64(std::string_view digits) {
  std::uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

}  // namespace

Json numberBinToJSON(const NumberBin& bin) {
  return binToJSON(bin, [](const Decimal& d) { return Json(d); });
}
Json dateBinToJSON(const DateBin& bin) { return binToJSON(bin, timestampToJSON); }

Json numberCounterToJSON(const NumberCounter& counter) {
  return counterToJSON(counter, [](const Decimal& d) { return Json(d); });
}
Json dateCounterToJSON(const DateCounterEntry& counter) {
  return counterToJSON(counter, [](const entity::DateV& d) { return timestampToJSON(d.value); });
}
Json textCounterToJSON(const TextCounter& counter) {
  return counterToJSON(counter, [](const entity::TextV& t) { return Json(t.value); });
}

Json tCountersToJSON(const TCounters& counters) {
  return arrayOf(counters.counters, textCounterToJSON);
}

Json bucketsToJSON(const Buckets& buckets) {
  return Json(JsonObject{{"width", Json(buckets.width)},
                         {"buckets", arrayOf(buckets.bins, numberBinToJSON)}});
}

// The width is stored as the text from widthDText, which widthDFromJSON must be able to read back
// through widthDFromText; the display names of widthDName play no part.
Json dBucketsToJSON(const DBuckets& buckets) {
  return Json(JsonObject{{"width", Json(widthDText(buckets.width))},
                         {"buckets", arrayOf(buckets.bins, dateBinToJSON)}});
}

Json medianToJSON(const Median& median) {
  return Json(JsonObject{{"median", Json(median.median)}, {"estimated", Json(median.estimated)}});
}

Json numberStatResultToJSON(const NumberStatResult& r) {
  return Json(JsonObject{
      {std::string(kTypeKey), kindMember(kNumberTag)},
      {"sum", doubleToJSON(r.numberStatResultSum)},
      {"min", doubleToJSON(r.numberStatResultMin)},
      {"max", doubleToJSON(r.numberStatResultMax)},
      {"average", doubleToJSON(r.numberStatResultAverage)},
      {"variance", doubleToJSON(r.numberStatResultVariance)},
      {"nullCount", countToJSON(r.numberStatResultNullCount)},
      {"histogram", bucketsToJSON(r.numberStatResultBuckets)},
      {"median", optionalToJSON(r.numberStatResultMedian, medianToJSON)},
      {"cardinality", optionalToJSON(r.numberStatResultCardinality, countToJSON)},
      {"topK", optionalToJSON(r.numberStatResultTopK,
                              [](const auto& top) { return arrayOf(top, numberCounterToJSON); })},
  });
}

Json dateStatResultToJSON(const DateStatResult& r) {
  return Json(JsonObject{
      {std::string(kTypeKey), kindMember(kDateTag)},
      {"min", optionalToJSON(r.dateStatResultMin, timestampToJSON)},
      {"max", optionalToJSON(r.dateStatResultMax, timestampToJSON)},
      {"nullCount", countToJSON(r.dateStatResultNullCount)},
      {"unplacedCount", countToJSON(r.dateStatResultUnplacedCount)},
      {"histogram", dBucketsToJSON(r.dateStatResultBuckets)},
      {"cardinality", optionalToJSON(r.dateStatResultCardinality, countToJSON)},
      {"topK", optionalToJSON(r.dateStatResultTopK,
                              [](const auto& top) { return arrayOf(top, dateCounterToJSON); })},
  });
}

// Under "histogram" a text column has a bare array of counters, or null, where the other kinds
// have an object with width and buckets.
Json textStatResultToJSON(const TextStatResult& r) {
  return Json(JsonObject{
      {std::string(kTypeKey), kindMember(kTextTag)},
      {"nullCount", countToJSON(r.textStatResultNullCount)},
      {"histogram", optionalToJSON(r.textStatResultCounters, tCountersToJSON)},
      {"cardinality", optionalToJSON(r.textStatResultCardinality, countToJSON)},
      {"topK", optionalToJSON(r.textStatResultTopK,
                              [](const auto& top) { return arrayOf(top, textCounterToJSON); })},
  });
}

Json columnResultToJSON(const ColumnResult& result) {
  struct Writer {
    Json operator()(const NumberColumnResult& r) const { return numberStatResultToJSON(r.result); }
    Json operator()(const DateColumnResult& r) const { return dateStatResultToJSON(r.result); }
    Json operator()(const TextColumnResult& r) const { return textStatResultToJSON(r.result); }
  };
  // Writer has no fallback overload, so a new alternative of ColumnResult does not compile until a
  // writer exists for it.
  return std::visit(Writer{}, result);
}

Json resultStatsToJSON(const ResultStats& stats) {
  return Json(
      JsonObject{{std::string(kCountKey), countToJSON(stats.resultStatsRowCount)},
                 {"columnStats", arrayOf(stats.resultStatsColumnStats, columnResultToJSON)}});
}

// Reads a JSON number as a 64-bit integer: the fraction is cut off and the rest is reduced modulo
// 2^64 into the signed range, so an oversized count does not fail. 12.99 gives 12, -12.99 gives
// -12, and 9223372036854775808 gives -9223372036854775808.
std::int64_t wrappingInt64FromJSON(const JsonIn& in) {
  const support::JsonNumber& n = in.number("Int");
  if (n.isZero()) return 0;
  const std::string_view digits = n.coefficient();
  const std::int64_t e = n.exponent();
  std::uint64_t magnitude = 0;
  if (e >= 0) {
    // 10^64 is a multiple of 2^64, so every larger power leaves nothing.
    if (e >= 64) return 0;
    // The check above limits the loop to 63 rounds. Coefficient 12 with exponent 2 runs 12, 120,
    // 1200; wrapping on the way does no harm, as products modulo 2^64 stay correct.
    magnitude = digitsModulo64(digits);
    for (std::int64_t k = 0; k < e; ++k) magnitude *= 10;
  } else {
    // Negated in 128 bits because the smallest int64 has no positive counterpart in 64 bits.
    const auto dropped = static_cast<std::uint64_t>(-static_cast<__int128>(e));
    // With every digit behind the decimal point the integer part is zero: coefficient 5 with
    // exponent -1, which is 0.5, drops its only digit. The test also keeps the length given to
    // substr below from wrapping round.
    if (dropped >= digits.size()) return 0;
    magnitude = digitsModulo64(std::string_view(digits).substr(0, digits.size() - dropped));
  }
  // The sign comes last, so truncation goes towards zero. For 5 the unsigned difference is 2^64 -
  // 5, which the cast turns into -5.
  if (n.negative()) magnitude = 0 - magnitude;
  return static_cast<std::int64_t>(magnitude);
}

Timestamp timestampFromJSON(const JsonIn& in) {
  const std::string& text = in.text("UTCTime");
  auto parsed = support::parseUtcTime(text, support::kIsoUtcOffsetRange);
  // parseUtcTime gives either a time or, as a string, the reason for refusal. fail() must not
  // return, or std::get below would throw std::bad_variant_access.
  if (auto* reason = std::get_if<std::string>(&parsed)) in.fail("could not parse date: " + *reason);
  return std::get<Timestamp>(parsed);
}

NumberBin numberBinFromJSON(const JsonIn& in) { return binFromJSON<Decimal>(in, decimalFromJSON); }
DateBin dateBinFromJSON(const JsonIn& in) { return binFromJSON<Timestamp>(in, timestampFromJSON); }

NumberCounter numberCounterFromJSON(const JsonIn& in) {
  return counterFromJSON<Decimal>(in, decimalFromJSON);
}
DateCounterEntry dateCounterFromJSON(const JsonIn& in) {
  return counterFromJSON<entity::DateV>(
      in, [](const JsonIn& v) { return entity::DateV{timestampFromJSON(v)}; });
}
TextCounter textCounterFromJSON(const JsonIn& in) {
  return counterFromJSON<entity::TextV>(
      in, [](const JsonIn& v) { return entity::TextV{v.text("Text")}; });
}

TCounters tCountersFromJSON(const JsonIn& in) { return {in.list(textCounterFromJSON)}; }

Buckets bucketsFromJSON(const JsonIn& in) {
  const JsonFields fields = JsonFields::plain(in, "Buckets");
  Buckets out;
  out.width = fields.field("width", [](const JsonIn& v) {
    const Decimal width = decimalFromJSON(v);
    // The width is kept as a decimal but must also have a finite double value, which 1e400 does
    // not; a negative width is refused too, while 0 passes.
    if (width.negative() || !std::isfinite(width.toDouble())) {
      v.fail("histogram width out of range: " + width.toText());
    }
    return width;
  });
  out.bins = fields.field("buckets", [](const JsonIn& v) { return v.list(numberBinFromJSON); });
  return out;
}

WidthD widthDFromJSON(const JsonIn& in) {
  const std::string& text = in.text("WidthD");
  const auto width = widthDFromText(text);
  if (!width)
    in.fail("WidthD string unrecognized: " + support::displayText(support::boundedQuote(text)));
  return *width;
}

DBuckets dBucketsFromJSON(const JsonIn& in) {
  const JsonFields fields = JsonFields::plain(in, "DBuckets");
  DBuckets out;
  out.width = fields.field("width", widthDFromJSON);
  out.bins = fields.field("buckets", [](const JsonIn& v) { return v.list(dateBinFromJSON); });
  return out;
}

Median medianFromJSON(const JsonIn& in) {
  const JsonFields fields = JsonFields::plain(in, "Median");
  Median out;
  out.estimated = fields.field("estimated", [](const JsonIn& v) { return v.boolean("Bool"); });
  out.median = fields.field("median", decimalFromJSON);
  return out;
}

NumberStatResult numberStatResultFromJSON(const JsonIn& in) {
  const JsonFields fields = JsonFields::plain(in, "NumberStatResult");
  NumberStatResult r;
  // These five doubles deal with null in doubleFromJSON, the three optionals further down through
  // nullableField; either way the key must exist while its value may be null.
  r.numberStatResultSum = fields.field("sum", doubleFromJSON);
  r.numberStatResultMin = fields.field("min", doubleFromJSON);
  r.numberStatResultMax = fields.field("max", doubleFromJSON);
  r.numberStatResultAverage = fields.field("average", doubleFromJSON);
  r.numberStatResultVariance = fields.field("variance", doubleFromJSON);
  r.numberStatResultNullCount = fields.field("nullCount", wrappingInt64FromJSON);
  r.numberStatResultBuckets = fields.field("histogram", bucketsFromJSON);
  r.numberStatResultMedian = nullableField(fields, "median", medianFromJSON);
  r.numberStatResultCardinality = nullableField(fields, "cardinality", wrappingInt64FromJSON);
  r.numberStatResultTopK =
      nullableField(fields, "topK", [](const JsonIn& v) { return v.list(numberCounterFromJSON); });
  return r;
}

DateStatResult dateStatResultFromJSON(const JsonIn& in) {
  const JsonFields fields = JsonFields::plain(in, "DateStatResult");
  DateStatResult r;
  r.dateStatResultMin = nullableField(fields, "min", timestampFromJSON);
  r.dateStatResultMax = nullableField(fields, "max", timestampFromJSON);
  r.dateStatResultNullCount = fields.field("nullCount", wrappingInt64FromJSON);
  // Absent from the files of versions that counted no value apart.
  r.dateStatResultUnplacedCount =
      fields.optionalField("unplacedCount", wrappingInt64FromJSON).value_or(0);
  r.dateStatResultBuckets = fields.field("histogram", dBucketsFromJSON);
  r.dateStatResultCardinality = nullableField(fields, "cardinality", wrappingInt64FromJSON);
  r.dateStatResultTopK =
      nullableField(fields, "topK", [](const JsonIn& v) { return v.list(dateCounterFromJSON); });
  return r;
}

TextStatResult textStatResultFromJSON(const JsonIn& in) {
  const JsonFields fields = JsonFields::plain(in, "TextStatResult");
  TextStatResult r;
  r.textStatResultNullCount = fields.field("nullCount", wrappingInt64FromJSON);
  // A null is distinct from an empty array here: the first leaves the counters unset, the second
  // reads as a TCounters without entries.
  r.textStatResultCounters = nullableField(fields, "histogram", tCountersFromJSON);
  r.textStatResultCardinality = nullableField(fields, "cardinality", wrappingInt64FromJSON);
  r.textStatResultTopK =
      nullableField(fields, "topK", [](const JsonIn& v) { return v.list(textCounterFromJSON); });
  return r;
}

ColumnResult columnResultFromJSON(const JsonIn& in) {
  const JsonFields fields = JsonFields::plain(in, "ColumnResult");
  // The tag is fetched as a raw value so that one that is not a string can be told from an unknown
  // tag, with a message for each.
  const JsonIn type = fields.required(kTypeKey);
  const std::string* tag = type.value().asString();
  if (tag == nullptr) in.fail(std::string(kTypeNotTextMessage));
  // The whole object is passed on, not a member of it: the tag lies beside the statistics, so the
  // chosen reader opens the same object again under its own name.
  if (*tag == kNumberTag) return NumberColumnResult{numberStatResultFromJSON(in)};
  if (*tag == kDateTag) return DateColumnResult{dateStatResultFromJSON(in)};
  if (*tag == kTextTag) return TextColumnResult{textStatResultFromJSON(in)};
  // The function ends here without a return statement, so fail() must not come back.
  in.fail("ColumnResult type unrecognized: " + support::displayText(support::boundedQuote(*tag)));
}

ResultStats resultStatsFromJSON(const JsonIn& in) {
  const JsonFields fields = JsonFields::plain(in, "ResultStats");
  ResultStats out;
  // The number of columns is not compared with anything here; a caller that pairs the entries with
  // a result's columns has to check the lengths itself.
  out.resultStatsRowCount = fields.field(kCountKey, wrappingInt64FromJSON);
  out.resultStatsColumnStats =
      fields.field("columnStats", [](const JsonIn& v) { return v.list(columnResultFromJSON); });
  return out;
}

}  // namespace lumra::stats
