if(TARGET qv_panes AND TARGET qv_document AND TARGET qv_data_dictionary)
  qv_add_benchmark(enhanced SOURCES ${CMAKE_CURRENT_LIST_DIR}/EnhancedOpenBench.cpp
    LIBS qv_bench_support qv_panes qv_document qv_import qv_objects qv_model qv_settings qv_foundation
         qv_data_dictionary qv::dcmdata qv::oflog qv::ofstd Qt6::Widgets)
endif()
