# The program's type registration, which the benchmarks run once, and the shipped
# data the post chain's materials come from.
target_link_libraries(bench_StudioRender PRIVATE StudioApp)
target_compile_definitions(bench_StudioRender PRIVATE YQ_BENCH_DATA_DIR="${CMAKE_SOURCE_DIR}/Data")
