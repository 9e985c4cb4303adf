/*
 * Writes chart data as JSON and reads it back. Writers nest from the answer through the table and
 * its sorted buckets down to keys and accumulators, and the readers follow the same nesting. A
 * bucket's row count travels down with its metrics, because a metric stores how many cells were
 * null and its value count is worked out from the two. Readers take their members in a fixed
 * order, which decides the failure that is reported when several are bad. Buckets read back are
 * merged by key on their way into the map.
 */
#include "ChartData/ChartDataJson.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ChartData/ChartAccumulator.hpp"
#include "Entity/Model/ChartJson.hpp"
#include "Entity/Model/EntityJson.hpp"
#include "Entity/Types/QuotedLiteral.hpp"
#include "Stats/StatsJson.hpp"
#include "Stats/TextKey.hpp"

namespace lumra::chartdata {

namespace {

using support::Json;
using support::JsonArray;
using support::JsonFields;
using support::JsonIn;
using support::JsonObject;

// The member of a text key cut to its kept prefix that tells it from the other texts of that
// prefix (stats::textKeyIdentity), so that the bars of two such texts stay two when read back.
constexpr std::string_view kCutTextIdMember = "cutTextId";

Json numberJson(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }
Json optionalNumberJson(const std::optional<double>& x) {
  return x ? numberJson(*x) : Json(nullptr);
}
// An infinite instant as its text, as result pages write it.
Json timeJson(Timestamp t) {
  if (const auto infinite = support::infiniteTimeText(t)) return Json(std::string(*infinite));
  return Json(support::formatUtcTime(t));
}
// The inverse of timeJson. The text is tried as an infinite instant first, where a positive sign
// means the future and a negative one the past; a zero sign means an ordinary time, which goes on
// to the general reader.
Timestamp readTime(const JsonIn& in) {
  if (const std::string* text = in.value().asString()) {
    if (const int infinite = support::infiniteDateSign(*text)) {
      return infinite > 0 ? support::kInfiniteFuture : support::kInfinitePast;
    }
  }
  return stats::timestampFromJSON(in);
}
Json optionalTimeJson(const std::optional<Timestamp>& t) {
  return t ? timeJson(*t) : Json(nullptr);
}
Json integerJson(std::int64_t n) { return Json(static_cast<long long>(n)); }

// A number, or NaN for null.
double readNumber(const JsonIn& in) {
  if (in.isNull()) return std::numeric_limits<double>::quiet_NaN();
  return in.toDouble("Double");
}
std::int64_t readInt(const JsonIn& in) { return in.integer<std::int64_t>("Int"); }

// Counts and indexes of stored chart data are never refused for their size.
constexpr auto readWrappedInt = stats::wrappingInt64FromJSON;

// Built on first use and then shared by all null keys; the language lets one thread do that
// initialisation while others wait.
const Json& nullKeyJson() {
  static const Json value(JsonObject{{"type", Json("null")}});
  return value;
}

// A required member whose null value is absent.
template <class F>
auto nullableField(const JsonFields& fields, std::string_view key, F&& read) {
  using Item = std::decay_t<std::invoke_result_t<F&, JsonIn>>;
  return fields.field(key, [&](const JsonIn& v) {
    return v.isNull() ? std::optional<Item>() : std::optional<Item>(read(v));
  });
}

// The "type" member picks the kind, and the bounds follow with "min" before "max", so a key with
// two bad bounds is refused for its "min".
ChartDataKey keyFromFields(const JsonFields& fields) {
  const JsonIn type = fields.required("type");
  if (!type.value().isString()) {
    fields.in().fail("Pattern match failure in chartDataKeyFromJSON: \"type\" is not a string");
  }
  const std::string& name = *type.value().asString();
  if (name == "number") {
    const double lower = fields.field("min", readNumber);
    return ChartDataKeyN{lower, fields.field("max", readNumber)};
  }
  if (name == "date") {
    const Timestamp lower = fields.field("min", readTime);
    return ChartDataKeyD{lower, fields.field("max", readTime)};
  }
  if (name == "text") {
    const auto readText = [](const JsonIn& v) { return v.text("Text"); };
    const std::string shown = fields.field("min", readText);
    // A text that was not cut lacks this member, and the identity passed on is then empty. "max"
    // is not read for a text, because the writer puts the same shown text in both.
    const std::optional<std::string> identity = fields.optionalField(kCutTextIdMember, readText);
    return ChartDataKeyT{stats::textKeyFrom(shown, identity.value_or(std::string()))};
  }
  if (name == "null") return ChartDataKeyNull{};
  fields.in().fail("ChartDataKey type unrecognized: " + entity::quotedLiteral(name));
}

std::optional<ChartDataKey> optionalKey(const JsonFields& fields, std::string_view member) {
  return fields.optionalField(member, chartDataKeyFromJSON);
}

enum class Order { Less, Equal, Greater };
// Equality is tested first because bucketKeyLessOrEqual also holds for equal keys. The answer can
// depend on which key comes first: number keys 1 to 2 and 1 to 3 differ but share a lower bound,
// so each is Less than the other, and a NaN lower bound makes each Greater. std::sort needs a
// strict weak order, so this must not be handed to it. Keys of different kinds throw.
Order compareBucketKeys(const BucketKey& a, const BucketKey& b) {
  if (a == b) return Order::Equal;
  return bucketKeyLessOrEqual(a, b) ? Order::Less : Order::Greater;
}

}  // namespace

// Each kind but null writes a "min" and a "max"; a text has no range and repeats itself, so the
// text north gives {"type":"text","min":"north","max":"north"}.
Json chartDataKeyToJSON(const ChartDataKey& key) {
  return std::visit(
      [](const auto& k) -> Json {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ChartDataKeyN>) {
          return Json(JsonObject{{"type", Json("number")},
                                 {"min", numberJson(k.lower)},
                                 {"max", numberJson(k.upper)}});
        } else if constexpr (std::is_same_v<K, ChartDataKeyD>) {
          return Json(JsonObject{
              {"type", Json("date")}, {"min", timeJson(k.lower)}, {"max", timeJson(k.upper)}});
        } else if constexpr (std::is_same_v<K, ChartDataKeyT>) {
          const std::string_view shown = stats::textKeyShown(k.text);
          std::vector<JsonObject::Member> members{
              {"type", Json("text")}, {"min", Json(shown)}, {"max", Json(shown)}};
          // Only a cut text's bar needs it: two of them may show the same kept prefix.
          if (const std::string_view identity = stats::textKeyIdentity(k.text); !identity.empty()) {
            members.emplace_back(std::string(kCutTextIdMember), Json(identity));
          }
          return Json(JsonObject::fromMembers(std::move(members)));
        } else {
          return nullKeyJson();
        }
      },
      key);
}

