# Lexing: the lex command-line mode (in process and through pipes) and the lexSql route.
list(APPEND TEST_SOURCES LexModeTest.cpp LexPipeTest.cpp LexRoutesTest.cpp)
