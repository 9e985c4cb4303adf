# Cache: list(APPEND TEST_SOURCES ...), list(APPEND TEST_LIBS ...)
list(APPEND TEST_SOURCES CacheSqlTest.cpp)
