if(TARGET qv_objects)
  qv_add_benchmark(mpr SOURCES ${CMAKE_CURRENT_LIST_DIR}/MPRBench.cpp
    LIBS qv_bench_support qv_objects qv_model qv_foundation qv::dcmdata qv::dcmimgle qv::oflog qv::opencv Qt6::Core)
endif()
