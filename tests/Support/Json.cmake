# Json: the JSON value, its parser and writer, and the decoding helpers of record readers.
list(APPEND TEST_SOURCES JsonTest.cpp JsonDecodeTest.cpp)
