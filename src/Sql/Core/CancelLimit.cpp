#include "Sql/Core/CancelLimit.hpp"

#include "Support/EnvironmentSetting.hpp"

namespace lumra::sql {

std::chrono::milliseconds cancelTimeLimit() {
  return support::environmentMilliseconds(kCancelTimeLimitVariable).value_or(kCancelTimeLimit);
}

}  // namespace lumra::sql
