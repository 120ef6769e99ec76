if(TARGET quorvantis)
  add_executable(bench_bare_anonymize ${CMAKE_CURRENT_LIST_DIR}/BareAnonymize.cpp)
  target_link_libraries(bench_bare_anonymize PRIVATE qv_common qv::dcmdata)
  add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/StartupBench.cpp)
  target_link_libraries(bench_startup PRIVATE qv_common qv_bench_support qv_settings Qt6::Core)
  add_dependencies(bench_startup quorvantis bench_bare_anonymize)
  target_compile_definitions(bench_startup PRIVATE QV_APP_EXECUTABLE="$<TARGET_FILE:quorvantis>"
    QV_BARE_ANONYMIZE="$<TARGET_FILE:bench_bare_anonymize>")
endif()
