# Core: shared text and time helpers.
list(APPEND SOURCES Utf8.cpp UtcTime.cpp)
list(APPEND PUBLIC_LIBS date::date)
