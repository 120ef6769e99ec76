if(TARGET qv_objects)
  qv_add_benchmark(objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/objects_render.cpp
    LIBS qv_objects qv_bench_support qv::dcmdata qv::dcmimgle Qt6::Core)
endif()
if(TARGET qv_objects AND TARGET qv_test_images)
  qv_add_benchmark(memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/MemoryBench.cpp
    LIBS qv_objects qv_model qv_test_images qv::dcmdata qv::dcmimgle qv::oflog Qt6::Core)
endif()
