# The shipped data folder: the sample tessary, the system scripts and the stock shaders.
target_compile_definitions(bench_StudioServer PRIVATE YQ_BENCH_DATA_DIR="${CMAKE_SOURCE_DIR}/Data")
