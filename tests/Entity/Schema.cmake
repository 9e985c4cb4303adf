# Schema: list(APPEND TEST_SOURCES ...), list(APPEND TEST_LIBS ...)
list(APPEND TEST_SOURCES StoredValueTest.cpp EntityDefinitionsTest.cpp ImageDataUrlTest.cpp
  LeafCascadeTest.cpp EntityKeysTest.cpp EntityMigrationTest.cpp EntityRecordsTest.cpp)
