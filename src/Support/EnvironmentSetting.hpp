#pragma once
// Settings that tests (and people chasing a fault) shorten through the environment.
// Threads: may be called from any thread; the environment is read anew on each call.
#include <chrono>
#include <optional>
#include <string_view>

namespace lumra::support {

// The positive whole number of milliseconds the environment variable name holds; nullopt when
// it is absent, not a whole number, or not above 0.
std::optional<std::chrono::milliseconds> environmentMilliseconds(std::string_view name);

}  // namespace lumra::support
