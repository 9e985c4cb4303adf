# Display: the shared display forms of diagnostic texts.
list(APPEND TEST_SOURCES DisplayTest.cpp)
