# Cache: add_executable(bench_... ) linking benchmark::benchmark
add_executable(bench_cache CacheBench.cpp)
target_link_libraries(bench_cache PRIVATE lumra::cache SQLite::SQLite3 benchmark::benchmark
                                          lumra::warnings)
