# qv_folder_enabled(<folder> <outvar>): whether QV_ONLY lets this folder build.
function(qv_folder_enabled folder outvar)
  if(QV_ONLY STREQUAL "")
    set(${outvar} TRUE PARENT_SCOPE)
  elseif(folder IN_LIST QV_ONLY)
    set(${outvar} TRUE PARENT_SCOPE)
  else()
    set(${outvar} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Adds a code folder when it has a CMakeLists.txt and QV_ONLY allows it.
function(qv_add_folder folder)
  qv_folder_enabled(${folder} enabled)
  if(enabled AND EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
    add_subdirectory(${folder})
  endif()
endfunction()

# qv_add_test_suite(<folder> SOURCES ... [LIBS ...])
# One GoogleTest executable per code folder, using the shared test main, with
# each test registered in CTest under the label <folder>.
function(qv_add_test_suite folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  string(REPLACE "/" "_" name ${folder})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE qv_test_main ${ARG_LIBS})
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${folder} TIMEOUT 300)
endfunction()
