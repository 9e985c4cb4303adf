/*
 * Reads a chart record member by member into locals, then assembles it in one step, so a failure
 * in any member leaves no partly filled record.
 */
#include "ChartData/ChartRecordJson.hpp"

#include "Entity/Types/ImageDataUrl.hpp"
#include "Stats/StatsJson.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::chartdata {

entity::Chart chartRecordFromJSON(const support::JsonIn& in) {
  const auto fields = support::JsonFields::plain(in, "Chart");
  // Members are read in order, each before the next, so the first failure is the first member's.
  entity::Bid bid = fields.field("id", entity::bidFromJSON);
  entity::DatasetId dataset{fields.field("datasetId", entity::bidFromJSON)};
  entity::ChartConfiguration config = fields.field("config", entity::chartConfigurationFromJSON);
  auto title = fields.optionalField("title", [](const support::JsonIn& v) { return v.text(); });
  auto chartData =
      fields.optionalField("chartData", [](const support::JsonIn& v) { return v.value(); });
  auto pngData = fields.optionalField("pngData", [](const support::JsonIn& v) {
    // An undecodable image fails the whole record with the decoder's own message. A decode that
    // succeeds without yielding bytes is stored as an empty string, which stays distinct from an
    // absent pngData.
    const auto decoded = entity::decodeImageDataUrl(v.text());
    if (!decoded) v.fail(decoded.error().text);
    return entity::ByteString{decoded.value().value_or("")};
  });
  auto computeStatus = fields.optionalField("computeStatus", entity::chartComputeStatusFromJSON);
  const support::UtcTime createdAt = fields.field("createdAt", stats::timestampFromJSON);
  const support::UtcTime updatedAt = fields.field("updatedAt", stats::timestampFromJSON);
  // The values are matched by position, so this order must follow entity::Chart's members;
  // createdAt and updatedAt share a type, and swapping them would still compile.
  return entity::Chart{std::move(bid),
                       std::move(dataset),
                       std::move(config),
                       std::move(title),
                       std::move(chartData),
                       std::move(pngData),
                       std::move(computeStatus),
                       createdAt,
                       updatedAt};
}

}  // namespace lumra::chartdata
