# Connection: the "connection" routes (open, check, close) and the background schema load.
list(APPEND SOURCES ConnectionRoutes.cpp SchemaLoad.cpp)
