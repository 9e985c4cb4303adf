#pragma once
// The display forms of the statistics records, for diagnostics and test failure output: the
// constructor or record name with its fields ("Median False 12.5", "DateStatResult {...}"),
// wrapped in parentheses at support::kArgumentPrecedence or more. Decimals are never wrapped.
// Threads: pure functions.
#include <string>
#include <string_view>
#include <vector>

#include "Stats/StatsTypes.hpp"

namespace lumra::stats {

// "Exact" ... "Century", at every precedence.
std::string_view widthDName(WidthD width) noexcept;
// "[Exact,Day]", "[]".
std::string displayWidthDList(const std::vector<WidthD>& widths);

std::string displayStats(const Median& value, int precedence = 0);
std::string displayStats(const NumberBin& value, int precedence = 0);
std::string displayStats(const DateBin& value, int precedence = 0);
std::string displayStats(const NumberCounter& value, int precedence = 0);
std::string displayStats(const DateCounterEntry& value, int precedence = 0);
std::string displayStats(const TextCounter& value, int precedence = 0);
std::string displayStats(const TCounters& value, int precedence = 0);
std::string displayStats(const Buckets& value, int precedence = 0);
std::string displayStats(const DBuckets& value, int precedence = 0);
std::string displayStats(const HistogramCounter& value, int precedence = 0);
std::string displayStats(const NumberFoldedStat& value, int precedence = 0);
std::string displayStats(const DateFoldedStat& value, int precedence = 0);
std::string displayStats(const TextFoldedStat& value, int precedence = 0);
std::string displayStats(const NumberStatResult& value, int precedence = 0);
std::string displayStats(const DateStatResult& value, int precedence = 0);
std::string displayStats(const TextStatResult& value, int precedence = 0);
std::string displayStats(const ColumnResult& value, int precedence = 0);
std::string displayStats(const ColumnHistogram& value, int precedence = 0);
std::string displayStats(const ResultStats& value, int precedence = 0);

}  // namespace lumra::stats
