if(TARGET qv_objects)
  qv_add_benchmark(tagedit SOURCES ${CMAKE_CURRENT_LIST_DIR}/TagEditBench.cpp
    LIBS qv_bench_support qv_objects qv_model qv::dcmdata qv::oflog qv::ofstd Qt6::Core)
endif()
