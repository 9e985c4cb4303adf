# The PostgreSQL test server's settings and unique object names.
list(APPEND SOURCES PostgresServer.cpp)
