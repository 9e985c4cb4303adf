# Core: shared text helpers.
list(APPEND SOURCES Utf8.cpp)
