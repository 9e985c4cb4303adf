# Json: the JSON value, its parser and writer.
list(APPEND SOURCES Json.cpp JsonNumber.cpp JsonParse.cpp JsonWrite.cpp)
