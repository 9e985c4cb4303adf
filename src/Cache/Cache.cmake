# Cache: list(APPEND SOURCES ...), list(APPEND PUBLIC_LIBS ...), list(APPEND PRIVATE_LIBS ...)
list(APPEND SOURCES
  BinaryRow.cpp
  CacheRowCodec.cpp
  CacheSql.cpp
  ResultCache.cpp
  ResultCacheError.cpp
  ResultSource.cpp
  ResultStore.cpp
  SideFile.cpp
  SqliteDb.cpp)
