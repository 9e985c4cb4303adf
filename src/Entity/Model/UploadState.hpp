#pragma once
// UploadState: the state of the upload of a shared result.
// Travels as fixed texts: JSON strings and stored text values, both from uploadStateTexts.
// Display is the constructor name. Threads: pure functions.
#include <array>
#include <string_view>

#include "Entity/Types/EnumText.hpp"

namespace lumra::entity {

enum class UploadState {
  USNone,
  USInProgress,
  USDone,
  USError,
};

inline constexpr std::array<EnumTextPair<UploadState>, 4> uploadStateTexts{{
    {UploadState::USNone, "none"},
    {UploadState::USInProgress, "in-progress"},
    {UploadState::USDone, "done"},
    {UploadState::USError, "error"},
}};

inline std::string_view showUploadState(UploadState value) noexcept {
  switch (value) {
    case UploadState::USNone:
      return "USNone";
    case UploadState::USInProgress:
      return "USInProgress";
    case UploadState::USDone:
      return "USDone";
    case UploadState::USError:
      return "USError";
  }
  return {};
}

inline support::Json uploadStateToJSON(UploadState value) {
  return enumToJSON<UploadState>(uploadStateTexts, value);
}
// Throws support::JsonDecodeError ("expected UploadState, ...", "UploadState type unrecognized:
// ...").
inline UploadState uploadStateFromJSON(const support::JsonIn& in) {
  return enumFromJSON<UploadState>(in, "UploadState", uploadStateTexts);
}
inline PersistValue uploadStateToPersistValue(UploadState value) {
  return enumToPersistValue<UploadState>(uploadStateTexts, value);
}
inline Read<UploadState> uploadStateFromPersistValue(const PersistValue& value) {
  return enumFromPersistValue<UploadState>(uploadStateTexts, value);
}

}  // namespace lumra::entity
