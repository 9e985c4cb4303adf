# Json: the JSON value, its parser and writer, and the decoding helpers of record readers.
list(APPEND SOURCES Json.cpp JsonNumber.cpp JsonParse.cpp JsonWrite.cpp JsonDecode.cpp)
