#pragma once
// SessionType: a session of the desktop application or one on the web.
// Travels as fixed texts: JSON strings and stored text values, both from sessionTypeTexts.
// Display is the constructor name. Threads: pure functions.
#include <array>
#include <string_view>

#include "Entity/Types/EnumText.hpp"

namespace lumra::entity {

enum class SessionType {
  AppSession,
  WebSession,
};

inline constexpr std::array<EnumTextPair<SessionType>, 2> sessionTypeTexts{{
    {SessionType::AppSession, "appSession"},
    {SessionType::WebSession, "webSession"},
}};

inline std::string_view showSessionType(SessionType value) noexcept {
  switch (value) {
    case SessionType::AppSession:
      return "AppSession";
    case SessionType::WebSession:
      return "WebSession";
  }
  return {};
}

inline support::Json sessionTypeToJSON(SessionType value) {
  return enumToJSON<SessionType>(sessionTypeTexts, value);
}
// Throws support::JsonDecodeError ("expected SessionType, ...", "SessionType type unrecognized:
// ...").
inline SessionType sessionTypeFromJSON(const support::JsonIn& in) {
  return enumFromJSON<SessionType>(in, "SessionType", sessionTypeTexts);
}
inline PersistValue sessionTypeToPersistValue(SessionType value) {
  return enumToPersistValue<SessionType>(sessionTypeTexts, value);
}
inline Read<SessionType> sessionTypeFromPersistValue(const PersistValue& value) {
  return enumFromPersistValue<SessionType>(sessionTypeTexts, value);
}

}  // namespace lumra::entity
