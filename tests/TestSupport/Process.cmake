# Process: list(APPEND SOURCES ...), list(APPEND LIBS ...)
list(APPEND SOURCES Process.cpp LoopbackHttp.cpp)
