if(TARGET qv_database)
  qv_add_benchmark(database SOURCES ${CMAKE_CURRENT_LIST_DIR}/DatabaseBench.cpp
    LIBS qv_database qv::dcmdata qv::oflog qv::ofstd Qt6::Core)
endif()
