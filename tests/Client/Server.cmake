# Server: list(APPEND TEST_SOURCES ...), list(APPEND TEST_LIBS ...)
list(APPEND TEST_SOURCES ApiResponseTest.cpp ApiRoutingTest.cpp ClientConnectionSlotTest.cpp HttpServerTest.cpp)
