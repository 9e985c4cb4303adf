# PostgreSQL driver: value parsers, statement classification, libpq connection and schema queries.
list(APPEND SOURCES
  PgParse.cpp
  PgDateTimeParse.cpp
  PgClassify.cpp
  PgExecutionStrategy.cpp
)
