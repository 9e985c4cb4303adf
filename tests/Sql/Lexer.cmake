# Lexer: the token model, the lexing front end and both dialect lexers, including a comparison
# with PostgreSQL's own scanner through libpg_query.
list(APPEND TEST_SOURCES LexMatchTest.cpp TokenTest.cpp LexerStepTest.cpp LexSqlTest.cpp
     PostgresLexerTest.cpp MySqlLexerTest.cpp LexPropertyTest.cpp PgQuerySplitTest.cpp
     ClientQueryLexErrorEventTest.cpp LexConsoleTest.cpp)
list(APPEND TEST_LIBS ${PG_QUERY_LIBRARY})
include_directories(SYSTEM ${PG_QUERY_INCLUDE_DIR})
