#pragma once
// The records the result-set routes read and answer with, their two log events and the
// exception a failed cache read becomes, each with its JSON or display form.
// Threads: plain values.
#include <cstdint>
#include <string>
#include <vector>

#include "Entity/Types/Bid.hpp"
#include "Entity/Types/Column.hpp"
#include "Entity/Types/Field.hpp"
#include "Logging/LogEvent.hpp"
#include "Stats/StatsTypes.hpp"
#include "Support/Error.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::client {

// A result whose rows could not be read: {"resultBid": id}.
struct ResultError {
  entity::Bid resultBid;
  support::Json toJson() const;
};

struct ClientResultEvent {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientResultEventType;
  entity::Bid clientResultEventResultId;
  logging::Level level() const { return logging::Level::INFO; }
  support::Json data() const;  // {"datasetId"}
};

struct ClientExportEvent {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientExportEventType;
  entity::Bid clientExportEventExportId;
  logging::Level level() const { return logging::Level::INFO; }
  support::Json data() const;  // {"datasetId"}
};

// The body of a share request.
struct NewShareDatasetData {
  std::string cookie;  // the user's session token at the remote service
  std::vector<entity::Column> schema;
};
// Reads "cookie" (a text), then "schema" (an array of columns, possibly empty); other members are
// ignored. Throws support::JsonDecodeError with the first failure ("key \"cookie\" not present",
// "failed to parse field cookie: expected Text, encountered Number", ...).
NewShareDatasetData newShareDatasetDataFromJSON(const support::JsonIn& in);

// {"id", "rowCount", "stats"}.
support::Json statsResponseToJSON(const entity::Bid& id, const stats::ResultStats& stats);
// {"id", "schema", "rows"}, one array of cell values per row.
template <class Rows>
support::Json resultsResponseToJSON(const entity::Bid& id,
                                    const std::vector<entity::Column>& schema, const Rows& rows);
// {"rowsCopied": n}.
support::Json copyResponseToJSON(std::int64_t rowsCopied);

// One row as a JSON array of cellValueToJSON of each cell.
support::Json rowToJSON(const std::vector<entity::Field>& row);

// A failure the result cache reported while rows were read. what() is the display text:
// "CacheException " followed by the message as a quoted literal.
class CacheException : public support::Error {
 public:
  explicit CacheException(const std::string& message);
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

template <class Rows>
support::Json resultsResponseToJSON(const entity::Bid& id,
                                    const std::vector<entity::Column>& schema, const Rows& rows) {
  support::JsonArray rowArray;
  rowArray.reserve(rows.size());
  for (const auto& row : rows) rowArray.push_back(rowToJSON(row));
  return support::JsonObject{{"id", entity::bidToJSON(id)},
                             {"schema", entity::schemaToJSON(schema)},
                             {"rows", std::move(rowArray)}};
}

}  // namespace lumra::client
