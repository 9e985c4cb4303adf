# Init: list(APPEND SOURCES ...), list(APPEND PUBLIC_LIBS ...), list(APPEND PRIVATE_LIBS ...)
list(APPEND SOURCES SshLibrary.cpp)
