if(TARGET qv_database)
  qv_add_benchmark(database SOURCES ${CMAKE_CURRENT_LIST_DIR}/DatabaseBench.cpp
    LIBS qv_database qv::dcmdata qv::oflog qv::ofstd Qt6::Core)
endif()
if(TARGET qv_database_ui)
  qv_add_benchmark(database_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/DatabaseViewBench.cpp
    LIBS qv_database_ui qv_database qv_settings qv_resources SQLite::SQLite3 Qt6::Widgets)
endif()
if(TARGET qv_database)
  qv_add_benchmark(status_import SOURCES ${CMAKE_CURRENT_LIST_DIR}/StatusImportBench.cpp
    LIBS qv_database SQLite::SQLite3 Qt6::Core)
endif()
