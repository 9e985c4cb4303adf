# PostgreSQL driver tests: pure parser tables, and end-to-end tests against the test server.
list(APPEND TEST_SOURCES
  PgParseTest.cpp
  PgClassifyTest.cpp
  PgDecodeTest.cpp
  PostgresDriverTest.cpp
)
