# Cache: list(APPEND TEST_SOURCES ...), list(APPEND TEST_LIBS ...)
list(APPEND TEST_SOURCES CacheRowCodecTest.cpp CacheSqlTest.cpp ResultCacheTest.cpp
                         ResultStoreTest.cpp)
list(APPEND TEST_LIBS SQLite::SQLite3 fmt::fmt)