Json bucketKeyToJSON(const BucketKey& key) {
  // A bucket without a key on one side gets a plain JSON null there, which optionalKey reads back
  // as absent. That differs from a ChartDataKeyNull, which is a present key and is written as the
  // object {"type":"null"}.
  const auto side = [](const std::optional<ChartDataKey>& k) {
    return k ? chartDataKeyToJSON(*k) : Json(nullptr);
  };
  return Json(JsonObject{{"dim1", side(key.dim1)}, {"dim2", side(key.dim2)}});
}

ChartDataKey chartDataKeyFromJSON(const JsonIn& in) {
  return keyFromFields(JsonFields::plain(in, "ChartDataKey"));
}

BucketKey bucketKeyFromJSON(const JsonIn& in) {
  const auto fields = JsonFields::plain(in, "BucketKey");
  BucketKey key;
  key.dim1 = optionalKey(fields, "dim1");
  key.dim2 = optionalKey(fields, "dim2");
  return key;
}

namespace {
// Both directions use this table, so a status added here can be written and read at once. The
// first row doubles as the fallback of pivotFailedStatusToJSON for a status without a row, so
// CacheError has to stay on top.
constexpr std::pair<PivotFailedStatus, std::string_view> kFailedStatusTexts[] = {
    {PivotFailedStatus::CacheError, "cacheError"},
    {PivotFailedStatus::CardinalityLimit, "cardinalityLimit"},
    {PivotFailedStatus::NoHistogram, "noHistogram"},
    {PivotFailedStatus::InvalidConfig, "invalidChartConfig"},
};
}  // namespace

Json pivotFailedStatusToJSON(PivotFailedStatus status) {
  for (const auto& [value, text] : kFailedStatusTexts) {
    if (value == status) return Json(text);
  }
  return Json(kFailedStatusTexts[0].second);
}

Json pivotStatusToJSON(const PivotStatus& state) {
  static const Json running(JsonObject{{"type", Json("running")}, {"progress", Json(nullptr)}});
  static const Json complete(JsonObject{{"type", Json("complete")}});
  if (std::holds_alternative<CDSRunning>(state)) return running;
  if (std::holds_alternative<CDSComplete>(state)) return complete;
  // std::get throws for any other alternative, so a new state needs its own branch before this
  // point.
  const auto& failed = std::get<CDSFailed>(state);
  return Json(JsonObject{{"type", Json("failed")},
                         {"status", pivotFailedStatusToJSON(failed.status)},
                         {"index", failed.index ? integerJson(*failed.index) : Json(nullptr)}});
}

