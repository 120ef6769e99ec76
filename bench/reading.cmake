if(TARGET qv_model)
  qv_add_benchmark(reading SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReadingBench.cpp
    LIBS qv_bench_support qv_model qv_test_images qv::dcmdata qv::oflog qv::ofstd Qt6::Core)
endif()
