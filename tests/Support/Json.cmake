# Json: the JSON value, its parser and writer.
list(APPEND TEST_SOURCES JsonTest.cpp)
