# Platform: list(APPEND SOURCES ...), list(APPEND PUBLIC_LIBS ...), list(APPEND PRIVATE_LIBS ...)
list(APPEND SOURCES Platform.cpp)
