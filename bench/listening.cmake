# A listening viewer receiving large files, against DCMTK's storescp, under an Xvfb of its own.
if(TARGET quorvantis AND TARGET qv_test_peers)
  qv_add_benchmark(listening SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListeningBench.cpp
    LIBS qv_bench_support qv_test_peers qv_test_images qv::dcmdata SQLite::SQLite3 Qt6::Core Qt6::Network)
  add_dependencies(bench_listening quorvantis)
  target_compile_definitions(bench_listening PRIVATE QV_APP_EXECUTABLE="$<TARGET_FILE:quorvantis>")
endif()
