# Writes the source that fixes buildVersion and versionLine, run at every build:
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P GenerateBuildVersion.cmake
# CIRCLE_BUILD_NUM (read from the build's environment) decides the build version; the version line
# takes the git revision, the build service (CI_SERVICE_NAME, or "local"), its build number
# (CIRCLE_BUILD_NUM, or 0) and the time of the build in UTC. The file is rewritten only when its
# text changes, so an unchanged build does not recompile it.
set(build_number_text "$ENV{CIRCLE_BUILD_NUM}")
if(DEFINED ENV{CIRCLE_BUILD_NUM})
  string(STRIP "${build_number_text}" build_number_text)
  if(NOT build_number_text MATCHES "^[-+]?[0-9]+$")
    message(FATAL_ERROR "cannot parse build number from environment variable CIRCLE_BUILD_NUM")
  endif()
  string(REGEX REPLACE "^\\+" "" build_number_text "${build_number_text}")
  set(build_version "Version::numbered(${build_number_text}LL)")
  set(line_number "${build_number_text}")
else()
  set(build_version "Version::dev()")
  set(line_number "0")
endif()

execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE git_result)
if(NOT git_result EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
  set(revision "0000000000000000000000000000000000000000")
endif()
if(DEFINED ENV{CI_SERVICE_NAME})
  set(service "$ENV{CI_SERVICE_NAME}")
else()
  set(service "local")
endif()
# Minute precision keeps rebuilds within the same minute from relinking everything.
string(TIMESTAMP build_time "%Y-%m-%d %H:%M:00.0" UTC)
set(line "production-deploy@${revision} (Built on ${service} (Build #${line_number}) at ${build_time} UTC)")
string(REPLACE "\\" "\\\\" line "${line}")
string(REPLACE "\"" "\\\"" line "${line}")

set(text "// Generated at build time by GenerateBuildVersion.cmake.
#include \"Client/Version.hpp\"

namespace lumra::client {

Version buildVersion() noexcept { return ${build_version}; }
std::string_view versionLine() noexcept { return \"${line}\"; }

}  // namespace lumra::client
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
