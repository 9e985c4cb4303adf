# Display: the shared display forms of diagnostic texts.
list(APPEND SOURCES Display.cpp)