PivotFailedStatus pivotFailedStatusFromJSON(const JsonIn& in) {
  const std::string& text = in.text("PivotFailedStatus");
  for (const auto& [value, valueText] : kFailedStatusTexts) {
    if (valueText == text) return value;
  }
  in.fail("PivotFailedStatus string unrecognized: " + entity::quotedLiteral(text));
}

PivotStatus pivotStatusFromJSON(const JsonIn& in) {
  const auto fields = JsonFields::plain(in, "PivotStatus");
  const Json& type = fields.required("type").value();
  // asString gives a null pointer for a value that is not a string, so a numeric type falls past
  // all three tests and ends in the same throw as an unknown name.
  const std::string* name = type.asString();
  if (name && *name == "running") return CDSRunning{};
  if (name && *name == "complete") return CDSComplete{};
  if (name && *name == "failed") {
    CDSFailed failed;
    failed.status = fields.field("status", pivotFailedStatusFromJSON);
    failed.index = nullableField(fields, "index", readInt);
    return failed;
  }
  throw ChartDataError("unrecognized pivot status type");
}

// rowCount has to be the count of the bucket that holds the metric, because the null count is
// worked out as the rows left over after the values.
Json accumulatorToJSON(std::int64_t rowCount,
                       const std::pair<std::int64_t, ChartDataAccumulator>& metric) {
  // Plain names rather than a structured binding, which the lambda could not capture everywhere.
  const std::int64_t index = metric.first;
  const ChartDataAccumulator& accumulator = metric.second;
  return std::visit(
      [&](const auto& acc) -> Json {
        using A = std::decay_t<decltype(acc)>;
        // Dates can also hold cells counted as unplaced, which are neither nulls nor part of
        // valueCount. A bucket of 10 rows with 7 dates and 1 unplaced cell gives nullCount 10 - 7
        // - 1 = 2; without this step it would report 3 nulls.
        std::int64_t unplaced = 0;
        if constexpr (std::is_same_v<A, ChartDataAccD>) unplaced = acc.unplacedCount;
        const Json nullCount = integerJson(rowCount - valueCountOf(acc) - unplaced);
        if constexpr (std::is_same_v<A, ChartDataAccN>) {
          return Json(JsonObject{{"type", Json("number")},
                                 {"index", integerJson(index)},
                                 {"nullCount", nullCount},
                                 {"sum", numberJson(acc.values.sum())},
                                 {"ssq", numberJson(acc.values.sumOfSquares())},
                                 {"min", optionalNumberJson(acc.min)},
                                 {"max", optionalNumberJson(acc.max)},
                                 {"average", numberJson(acc.values.mean())},
                                 {"variance", numberJson(acc.values.variance())}});
        } else if constexpr (std::is_same_v<A, ChartDataAccD>) {
          return Json(JsonObject{{"type", Json("date")},
                                 {"index", integerJson(index)},
                                 {"nullCount", nullCount},
                                 {"unplacedCount", integerJson(acc.unplacedCount)},
                                 {"min", optionalTimeJson(acc.min)},
                                 {"max", optionalTimeJson(acc.max)}});
        } else {
          return Json(JsonObject{
              {"type", Json("text")}, {"index", integerJson(index)}, {"nullCount", nullCount}});
        }
      },
      accumulator);
}

Json chartDataBucketToJSON(const BucketKey& key, const BucketEntry& entry) {
  JsonArray metrics;
  metrics.reserve(entry.metrics.size());
  for (const auto& metric : entry.metrics)
    metrics.push_back(accumulatorToJSON(entry.rowCount, metric));
  return Json(JsonObject{{"bucket", bucketKeyToJSON(key)},
                         {"count", integerJson(entry.rowCount)},
                         {"metrics", Json(std::move(metrics))}});
}

Json chartDataParamsToJSON(const ChartDataParams& params) {
  return Json(JsonObject{{"chart", entity::recordToJSON(params.chart)},
                         {"schema", entity::schemaToJSON(params.schema)}});
}

