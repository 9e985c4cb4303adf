# Server: list(APPEND SOURCES ...), list(APPEND PUBLIC_LIBS ...), list(APPEND PRIVATE_LIBS ...)
# The HTTP server, routing and response vocabulary, client state, client log, version, start-up.

# The build version and version line are fixed at every build (CIRCLE_BUILD_NUM is read from the
# build's environment); the never-created second output makes the step run each time, and the
# script rewrites the source only when its text changes.
set(LUMRA_BUILD_VERSION_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/BuildVersion.cpp")
add_custom_command(
  OUTPUT "${LUMRA_BUILD_VERSION_SOURCE}" "${CMAKE_CURRENT_BINARY_DIR}/build-version.always"
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${LUMRA_BUILD_VERSION_SOURCE}
          -P ${CMAKE_CURRENT_LIST_DIR}/GenerateBuildVersion.cmake
  COMMENT "Fixing the build version"
  VERBATIM)

list(APPEND SOURCES
  ApiEither.cpp
  ApiRequest.cpp
  ApiResponse.cpp
  ApiRouting.cpp
  Client.cpp
  ClientConnectionLock.cpp
  ClientLog.cpp
  HttpClient.cpp
  HttpServer.cpp
  ServerMode.cpp
  StaticFiles.cpp
  StatusRoutes.cpp
  Version.cpp
  "${LUMRA_BUILD_VERSION_SOURCE}")
