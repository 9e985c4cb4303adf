# Lexing: the lex command-line mode and the lexSql route.
list(APPEND SOURCES LexMode.cpp LexRoutes.cpp)
