# The benchmark plays the web service with the tests' local HTTP server.
target_include_directories(bench_StudioClient PRIVATE ${CMAKE_SOURCE_DIR}/tests)
# The client benchmarks run the shipped system scripts.
target_compile_definitions(bench_StudioClient PRIVATE YQ_BENCH_DATA_DIR="${CMAKE_SOURCE_DIR}/Data")
