# Process: list(APPEND SOURCES ...), list(APPEND LIBS ...)
