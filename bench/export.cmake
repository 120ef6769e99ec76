if(TARGET qv_export)
  qv_add_benchmark(export_video SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportVideoBench.cpp
    LIBS qv_bench_support qv_export qv_import qv_objects qv_graphics qv_settings qv::dcmdata qv::oflog
         qv::ofstd Qt6::Gui)
endif()
