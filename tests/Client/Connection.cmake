# Connection: list(APPEND TEST_SOURCES ...), list(APPEND TEST_LIBS ...)
