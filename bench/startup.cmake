if(TARGET quorvantis)
  add_executable(bench_bare_anonymize ${CMAKE_CURRENT_LIST_DIR}/BareAnonymize.cpp)
  target_link_libraries(bench_bare_anonymize PRIVATE qv_common qv::dcmdata)
  add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/StartupBench.cpp)
  target_link_libraries(bench_startup PRIVATE qv_common qv_bench_support qv_settings Qt6::Core)
  add_dependencies(bench_startup quorvantis bench_bare_anonymize)
  target_compile_definitions(bench_startup PRIVATE QV_APP_EXECUTABLE="$<TARGET_FILE:quorvantis>"
    QV_BARE_ANONYMIZE="$<TARGET_FILE:bench_bare_anonymize>")
endif()

# The launcher benchmark: interactive starts under an Xvfb of its own.
find_package(X11)
if(TARGET quorvantis AND X11_FOUND AND X11_XShm_FOUND AND X11_Xdamage_FOUND AND X11_Xfixes_FOUND)
  add_executable(bench_floor_viewer ${CMAKE_CURRENT_LIST_DIR}/FloorViewer.cpp)
  target_link_libraries(bench_floor_viewer PRIVATE qv_common qv_platform qv::dcmimgle qv::dcmdata Qt6::Widgets
    Threads::Threads)
  add_executable(bench_bare_header_loop ${CMAKE_CURRENT_LIST_DIR}/BareHeaderLoop.cpp)
  target_link_libraries(bench_bare_header_loop PRIVATE qv_common qv::dcmdata qv::oflog Threads::Threads)
  add_executable(bench_launch ${CMAKE_CURRENT_LIST_DIR}/LaunchBench.cpp)
  target_link_libraries(bench_launch PRIVATE qv_common qv_bench_support Qt6::Core X11::X11 X11::Xext
    X11::Xdamage X11::Xfixes)
  add_dependencies(bench_launch quorvantis bench_floor_viewer bench_bare_header_loop)
  target_compile_definitions(bench_launch PRIVATE QV_APP_EXECUTABLE="$<TARGET_FILE:quorvantis>"
    QV_FLOOR_VIEWER="$<TARGET_FILE:bench_floor_viewer>"
    QV_BARE_HEADER_LOOP="$<TARGET_FILE:bench_bare_header_loop>")
endif()
