# Server: list(APPEND TEST_SOURCES ...), list(APPEND TEST_LIBS ...)
list(APPEND TEST_SOURCES
  ApiResponseTest.cpp
  ApiRoutingTest.cpp
  ClientConnectionSlotTest.cpp
  ClientLogTest.cpp
  HttpClientTest.cpp
  HttpServerTest.cpp
  ServerProcessTest.cpp
  VersionTest.cpp)
list(APPEND TEST_LIBS ZLIB::ZLIB)
# The version test runs the build step that fixes the version.
set_source_files_properties(VersionTest.cpp PROPERTIES
  COMPILE_DEFINITIONS "CMAKE_COMMAND_PATH=\"${CMAKE_COMMAND}\"")
