# The program's type registration, which the benchmarks run once, and the shipped
# data the post chain's materials come from.
target_link_libraries(bench_StudioRender PRIVATE StudioApp)
target_compile_definitions(bench_StudioRender PRIVATE YQ_BENCH_DATA_DIR="${CMAKE_SOURCE_DIR}/Data")
# The VR frame benchmark drives the OpenXR back end through the tests' scripted runtime.
target_sources(bench_StudioRender PRIVATE ${CMAKE_SOURCE_DIR}/tests/Studio/Render/FakeXrRuntime.cpp)
target_include_directories(bench_StudioRender PRIVATE ${CMAKE_SOURCE_DIR}/tests/Studio/Render ${CMAKE_SOURCE_DIR}/tests)
# And through the system's loader with the test runtime library (when it is built).
if(TARGET yq_xr_test_runtime)
  add_dependencies(bench_StudioRender yq_xr_test_runtime)
  target_compile_definitions(bench_StudioRender PRIVATE
    YQ_XR_TEST_RUNTIME_JSON="${CMAKE_BINARY_DIR}/xr/yq_xr_test_runtime.json"
    YQ_XR_TEST_RUNTIME="$<TARGET_FILE:yq_xr_test_runtime>")
endif()
