if(TARGET qv_network)
  qv_add_benchmark(received_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReceivedListBench.cpp
    LIBS qv_bench_support qv_network qv_settings qv_foundation Qt6::Core)
endif()
