# The shipped data folder: the system scripts every program state runs its callbacks through.
target_compile_definitions(bench_Core PRIVATE YQ_BENCH_DATA_DIR="${CMAKE_SOURCE_DIR}/Data")
