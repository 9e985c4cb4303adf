# Writes the source that fixes buildVersion and versionLine:
#   cmake -DSOURCE_DIR=... -DOUTPUT=... [-DDEPFILE=...] -P GenerateBuildVersion.cmake
# CIRCLE_BUILD_NUM (read from the build's environment) decides the build version; the version line
# takes the git revision, the build service (CI_SERVICE_NAME, or "local"), its build number
# (CIRCLE_BUILD_NUM, or 0) and the time of the build in UTC. The file is rewritten only when its
# text changes, so a step that finds nothing new does not recompile it.
#
# DEPFILE, when given, receives the files the program is made from (everything below src/, app/
# and cmake/, the top CMakeLists.txt) as a make-style dependency list of OUTPUT: the build runs the
# step again only when one of them changes. So a commit that changes no source builds nothing,
# and the revision stays that of the last build that had something to build, whose sources are
# the same.
set(build_number_text "$ENV{CIRCLE_BUILD_NUM}")
if(DEFINED ENV{CIRCLE_BUILD_NUM})
  string(STRIP "${build_number_text}" build_number_text)
  if(NOT build_number_text MATCHES "^([-+]?)([0-9]+)$")
    message(FATAL_ERROR "cannot parse build number from environment variable CIRCLE_BUILD_NUM")
  endif()
  set(sign "${CMAKE_MATCH_1}")
  # Leading zeros go: a C++ literal starting with 0 would be read as octal.
  string(REGEX REPLACE "^0+" "" digits "${CMAKE_MATCH_2}")
  if(digits STREQUAL "")
    set(digits "0")
    set(sign "")
  endif()
  # Beyond 64 bits the number could not be embedded; refuse it like any other bad value.
  string(LENGTH "${digits}" digit_count)
  if(sign STREQUAL "-")
    set(limit "9223372036854775808")
  else()
    set(limit "9223372036854775807")
  endif()
  if(digit_count GREATER 19 OR (digit_count EQUAL 19 AND digits STRGREATER limit))
    message(FATAL_ERROR "cannot parse build number from environment variable CIRCLE_BUILD_NUM")
  endif()
  if(sign STREQUAL "-")
    set(build_number_text "-${digits}")
    # The literal of the lowest value does not fit before its minus sign applies.
    set(build_version "Version::numbered(-${digits}LL)")
    if(digits STREQUAL limit)
      set(build_version "Version::numbered(-9223372036854775807LL - 1)")
    endif()
  else()
    set(build_number_text "${digits}")
    set(build_version "Version::numbered(${digits}LL)")
  endif()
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

if(DEFINED DEPFILE)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false "${SOURCE_DIR}/src/*" "${SOURCE_DIR}/app/*"
       "${SOURCE_DIR}/cmake/*")
  list(APPEND sources "${SOURCE_DIR}/CMakeLists.txt")
  set(escaped_output "${OUTPUT}")
  string(REPLACE " " "\\ " escaped_output "${escaped_output}")
  set(rules "${escaped_output}:")
  foreach(source IN LISTS sources)
    string(REPLACE " " "\\ " source "${source}")
    string(APPEND rules " \\\n  ${source}")
  endforeach()
  file(WRITE "${DEPFILE}" "${rules}\n")
endif()
