if(TARGET qv_objects AND TARGET qv_test_images)
  qv_add_benchmark(probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProbeBench.cpp
    LIBS qv_bench_support qv_objects qv_test_images qv::dcmdata qv::oflog Qt6::Core)
endif()
