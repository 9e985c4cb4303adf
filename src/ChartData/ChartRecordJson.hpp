#pragma once
// Reading the chart record inside chart data documents (the request body and pivot.json).
// The record's writer is the entity layer's recordToJSON; when the entity layer gains its own
// record reader, chartRecordFromJSON becomes a call of it.
// Threads: pure functions.
#include "Entity/Model/EntityRecords.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::chartdata {

// Members "id", "datasetId", "config", "title", "chartData", "pngData" (Base64, or a data URL),
// "computeStatus", "createdAt", "updatedAt", in that order; the optional ones may be null or
// missing. Throws support::JsonDecodeError ("expected Chart, encountered Array", "key \"id\" not
// present", "failed to parse field createdAt: could not parse date: ...").
entity::Chart chartRecordFromJSON(const support::JsonIn& in);

}  // namespace lumra::chartdata
