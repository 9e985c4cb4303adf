# PostgreSQL driver: value parsers, statement classification, libpq connection and schema queries.
list(APPEND SOURCES
  PgParse.cpp
  PgDateTimeParse.cpp
  PgClassify.cpp
  PgExecutionStrategy.cpp
  PgConnection.cpp
  PgDecode.cpp
  PgSchemaSql.cpp
  PostgresDriver.cpp
)
# libpq types appear in the driver headers.
list(APPEND PUBLIC_LIBS PostgreSQL::PostgreSQL)
