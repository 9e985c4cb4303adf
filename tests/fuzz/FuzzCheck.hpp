#pragma once
// What every fuzz target shares: the input as text, and the one way a target reports a broken
// property (libFuzzer keeps the input that aborts as the crash artifact).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lumra::fuzz {

inline std::string_view inputText(const std::uint8_t* data, std::size_t size) noexcept {
  return {reinterpret_cast<const char*>(data), size};
}

// Prints what broke and aborts, so the fuzzer stops and saves the input.
[[noreturn]] inline void propertyBroken(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

inline void require(bool holds, const char* what) {
  if (!holds) propertyBroken(what);
}

}  // namespace lumra::fuzz