// The result holds copies of the keys but points at the entries inside buckets, so the map must
// outlive it and stay unchanged meanwhile. Working on copies also means that a throw from a
// comparison leaves the map as it was. Zero or one bucket skips the merging.
std::vector<std::pair<BucketKey, const BucketEntry*>> sortedBuckets(const BucketMap& buckets) {
  using Item = std::pair<BucketKey, const BucketEntry*>;
  std::vector<Item> items;
  items.reserve(buckets.size());
  for (const auto& [key, entry] : buckets) items.emplace_back(key, &entry);
  // Bottom-up merge sort: it reads only within its runs whatever the comparison answers, and
  // takes from the right run only when its head is strictly less, which keeps it stable.
  std::vector<Item> scratch(items.size());
  // Runs double with each pass: 5 items are merged as runs of 1, then 2, then 4, after which width
  // 8 ends the loop. In the first two passes the fifth item has no partner, so its mid equals hi
  // and it is moved across unchanged.
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, items.size());
      const std::size_t hi = std::min(lo + 2 * width, items.size());
      std::size_t i = lo, j = mid, out = lo;
      while (i < mid && j < hi) {
        const bool takeRight = compareBucketKeys(items[j].first, items[i].first) == Order::Less;
        scratch[out++] = std::move(takeRight ? items[j++] : items[i++]);
      }
      while (i < mid) scratch[out++] = std::move(items[i++]);
      while (j < hi) scratch[out++] = std::move(items[j++]);
    }
    // Each pass fills every slot of scratch, so after the swap items is whole again and scratch
    // holds moved-from pairs that the next pass overwrites.
    items.swap(scratch);
  }
  return items;
}

Json completeChartDataTableToJSON(const CompleteChartDataTable& table) {
  JsonArray data;
  data.reserve(table.buckets.size());
  for (const auto& [key, entry] : sortedBuckets(table.buckets)) {
    data.push_back(chartDataBucketToJSON(key, *entry));
  }
  return Json(JsonObject{{"data", Json(std::move(data))},
                         {"unplacedCount", integerJson(table.unplacedCount)},
                         {"chart", entity::recordToJSON(table.chart)},
                         {"schema", entity::schemaToJSON(table.schema)}});
}

Json chartDataResponseToJSON(const ChartDataResponse& response) {
  // Absent parts are written as null and not left out, because chartDataResponseFromJSON requires
  // all four members.
  return Json(JsonObject{
      {"state", pivotStatusToJSON(response.state)},
      {"chart", response.chart ? entity::recordToJSON(*response.chart) : Json(nullptr)},
      {"schema", response.schema ? entity::schemaToJSON(*response.schema) : Json(nullptr)},
      {"table", response.table ? completeChartDataTableToJSON(*response.table) : Json(nullptr)}});
}

// Rebuilds a metric's index and accumulator. The JSON holds the null count, so the bucket's row
// count must already be known to get the value count back. "type" is read first because it decides
// which other members are looked at.
std::pair<std::int64_t, ChartDataAccumulator> accumulatorFromJSON(std::int64_t rowCount,
                                                                  const JsonIn& in) {
  const auto fields = JsonFields::plain(in, "ChartDataAccumulator");
  const std::string type = fields.field("type", [](const JsonIn& v) { return v.text("Text"); });
  // Each variant reads its own members in its own order, so the first failure is that member's.
  const auto counts = [&] {
    const std::int64_t nullCount = fields.field("nullCount", readWrappedInt);
    const std::int64_t index = fields.field("index", readWrappedInt);
    // The value count is the row count minus the null count: 10 rows with 3 nulls give 7. The
    // subtraction is done unsigned because the input may hold any 64-bit counts and signed
    // overflow is undefined, whereas this wraps.
    return std::pair{index, static_cast<std::int64_t>(static_cast<std::uint64_t>(rowCount) -
                                                      static_cast<std::uint64_t>(nullCount))};
  };
  if (type == "number") {
    ChartDataAccN acc;
    const double sum = fields.field("sum", readNumber);
    const double ssq = fields.field("ssq", readNumber);
    // No NaN case is needed as in readNumber: a null bound already counts as absent, which is how
    // optionalNumberJson writes a missing one.
    const auto bound = [](const JsonIn& v) { return v.toDouble("Double"); };
    acc.min = fields.optionalField("min", bound);
    acc.max = fields.optionalField("max", bound);
    const auto [index, valueCount] = counts();
    // The derived figures are read back too, so that the bar is written again as it was.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double average = fields.optionalField("average", readNumber).value_or(nan);
    const double variance = fields.optionalField("variance", readNumber).value_or(nan);
    acc.values = stats::NumberMoments::fromFigures(valueCount, sum, ssq, average, variance);
    return {index, acc};
  }
  if (type == "date") {
    ChartDataAccD acc;
    acc.min = fields.optionalField("min", readTime);
    acc.max = fields.optionalField("max", readTime);
    const auto [index, valueCount] = counts();
    // Absent from the files of versions that counted no value apart.
    acc.unplacedCount = fields.optionalField("unplacedCount", readWrappedInt).value_or(0);
    // The unplaced cells come off as well, undoing accumulatorToJSON: with 10 rows, 2 nulls and 1
    // unplaced, counts gives 8 and this leaves 7. It wraps for the same reason as the subtraction
    // in counts.
    acc.valueCount = static_cast<std::int64_t>(static_cast<std::uint64_t>(valueCount) -
                                               static_cast<std::uint64_t>(acc.unplacedCount));
    return {index, acc};
  }
  if (type == "text") {
    const auto [index, valueCount] = counts();
    return {index, ChartDataAccT{valueCount}};
  }
  in.fail("ChartDataAccumulator type unrecognized: " + entity::quotedLiteral(type));
}

