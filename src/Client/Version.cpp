/*
 * Renders a Version as text or JSON by one test: without a number it is a development build.
 */
#include "Client/Version.hpp"

namespace lumra::client {

std::string versionText(const Version& version) {
  return version.number ? "Version " + std::to_string(*version.number) : "DevVersion";
}

support::Json versionToJson(const Version& version) {
  return support::JsonObject{
      {"version", version.number ? support::Json(*version.number) : support::Json("dev")}};
}

}  // namespace lumra::client
