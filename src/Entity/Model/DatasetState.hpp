#pragma once
// DatasetState: the state of a dataset, the result of one statement of a run.
// Travels as fixed texts: JSON strings and stored text values, both from datasetStateTexts.
// Display is the constructor name. Threads: pure functions.
#include <array>
#include <string_view>

#include "Entity/Types/EnumText.hpp"

namespace lumra::entity {

enum class DatasetState {
  DSWaiting,
  DSStreaming,
  DSSuccess,
  DSCanceled,
  DSError,
};

inline constexpr std::array<EnumTextPair<DatasetState>, 5> datasetStateTexts{{
    {DatasetState::DSWaiting, "waiting"},
    {DatasetState::DSStreaming, "streaming"},
    {DatasetState::DSSuccess, "success"},
    {DatasetState::DSCanceled, "canceled"},
    {DatasetState::DSError, "error"},
}};

inline std::string_view showDatasetState(DatasetState value) noexcept {
  switch (value) {
    case DatasetState::DSWaiting:
      return "DSWaiting";
    case DatasetState::DSStreaming:
      return "DSStreaming";
    case DatasetState::DSSuccess:
      return "DSSuccess";
    case DatasetState::DSCanceled:
      return "DSCanceled";
    case DatasetState::DSError:
      return "DSError";
  }
  return {};
}

inline support::Json datasetStateToJSON(DatasetState value) {
  return enumToJSON<DatasetState>(datasetStateTexts, value);
}
// Throws support::JsonDecodeError ("expected DatasetState, ...", "DatasetState type unrecognized:
// ...").
inline DatasetState datasetStateFromJSON(const support::JsonIn& in) {
  return enumFromJSON<DatasetState>(in, "DatasetState", datasetStateTexts);
}
inline PersistValue datasetStateToPersistValue(DatasetState value) {
  return enumToPersistValue<DatasetState>(datasetStateTexts, value);
}
inline Read<DatasetState> datasetStateFromPersistValue(const PersistValue& value) {
  return enumFromPersistValue<DatasetState>(datasetStateTexts, value);
}

}  // namespace lumra::entity
