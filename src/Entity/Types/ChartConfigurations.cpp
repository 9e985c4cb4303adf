#include "Entity/Types/ChartConfigurations.hpp"

namespace lumra::entity {

support::Json chartConfigurationToJSON(const ChartConfigurationJson& configuration) {
  return configuration.object;
}

ChartConfigurationJson chartConfigurationFromJSON(const support::JsonIn& in) {
  in.object("ChartConfiguration");
  return ChartConfigurationJson{in.value()};
}

support::Json chartConfigurationsToJSON(const ChartConfigurations& list) {
  return chartConfigurationsToJSON(
      list, [](const ChartConfigurationJson& config) { return chartConfigurationToJSON(config); });
}

ChartConfigurations chartConfigurationsFromJSON(const support::JsonIn& in) {
  return chartConfigurationsFromJSON(
      in, [](const support::JsonIn& element) { return chartConfigurationFromJSON(element); });
}

PersistValue chartConfigurationsToPersistValue(const ChartConfigurations& list) {
  return jsonFieldToPersistValue(chartConfigurationsToJSON(list));
}

Read<ChartConfigurations> chartConfigurationsFromPersistValue(const PersistValue& value) {
  return jsonFieldFromPersistValue(
      value, [](const support::JsonIn& in) { return chartConfigurationsFromJSON(in); });
}

}  // namespace lumra::entity
