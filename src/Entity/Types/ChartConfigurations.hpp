#pragma once
// The chart configurations of a queued run-query job: a list of pairs of a chart configuration
// and an optional text, kept in one "json" column.
//
// Each pair travels as a two-element JSON array: the configuration's object, then a string or
// null. The list functions are templates over the configuration type, so the chart engine's own
// configuration record plugs in with its JSON writer and reader; until then
// ChartConfigurationJson holds the object as it was read.
// Threads: plain values; every function here is pure.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Entity/Types/JsonField.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

// A chart configuration kept as its JSON object, unexamined beyond being an object.
struct ChartConfigurationJson {
  support::Json object;
  friend bool operator==(const ChartConfigurationJson&, const ChartConfigurationJson&) = default;
};

support::Json chartConfigurationToJSON(const ChartConfigurationJson& configuration);
// Throws support::JsonDecodeError ("expected ChartConfiguration, encountered Array").
ChartConfigurationJson chartConfigurationFromJSON(const support::JsonIn& in);

template <class Config>
using ChartConfigurationList = std::vector<std::pair<Config, std::optional<std::string>>>;
using ChartConfigurations = ChartConfigurationList<ChartConfigurationJson>;

// "[" + each pair as "[" config "," text-or-null "]" + "]"; "[]" when empty.
template <class Config, class WriteConfig>
support::Json chartConfigurationsToJSON(const ChartConfigurationList<Config>& list,
                                        WriteConfig&& writeConfig) {
  support::JsonArray items;
  items.reserve(list.size());
  for (const auto& [config, text] : list) {
    items.push_back(support::Json(support::JsonArray{
        writeConfig(config), text ? support::Json(*text) : support::Json(nullptr)}));
  }
  return support::Json(std::move(items));
}

// Not an array: "expected [a], ..."; an element that is not an array: "expected (a,b), ...";
// another length: "cannot unpack array of length 3 into a pair"; a second element that is neither
// null nor a string: "expected Text, ...". Throws support::JsonDecodeError at the failing path.
template <class ReadConfig>
auto chartConfigurationsFromJSON(const support::JsonIn& in, ReadConfig&& readConfig) {
  using Config = std::decay_t<std::invoke_result_t<ReadConfig&, support::JsonIn>>;
  return in.list([&](const support::JsonIn& element) {
    const auto [config, text] = element.pair("(a,b)");
    std::optional<std::string> label;
    if (!text.isNull()) label = text.text("Text");
    return std::pair<Config, std::optional<std::string>>(readConfig(config), std::move(label));
  });
}

support::Json chartConfigurationsToJSON(const ChartConfigurations& list);
ChartConfigurations chartConfigurationsFromJSON(const support::JsonIn& in);

// The stored form: the compact JSON text in a database-specific value (column type "json").
PersistValue chartConfigurationsToPersistValue(const ChartConfigurations& list);
Read<ChartConfigurations> chartConfigurationsFromPersistValue(const PersistValue& value);

}  // namespace lumra::entity
