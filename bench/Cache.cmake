# Cache: add_executable(bench_... ) linking benchmark::benchmark
