/*
 * Builds the display text of charts and snapshots from the field lists in RecordTraits, so both
 * records share one routine. showsPrecRecord walks the fields, makes each label with label and
 * picks a showValue overload by the member's type. Those overloads adapt the various display
 * functions to one signature, value first and precedence second.
 */
#include "Entity/Model/ChartDisplay.hpp"

#include <cctype>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "Support/Display/Display.hpp"

namespace lumra::entity {
namespace {

// The display functions called here take the precedence first; the swap gives the optional
// overload and showsPrecRecord one call that fits every field type.
std::string showValue(const Bid& v, int precedence) { return showsPrecBid(precedence, v); }
std::string showValue(const DatasetKey& v, int precedence) { return showsPrecKey(precedence, v); }
std::string showValue(const ChartConfiguration& v, int precedence) {
  return showsPrecChartConfiguration(precedence, v);
}
// The precedence is ignored because a quoted text is never parenthesised.
std::string showValue(const std::string& v, int) { return support::displayText(v); }
std::string showValue(const support::Json& v, int precedence) {
  return support::displayJson(v, precedence);
}
std::string showValue(const ByteString& v, int) { return support::displayBytes(v.bytes); }
std::string showValue(const ChartComputeStatus& v, int precedence) {
  return showsPrecChartComputeStatus(precedence, v);
}
std::string showValue(const UtcTime& v, int) { return showUtcTime(v); }
// Unwraps one level and calls showValue again at the precedence displayOptional supplies.
// Overloads for types such as std::string must stay above this template: argument-dependent lookup
// would not find them in this namespace.
template <typename T>
std::string showValue(const std::optional<T>& v, int precedence) {
  return support::displayOptional(
      v, [](const T& inner, int p) { return showValue(inner, p); }, precedence);
}

// "chart" + "DatasetBid": the record's name with a small first letter, then the field's name
// with a capital one.
std::string label(std::string_view record, std::string_view field) {
  // Both names must be non-empty, as their first characters are read unchecked. The casts to
  // unsigned char matter because tolower and toupper are undefined for negative char values other
  // than EOF.
  std::string out(record);
  out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  out += static_cast<char>(std::toupper(static_cast<unsigned char>(field[0])));
  out += field.substr(1);
  return out;
}

// The comma fold adds the fields in the order RecordTraits lists them. Each value is shown at
// precedence 0, since its label already sets it apart; the caller's precedence affects only the
// record as a whole, in finish.
template <typename R>
std::string showsPrecRecord(int precedence, const R& record) {
  support::RecordDisplay display(RecordTraits<R>::name);
  std::apply(
      [&](const auto&... field) {
        (display.field(label(RecordTraits<R>::name, field.name),
                       showValue(record.*field.member, 0)),
         ...);
      },
      RecordTraits<R>::fields);
  return display.finish(precedence);
}

}  // namespace

std::string showsPrecChart(int precedence, const Chart& chart) {
  return showsPrecRecord(precedence, chart);
}
std::string showChart(const Chart& chart) { return showsPrecChart(0, chart); }
std::string showListChart(std::span<const Chart> charts) {
  return support::displayList(charts, [](const Chart& c, int p) { return showsPrecChart(p, c); });
}

std::string showsPrecSnapshot(int precedence, const Snapshot& snapshot) {
  return showsPrecRecord(precedence, snapshot);
}
std::string showSnapshot(const Snapshot& snapshot) { return showsPrecSnapshot(0, snapshot); }
std::string showListSnapshot(std::span<const Snapshot> snapshots) {
  return support::displayList(snapshots,
                              [](const Snapshot& s, int p) { return showsPrecSnapshot(p, s); });
}

}  // namespace lumra::entity
