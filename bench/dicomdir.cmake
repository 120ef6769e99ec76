if(TARGET qv_import AND TARGET qv_test_images)
  qv_add_benchmark(dicomdir SOURCES ${CMAKE_CURRENT_LIST_DIR}/DicomDirBench.cpp
    LIBS qv_bench_support qv_import qv_objects qv_model qv_test_images qv::dcmdata qv::oflog qv::ofstd Qt6::Core)
endif()
