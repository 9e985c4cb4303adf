/*
 * Names a connection status as a view of a string literal, so the text never dangles.
 */
#include "Sql/RawConnection.hpp"

namespace lumra::sql {

std::string_view showConnectionStatus(ConnectionStatus status) noexcept {
  switch (status) {
    case ConnectionStatus::ConnectionOk:
      return "ConnectionOk";
    case ConnectionStatus::ConnectionBad:
      return "ConnectionBad";
  }
  // A value that matches no case reads as bad, not as usable.
  return "ConnectionBad";
}

}  // namespace lumra::sql
