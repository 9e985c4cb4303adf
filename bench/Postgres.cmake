# Postgres: the driver's row stream beside COPY TO STDOUT over plain libpq (needs a test server).
add_executable(bench_postgres PostgresBench.cpp)
target_link_libraries(bench_postgres PRIVATE lumra::sql PostgreSQL::PostgreSQL benchmark::benchmark
                                             lumra::warnings)
