# Connection: the schema load with in-process fakes, the status check and failure texts, and the
# "connection" routes of the running executable against the PostgreSQL test server.
list(APPEND TEST_SOURCES SchemaLoadTest.cpp ConnectionStatusTest.cpp ConnectionRouteTest.cpp)
