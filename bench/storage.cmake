if(TARGET qv_network AND TARGET qv_test_peers AND TARGET qv_database AND TARGET qv_import)
  qv_add_benchmark(storage SOURCES ${CMAKE_CURRENT_LIST_DIR}/StorageBench.cpp
    LIBS qv_bench_support qv_network qv_database qv_import qv_model qv_settings qv_foundation qv_test_peers qv::dcmnet qv::dcmdata qv::oflog Qt6::Core)
endif()
