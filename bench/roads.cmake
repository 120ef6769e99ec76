if(TARGET quorvantis AND TARGET qv_objects AND TARGET qv_test_images AND TARGET qv_data_dictionary AND TARGET qv_measured_run)
  qv_add_benchmark(roads SOURCES ${CMAKE_CURRENT_LIST_DIR}/RoadsBench.cpp
    LIBS qv_bench_support qv_measured_run qv_objects qv_model qv_settings qv_foundation qv_data_dictionary qv_test_images
         qv::dcmdata qv::oflog qv::ofstd Qt6::Core)
  add_dependencies(bench_roads quorvantis)
  target_compile_definitions(bench_roads PRIVATE QV_APP_EXECUTABLE="$<TARGET_FILE:quorvantis>")
endif()
