if(TARGET qv_document)
  qv_add_benchmark(document SOURCES ${CMAKE_CURRENT_LIST_DIR}/DocumentBench.cpp
    LIBS qv_bench_support qv_document qv_import qv_foundation_ui qv_objects qv_model qv::dcmdata qv::oflog
         qv::ofstd Qt6::Core)
endif()
