#pragma once
// What the build is: the build version (a build number, or a development build) answered by the
// version route, and the version line written by the version mode of the command line. Both are
// fixed when the program is built (see GenerateBuildVersion.cmake) and are independent: a build
// without CIRCLE_BUILD_NUM is a development build whatever its version line says.
// Threads: plain values, and functions of constants fixed at build time: any thread, at any time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Support/Json/Json.hpp"

namespace lumra::client {

// Version n, or DevVersion when number is absent.
struct Version {
  std::optional<std::int64_t> number;

  static Version numbered(std::int64_t n) { return Version{n}; }
  static Version dev() { return Version{}; }
  bool isDev() const noexcept { return !number.has_value(); }
  friend bool operator==(const Version&, const Version&) = default;
};

// "Version 412" or "DevVersion".
std::string versionText(const Version& version);
// {"version": n} or {"version": "dev"}.
support::Json versionToJson(const Version& version);

// The version of this build.
Version buildVersion() noexcept;
// "production-deploy@<revision> (Built on <service> (Build #<n>) at <UTC time> UTC)", no line end.
std::string_view versionLine() noexcept;

}  // namespace lumra::client
