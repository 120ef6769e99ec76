if(TARGET qv_document_ui)
  qv_add_benchmark(imageview SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageViewBench.cpp
    LIBS qv_bench_support qv_document_ui qv_document qv_tools qv_graphics qv_import qv_foundation_ui qv_objects
         qv_model qv_settings qv::dcmdata qv::oflog qv::ofstd Qt6::Widgets)
endif()
