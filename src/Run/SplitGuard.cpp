#include "Run/SplitGuard.hpp"

namespace lumra::run {

namespace {

std::string_view onOff(bool value) { return value ? "on" : "off"; }

}  // namespace

std::optional<std::string> splitNoLongerHolds(const sql::RawConnection& connection,
                                              std::optional<bool> assumed) {
  if (!assumed || !connection.rcStandardStrings) return std::nullopt;
  const bool now = connection.rcStandardStrings().now;
  if (now == *assumed) return std::nullopt;
  std::string text = "Not run: the script was split with standard_conforming_strings ";
  text += onOff(*assumed);
  text +=
      " here (the session's value when the run was created, as the statements before this "
      "one change it), but the session has it ";
  text += onOff(now);
  text +=
      ", so the server would read this statement's quoted strings, and where it ends, "
      "otherwise. Run it and the statements after it again.";
  return text;
}

}  // namespace lumra::run
