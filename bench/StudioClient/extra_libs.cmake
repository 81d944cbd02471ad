# The benchmark plays the web service with the tests' local HTTP server.
target_include_directories(bench_StudioClient PRIVATE ${CMAKE_SOURCE_DIR}/tests)
