# Connection: the schema load with in-process fakes, and the "connection" routes of the running
# executable against the PostgreSQL test server.
list(APPEND TEST_SOURCES SchemaLoadTest.cpp)
