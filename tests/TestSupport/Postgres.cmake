# Postgres: list(APPEND SOURCES ...), list(APPEND LIBS ...)
