# Events: log levels, event kinds and log records.
list(APPEND TEST_SOURCES LogEventTest.cpp)
