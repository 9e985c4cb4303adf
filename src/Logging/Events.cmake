# Events: log levels, event kinds and log records.
list(APPEND SOURCES LogLevel.cpp LogEvent.cpp)
