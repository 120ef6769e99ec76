if(TARGET qv_graphics)
  qv_add_benchmark(graphics SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphicsBench.cpp LIBS qv_graphics qv_bench_support qv::opencv Qt6::Gui)
  qv_add_benchmark(graphics_objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphicsObjectBench.cpp
    LIBS qv_graphics qv_bench_support qv::dcmdata qv::opencv Qt6::Gui)
endif()
