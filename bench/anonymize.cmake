if(TARGET qv_anonymize)
  qv_add_benchmark(anonymize SOURCES ${CMAKE_CURRENT_LIST_DIR}/AnonymizeBench.cpp
    LIBS qv_bench_support qv_anonymize qv_export qv_foundation qv_settings qv::dcmdata qv::oflog qv::ofstd Qt6::Core)
endif()
