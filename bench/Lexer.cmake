# Lexer: both dialect lexers splitting a few MB of SQL, beside libpg_query's scanner split.
add_executable(bench_lexer LexerBench.cpp)
target_include_directories(bench_lexer SYSTEM PRIVATE ${PG_QUERY_INCLUDE_DIR})
target_link_libraries(bench_lexer PRIVATE lumra::sql ${PG_QUERY_LIBRARY} benchmark::benchmark
                                          lumra::warnings)
