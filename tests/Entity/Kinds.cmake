# Kinds: the database kinds and the small enumerations of the data model.
list(APPEND TEST_SOURCES DbTypeTest.cpp EnumTextTest.cpp S3PathTest.cpp AppVersionTest.cpp
  BaseConnectionInfoTest.cpp)
