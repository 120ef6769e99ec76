# Code the benchmarks share (generated CT data, the one-core main, folders, timing and rounds).
add_library(qv_bench_support STATIC ${CMAKE_CURRENT_LIST_DIR}/BenchSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchSupport.h)
target_link_libraries(qv_bench_support PUBLIC qv_common benchmark::benchmark PRIVATE qv_foundation qv::dcmdata qv::oflog qv::opencv Qt6::Gui)
