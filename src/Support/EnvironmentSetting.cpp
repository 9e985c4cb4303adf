/*
 * Reads a duration from the process environment and treats unusable text like a missing variable.
 */
#include "Support/EnvironmentSetting.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace lumra::support {

std::optional<std::chrono::milliseconds> environmentMilliseconds(std::string_view name) {
  const char* text = std::getenv(std::string(name).c_str());
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  std::int64_t milliseconds = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), milliseconds);
  // Text must be consumed to its end, so 250ms is refused; empty text and numbers beyond 64 bits
  // fail through error.
  if (error != std::errc{} || end != view.data() + view.size() || milliseconds <= 0) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace lumra::support
