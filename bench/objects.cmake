if(TARGET qv_objects)
  qv_add_benchmark(objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/objects_render.cpp
    LIBS qv_objects qv_bench_support qv::dcmdata qv::dcmimgle Qt6::Core)
endif()
