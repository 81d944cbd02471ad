# The GL atom-batching benchmark draws with the shipped voxel materials: the program's
# type registration reads their assets from the shipped data folder.
target_link_libraries(bench_StudioKorvane PRIVATE StudioApp)
target_compile_definitions(bench_StudioKorvane PRIVATE YQ_BENCH_DATA_DIR="${CMAKE_SOURCE_DIR}/Data")
