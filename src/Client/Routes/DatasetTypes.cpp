/*
 * Turns the records of the dataset routes into JSON and decodes the body of a share request. The
 * encoders keep no state and build a new value on each call. Decoding ends at its first failure
 * with an exception, so a caller gets a whole record or none.
 */
#include "Client/Routes/DatasetTypes.hpp"

#include "Entity/Types/QuotedLiteral.hpp"
#include "Stats/StatsJson.hpp"

namespace lumra::client {

support::Json ResultError::toJson() const {
  return support::JsonObject{{"resultBid", entity::bidToJSON(resultBid)}};
}

support::Json ClientResultEvent::data() const {
  return support::JsonObject{{"datasetId", entity::bidToJSON(clientResultEventResultId)}};
}

support::Json ClientExportEvent::data() const {
  return support::JsonObject{{"datasetId", entity::bidToJSON(clientExportEventExportId)}};
}

NewShareDatasetData newShareDatasetDataFromJSON(const support::JsonIn& in) {
  const support::JsonFields fields = support::JsonFields::plain(in, "NewShareDatasetData");
  NewShareDatasetData data;
  data.cookie = fields.field("cookie", [](const support::JsonIn& value) { return value.text(); });
  data.schema = fields.field("schema", [](const support::JsonIn& value) {
    return value.list([](const support::JsonIn& element) {
      // Checked before columnFromJSON so that an element such as 5 fails at its own path with a
      // mismatch that names Column. An empty array runs no check and gives an empty schema.
      if (element.kind() != support::JsonKind::Object) {
        throw support::JsonDecodeError(element.path(),
                                       support::typeMismatchText("Column", element.kind()));
      }
      return entity::columnFromJSON(element);
    });
  });
  return data;
}

support::Json statsResponseToJSON(const entity::Bid& id, const stats::ResultStats& stats) {
  return support::JsonObject{{"id", entity::bidToJSON(id)},
                             {"rowCount", stats.resultStatsRowCount},
                             {"stats", stats::resultStatsToJSON(stats)}};
}

support::Json copyResponseToJSON(std::int64_t rowsCopied) {
  return support::JsonObject{{"rowsCopied", rowsCopied}};
}

support::Json rowToJSON(const std::vector<entity::Field>& row) {
  support::JsonArray cells;
  cells.reserve(row.size());
  // Cells keep the row's order; a row without cells gives [].
  for (const entity::Field& cell : row) cells.push_back(entity::cellValueToJSON(cell));
  return cells;
}

// The base class gets the quoted display text, while message_ keeps the raw one for message().
CacheException::CacheException(const std::string& message)
    : support::Error(support::ErrorKind::Internal,
                     "CacheException " + entity::quotedLiteral(message)),
      message_(message) {}

}  // namespace lumra::client
