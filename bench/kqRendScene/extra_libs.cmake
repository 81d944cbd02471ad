# The node-record tables are measured against absl's flat hash map.
find_package(absl REQUIRED)
target_link_libraries(bench_kqRendScene PRIVATE absl::flat_hash_map)
# The volume-video benchmarks decode with bare zstd calls.
target_link_libraries(bench_kqRendScene PRIVATE PkgConfig::ZSTD)
