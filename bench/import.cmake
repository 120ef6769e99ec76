if(TARGET qv_import)
  qv_add_benchmark(import SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImportBench.cpp
    LIBS qv_bench_support qv_import qv_objects qv_model qv::dcmdata qv::oflog qv::ofstd Qt6::Core)
endif()
