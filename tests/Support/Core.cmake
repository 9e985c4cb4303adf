# Core: shared text and time helpers.
list(APPEND TEST_SOURCES UtcTimeTest.cpp Utf8Test.cpp)
