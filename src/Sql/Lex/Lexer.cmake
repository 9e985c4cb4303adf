# Lexer: the token model, the lexing front end and the PostgreSQL and MySQL dialect lexers.
list(APPEND SOURCES LexMatch.cpp Token.cpp LexerStep.cpp LexResult.cpp Lexer.cpp
     PostgresLexer.cpp MySqlLexer.cpp ClientQueryLexErrorEvent.cpp LexConsole.cpp)
