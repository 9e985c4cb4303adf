#pragma once
// The JSON form of the statistics records, both ways: what stats.json holds and the result-set
// routes send. Every member of a written object is always present (null for an absent optional
// value; a sum, mean or variance that is not finite is written as null too); objects list no
// fixed member order, and readers find members by name.
//
// Readers take a JsonIn (a value and its path) and throw support::JsonDecodeError at the first
// failure with the texts every statistics reader shares: "key \"k\" not present", "failed to
// parse field k: " before a member's own failure, "expected T, encountered Kind". Integer
// members are truncated toward zero and wrap modulo 2^64, fast for any exponent.
// Threads: pure functions.
#include <cstdint>
#include <optional>

#include "Stats/StatsTypes.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::stats {

// Writers.
support::Json numberBinToJSON(const NumberBin& bin);
support::Json dateBinToJSON(const DateBin& bin);
support::Json numberCounterToJSON(const NumberCounter& counter);
support::Json dateCounterToJSON(const DateCounterEntry& counter);
support::Json textCounterToJSON(const TextCounter& counter);
support::Json tCountersToJSON(const TCounters& counters);
support::Json bucketsToJSON(const Buckets& buckets);
support::Json dBucketsToJSON(const DBuckets& buckets);
support::Json medianToJSON(const Median& median);
// Each statistics object carries its kind, "type": "number", "date" or "text".
support::Json numberStatResultToJSON(const NumberStatResult& result);
support::Json dateStatResultToJSON(const DateStatResult& result);
support::Json textStatResultToJSON(const TextStatResult& result);
support::Json columnResultToJSON(const ColumnResult& result);
// {"count": rowCount, "columnStats": [...]}: the document of stats.json.
support::Json resultStatsToJSON(const ResultStats& stats);

// Readers; each throws support::JsonDecodeError.
// A JSON number truncated toward zero and reduced modulo 2^64 ("Int" when not a number).
std::int64_t wrappingInt64FromJSON(const support::JsonIn& in);
// A timestamp string (expected "UTCTime"); a string that does not read fails with
// "could not parse date: " and the reason.
Timestamp timestampFromJSON(const support::JsonIn& in);
NumberBin numberBinFromJSON(const support::JsonIn& in);
DateBin dateBinFromJSON(const support::JsonIn& in);
NumberCounter numberCounterFromJSON(const support::JsonIn& in);
DateCounterEntry dateCounterFromJSON(const support::JsonIn& in);
TextCounter textCounterFromJSON(const support::JsonIn& in);
TCounters tCountersFromJSON(const support::JsonIn& in);
// A width that is negative or beyond the double range fails: no histogram has one.
Buckets bucketsFromJSON(const support::JsonIn& in);
DBuckets dBucketsFromJSON(const support::JsonIn& in);
WidthD widthDFromJSON(const support::JsonIn& in);
Median medianFromJSON(const support::JsonIn& in);
// The statistics objects as the column result reader reads them (the "type" member is not
// looked at here).
NumberStatResult numberStatResultFromJSON(const support::JsonIn& in);
DateStatResult dateStatResultFromJSON(const support::JsonIn& in);
TextStatResult textStatResultFromJSON(const support::JsonIn& in);
ColumnResult columnResultFromJSON(const support::JsonIn& in);
ResultStats resultStatsFromJSON(const support::JsonIn& in);

}  // namespace lumra::stats
