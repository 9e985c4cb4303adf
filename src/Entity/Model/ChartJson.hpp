#pragma once
// The chart record read from its JSON object: the chart inside a chart-data request and inside a
// cached pivot.json file.
//
// Members in reading order: "id" and "datasetId" (checked identifiers), "config" (an object,
// required), "title", "chartData" (any value), "pngData" (Base64 or a data URL) and
// "computeStatus" (each may be missing or null), "createdAt" and "updatedAt" (required times).
// Failure texts are those of recordFromJSON (EntityJsonRead.hpp): "expected Chart, encountered
// Array", "key \"updatedAt\" not present", "failed to parse field title: expected Text,
// encountered Number", "base64: input: invalid length" at the chart's own path.
// Threads: pure function.
#include "Entity/Model/EntityRecords.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

// Throws support::JsonDecodeError; readJsonValue(value, chartFromJSON) gives the failure instead.
Chart chartFromJSON(const support::JsonIn& in);

}  // namespace lumra::entity