std::pair<BucketKey, BucketEntry> chartDataBucketFromJSON(const JsonIn& in) {
  const auto fields = JsonFields::plain(in, "ChartDataBucket");
  BucketEntry entry;
  // The count must be read before the metrics, since accumulatorFromJSON derives each value count
  // from it.
  entry.rowCount = fields.field("count", readWrappedInt);
  BucketKey key = fields.field("bucket", bucketKeyFromJSON);
  const JsonArray& metrics =
      fields.field("metrics", [](const JsonIn& v) -> const JsonArray& { return v.array(); });
  // The metrics are read at the bucket's own path, their failures without a "metrics" prefix.
  entry.metrics.reserve(metrics.size());
  for (const Json& metric : metrics) {
    entry.metrics.push_back(accumulatorFromJSON(entry.rowCount, in.atSamePath(metric)));
  }
  return {std::move(key), std::move(entry)};
}

ChartDataParams chartDataParamsFromJSON(const JsonIn& in) {
  const auto fields = JsonFields::plain(in, "ChartDataParams");
  entity::Chart chart = fields.field("chart", entity::chartFromJSON);
  return ChartDataParams{std::move(chart), fields.field("schema", entity::schemaFromJSON)};
}

CompleteChartDataTable completeChartDataTableFromJSON(const JsonIn& in) {
  const auto fields = JsonFields::plain(in, "CompleteChartDataTable");
  entity::Chart chart = fields.field("chart", entity::chartFromJSON);
  entity::Schema schema = fields.field("schema", entity::schemaFromJSON);
  const JsonArray& data =
      fields.field("data", [](const JsonIn& v) -> const JsonArray& { return v.array(); });
  // Like a bucket's metrics, the buckets are read at the table's own path without a prefix.
  std::vector<std::pair<BucketKey, BucketEntry>> buckets;
  buckets.reserve(data.size());
  for (const Json& bucket : data) buckets.push_back(chartDataBucketFromJSON(in.atSamePath(bucket)));
  // A table without this member is taken to have none unplaced. The member is reached after the
  // buckets, so a bad bucket is reported first.
  const std::int64_t unplaced = fields.optionalField("unplacedCount", readWrappedInt).value_or(0);
  return CompleteChartDataTable{bucketMapFromList(std::move(buckets)), std::move(chart),
                                std::move(schema), unplaced};
}

ChartDataResponse chartDataResponseFromJSON(const JsonIn& in) {
  const auto fields = JsonFields::plain(in, "ChartDataResponse");
  // All four members are read whatever the state says, so a running answer must hold the other
  // three as well, as nulls. The state is not matched against them; a caller that needs the table
  // has to test for it.
  PivotStatus state = fields.field("state", pivotStatusFromJSON);
  auto chart = nullableField(fields, "chart", entity::chartFromJSON);
  auto schema = nullableField(fields, "schema", entity::schemaFromJSON);
  auto table = nullableField(fields, "table", completeChartDataTableFromJSON);
  return ChartDataResponse{std::move(state), std::move(chart), std::move(schema), std::move(table)};
}

BucketMap bucketMapFromList(std::vector<std::pair<BucketKey, BucketEntry>> list) {
  BucketMap map;
  map.reserve(list.size());
  for (auto& [key, entry] : list) {
    // try_emplace leaves its arguments untouched when the key is already there, which is what
    // makes entry usable in the merge below despite the std::move; emplace gives no such promise.
    // Two number keys written with a null "min" and the same "max" meet here: the first becomes
    // the bucket and the second is merged into it.
    const auto [at, inserted] = map.try_emplace(std::move(key), std::move(entry));
    if (!inserted) mergeBucketEntry(entry, at->second);
  }
  return map;
}

}  // namespace lumra::chartdata
