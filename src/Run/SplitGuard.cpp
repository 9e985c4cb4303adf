/*
 * Compares the value the split assumed with the one the connection reports at the moment of the
 * call, so a change between two statements is noticed.
 */
#include "Run/SplitGuard.hpp"

#include "Run/DatasetTexts.hpp"

namespace lumra::run {

std::optional<std::string> splitNoLongerHolds(const sql::RawConnection& connection,
                                              std::optional<bool> assumed) {
  if (!assumed || !connection.rcStandardStrings) return std::nullopt;
  const bool now = connection.rcStandardStrings().now;
  if (now == *assumed) return std::nullopt;
  return splitNoLongerHoldsText(*assumed, now);
}

}  // namespace lumra::run
