# Types: tests of the database layer's shared types.
list(APPEND TEST_SOURCES CellValueTest.cpp ConnectExceptionTest.cpp ConnectionInfoTest.cpp
     QueryContextTest.cpp RowStreamTest.cpp SchemaPathTest.cpp SshForwardingTest.cpp)
