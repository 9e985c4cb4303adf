#pragma once
// QuerySharedStatus: how a saved query is shared within its team.
// Travels as fixed texts: JSON strings and stored text values, both from querySharedStatusTexts.
// Display is the constructor name. Threads: pure functions.
#include <array>
#include <string_view>

#include "Entity/Types/EnumText.hpp"

namespace lumra::entity {

enum class QuerySharedStatus {
  Private,
  TeamShared,
  DataShared,
};

inline constexpr std::array<EnumTextPair<QuerySharedStatus>, 3> querySharedStatusTexts{{
    {QuerySharedStatus::Private, "private"},
    {QuerySharedStatus::TeamShared, "sharedWithTeam"},
    {QuerySharedStatus::DataShared, "sharedDataWithTeam"},
}};

inline std::string_view showQuerySharedStatus(QuerySharedStatus value) noexcept {
  switch (value) {
    case QuerySharedStatus::Private:
      return "Private";
    case QuerySharedStatus::TeamShared:
      return "TeamShared";
    case QuerySharedStatus::DataShared:
      return "DataShared";
  }
  return {};
}

inline support::Json querySharedStatusToJSON(QuerySharedStatus value) {
  return enumToJSON<QuerySharedStatus>(querySharedStatusTexts, value);
}
// Throws support::JsonDecodeError ("expected QuerySharedStatus, ...", "QuerySharedStatus type
// unrecognized: ...").
inline QuerySharedStatus querySharedStatusFromJSON(const support::JsonIn& in) {
  return enumFromJSON<QuerySharedStatus>(in, "QuerySharedStatus", querySharedStatusTexts);
}
inline PersistValue querySharedStatusToPersistValue(QuerySharedStatus value) {
  return enumToPersistValue<QuerySharedStatus>(querySharedStatusTexts, value);
}
inline Read<QuerySharedStatus> querySharedStatusFromPersistValue(const PersistValue& value) {
  return enumFromPersistValue<QuerySharedStatus>(querySharedStatusTexts, value);
}

}  // namespace lumra::entity
