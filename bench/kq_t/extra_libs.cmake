target_link_libraries(bench_kq_t PRIVATE ZLIB::ZLIB)
