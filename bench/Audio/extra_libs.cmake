# The sounds are the audio tests' own.
target_compile_definitions(bench_Audio PRIVATE YQ_BENCH_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Audio")
