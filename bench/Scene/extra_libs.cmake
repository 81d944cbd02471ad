# The Object class benchmarks bind it as the program does, on its type registration.
target_link_libraries(bench_Scene PRIVATE StudioApp)
