# The window benchmarks draw on the GL back end with the program's type registration,
# the shipped UI data and the GL frame rig of the tests.
target_link_libraries(bench_MUI PRIVATE StudioApp)
target_include_directories(bench_MUI PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(bench_MUI PRIVATE YQ_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/Data")
add_dependencies(bench_MUI yq_data)
