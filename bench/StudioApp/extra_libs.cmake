# The frame-rate benchmark runs the program built beside it.
if(YQ_PROGRAM)
  add_dependencies(bench_StudioApp ${YQ_PROGRAM})
  target_compile_definitions(bench_StudioApp PRIVATE YQ_BENCH_PROGRAM="$<TARGET_FILE:${YQ_PROGRAM}>")
  # The halves the program has: a standalone server needs the server, a standalone
  # client both (it starts its own local server).
  if(YQ_SERVER)
    target_compile_definitions(bench_StudioApp PRIVATE YQ_BENCH_PROGRAM_HAS_SERVER)
    if(YQ_CLIENT)
      target_compile_definitions(bench_StudioApp PRIVATE YQ_BENCH_PROGRAM_HAS_CLIENT)
    endif()
  endif()
endif()
# Program runs are kept off the default ports by the program tests' own helpers.
if(YQ_PROGRAM)
  target_sources(bench_StudioApp PRIVATE ${CMAKE_SOURCE_DIR}/tests/Studio/App/TestSupport.cpp)
  yq_test_program_sources(${CMAKE_SOURCE_DIR}/tests/Studio/App/TestSupport.cpp)
endif()
# The hostile-script frames run the program test's table of scripts.
target_include_directories(bench_StudioApp PRIVATE ${CMAKE_SOURCE_DIR}/tests/Studio/App)
# The shipped system scripts (the script benchmarks' Lua set-up needs its error handler).
target_compile_definitions(bench_StudioApp PRIVATE YQ_BENCH_DATA_DIR="${CMAKE_SOURCE_DIR}/Data")
# The staged data folder (the sample world's voxel file is written there by the build).
target_compile_definitions(bench_StudioApp PRIVATE YQ_BENCH_STAGED_DATA_DIR="${YQ_DATA_OUT}")
if(TARGET yq_sampleworld_data)
  add_dependencies(bench_StudioApp yq_sampleworld_data)
endif()
