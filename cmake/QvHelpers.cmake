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

# A folder with code has a floor (QV_FLOORS), so that its includes are checked.
function(qv_require_floor folder)
  get_property(has_floor GLOBAL PROPERTY QV_FLOOR_OF_${folder} SET)
  if(NOT has_floor)
    message(FATAL_ERROR "Folder ${folder} has no floor: add it to QV_FLOORS in the top CMakeLists.txt")
  endif()
endfunction()

# Adds a code folder when it has a CMakeLists.txt and QV_ONLY allows it.
# NO_FLOOR marks a folder that only adds others (app/ adds its rooms).
function(qv_add_folder folder)
  cmake_parse_arguments(ARG "NO_FLOOR" "" "" ${ARGN})
  if(NOT ARG_NO_FLOOR)
    qv_require_floor(${folder})
  endif()
  qv_folder_enabled(${folder} enabled)
  if(enabled AND EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
    add_subdirectory(${folder})
  endif()
endfunction()

# qv_add_test_suite(<folder> [NAME <suffix>] [WIDGETS] SOURCES ... [LIBS ...] [SLOW <test> ...])
# One GoogleTest executable per code folder (test_<folder>, or
# test_<folder>_<suffix> for a second one), using the shared test main, with
# each test registered in CTest under the label <folder>. The suite of a
# headless folder gets a QGuiApplication and is checked to link no Qt Widgets;
# other suites, and those marked WIDGETS, get a QApplication. A test has 300 s;
# one named under SLOW (Suite.Test) waits on purpose for heavy work of the
# product, with budgets of its own past that, and has 600 s.
function(qv_add_test_suite folder)
  cmake_parse_arguments(ARG "WIDGETS" "NAME" "SOURCES;LIBS;SLOW" ${ARGN})
  string(REPLACE "/" "_" name ${folder})
  if(ARG_NAME)
    set(name ${name}_${ARG_NAME})
  endif()
  add_executable(test_${name} ${ARG_SOURCES})
  qv_folder_is_headless(${folder} headless)
  if(headless AND NOT ARG_WIDGETS)
    target_link_libraries(test_${name} PRIVATE qv_test_main ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY QV_HEADLESS_TARGETS test_${name})
  else()
    target_link_libraries(test_${name} PRIVATE qv_test_main_widgets ${ARG_LIBS})
  endif()
  # Each test once: the slow ones filtered out of the first discovery and into the second.
  list(JOIN ARG_SLOW ":" slow)
  set(rest "")
  if(ARG_SLOW)
    set(rest "-${slow}")
  endif()
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "${rest}"
    PROPERTIES LABELS ${folder} TIMEOUT 300)
  if(ARG_SLOW)
    gtest_discover_tests(test_${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${slow}"
      PROPERTIES LABELS ${folder} TIMEOUT 600)
  endif()
endfunction()

# --- Headless libraries ------------------------------------------------------
# A headless library (the cores below the window layer: foundation, settings,
# model, objects, the import, graphics, database, and the network, export and
# anonymize cores) must not bring Qt Widgets into whatever links it, directly
# or through another library. A folder declares its library headless right
# after add_library:
#
#   qv_headless_library(qv_settings)
#
# At the end of the configure step every declared library is checked and the
# configure fails naming the chain of links that reaches Qt6::Widgets. The test
# suite of a headless folder is checked the same way and runs without a
# QApplication.
set(QV_WIDGETS_TARGETS Qt6::Widgets Qt::Widgets)

function(qv_headless_library target)
  set_property(GLOBAL APPEND PROPERTY QV_HEADLESS_TARGETS ${target})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QV_HEADLESS_FOLDERS ${folder})
  get_property(scheduled GLOBAL PROPERTY QV_HEADLESS_CHECK_SCHEDULED)
  if(NOT scheduled)
    set_property(GLOBAL PROPERTY QV_HEADLESS_CHECK_SCHEDULED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qv_check_headless_targets)
  endif()
endfunction()

# Whether <folder> declared its library headless.
function(qv_folder_is_headless folder outvar)
  get_property(folders GLOBAL PROPERTY QV_HEADLESS_FOLDERS)
  if(folder IN_LIST folders)
    set(${outvar} TRUE PARENT_SCOPE)
  else()
    set(${outvar} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The chain of links from <target> to Qt Widgets ("a -> b -> Qt6::Widgets"),
# empty when there is none. Walks what a target links privately and what it
# passes on, through aliases and $<LINK_ONLY:...>.
function(qv_widgets_link_chain target outvar)
  set(queue ${target})
  set(seen ${target})
  set(chain_${target} ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST QV_WIDGETS_TARGETS)
      set(${outvar} "${chain_${current}}" PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(links ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS links interface)
      if(NOT item OR item MATCHES "-NOTFOUND$")
        continue()
      endif()
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" item "${item}")
      if(item MATCHES "^\\$<" OR NOT TARGET ${item})
        continue()
      endif()
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      if(item IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${item})
      set(chain_${item} "${chain_${current}} -> ${item}")
      list(APPEND queue ${item})
    endforeach()
  endwhile()
  set(${outvar} "" PARENT_SCOPE)
endfunction()

function(_qv_check_headless_targets)
  get_property(targets GLOBAL PROPERTY QV_HEADLESS_TARGETS)
  set(problems "")
  foreach(target IN LISTS targets)
    qv_widgets_link_chain(${target} chain)
    if(chain)
      string(APPEND problems "\n  ${target} is headless but links Qt Widgets: ${chain}")
    endif()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Headless libraries must not link Qt Widgets (see qv_headless_library in "
                        "cmake/QvHelpers.cmake):${problems}")
  endif()
endfunction()

# --- Modules opened on first use ----------------------------------------------
# qv_add_loadable_module(<target> <file name stem> SOURCES ... [LIBS ...])
# A library only some commands need is linked into a module of its own
# (<stem>.so in ${QV_MODULE_DIR}, installed into lib/quorvantis beside the
# program's bin) that foundation/LoadableModule.h opens the first time it is
# needed, instead of into the program. A module opened by code that other
# modules or the program also hold links shared libraries only: a static
# project library inside it would be a second copy with its own globals. The
# viewer module is the exception: it holds the program's static libraries,
# and main() hands it the start before using any of their globals. Only the
# module's entry is exported.
set(QV_MODULE_DIR ${CMAKE_BINARY_DIR}/lib/quorvantis)
function(qv_add_loadable_module target stem)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE qv_common ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${stem}
    LIBRARY_OUTPUT_DIRECTORY ${QV_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # The module exports its entry only: the code of the static libraries in it
  # binds to itself when the module is linked, instead of through about
  # 18,000 symbol lookups each time it is loaded.
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  install(TARGETS ${target} LIBRARY DESTINATION lib/quorvantis)
endfunction()

# --- Floors: every include points down --------------------------------------
# qv_check_include_floors(<floors>): <floors> lists the code folders by floor,
# lowest first, one string of space-separated folders per floor. A file
# belongs to the deepest listed folder that holds it. At the end of the
# configure step every include of every file of a listed folder is checked,
# however it is spelled (quotes or angle brackets, with ./ or ../), and the
# configure fails naming each include of a folder that is not on a lower
# floor (a folder's own files are always allowed). Includes that name no
# listed folder (the system's, the libraries', generated headers of no
# folder) are not checked. Configure runs the check again only
# when it runs; CI configures from scratch.
function(qv_check_include_floors floors)
  set(index 0)
  set(folders "")
  foreach(floor IN LISTS floors)
    string(REPLACE " " ";" members "${floor}")
    foreach(folder IN LISTS members)
      if(DEFINED QV_FLOOR_OF_${folder})
        message(FATAL_ERROR "Folder ${folder} is on two floors")
      endif()
      set(QV_FLOOR_OF_${folder} ${index} PARENT_SCOPE)
      set(QV_FLOOR_OF_${folder} ${index})
      list(APPEND folders ${folder})
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  set_property(GLOBAL PROPERTY QV_FLOOR_FOLDERS "${folders}")
  foreach(folder IN LISTS folders)
    set_property(GLOBAL PROPERTY QV_FLOOR_OF_${folder} ${QV_FLOOR_OF_${folder}})
  endforeach()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qv_check_include_floors)
endfunction()

# The listed folder that owns <path> (a file or an include, relative to the
# source root): its deepest listed ancestor, or empty.
function(_qv_floor_folder path outvar)
  get_filename_component(dir "${path}" DIRECTORY)
  while(dir)
    get_property(known GLOBAL PROPERTY QV_FLOOR_OF_${dir} SET)
    if(known)
      set(${outvar} "${dir}" PARENT_SCOPE)
      return()
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  set(${outvar} "" PARENT_SCOPE)
endfunction()

# The file of the source tree that an include line of <source> names, as
# the compiler finds it (the source root is an include folder of every
# target), relative to the root; empty for one outside the tree. A quoted
# name is looked for beside <source> first, then from the root; a name in
# angle brackets from the root only, and only when the tree has that file,
# so a system header whose path happens to begin with a folder's name is
# not taken for the folder's. Either way "./" and "../" are resolved first.
function(_qv_resolve_include source line outvar)
  set(${outvar} "" PARENT_SCOPE)
  if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
    set(name "${CMAKE_MATCH_1}")
    get_filename_component(beside "${CMAKE_SOURCE_DIR}/${source}" DIRECTORY)
    cmake_path(ABSOLUTE_PATH name BASE_DIRECTORY "${beside}" NORMALIZE OUTPUT_VARIABLE found)
    if(NOT EXISTS "${found}")
      cmake_path(ABSOLUTE_PATH name BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE found)
    endif()
  elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
    set(name "${CMAKE_MATCH_1}")
    cmake_path(ABSOLUTE_PATH name BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE found)
    if(NOT EXISTS "${found}")
      return()
    endif()
  else()
    return()
  endif()
  cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${found}" NORMALIZE inside)
  if(NOT inside)
    return()
  endif()
  file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${found}")
  set(${outvar} "${relative}" PARENT_SCOPE)
endfunction()

function(_qv_check_include_floors)
  get_property(folders GLOBAL PROPERTY QV_FLOOR_FOLDERS)
  set(problems "")
  foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder})
      continue()
    endif()
    get_property(floor GLOBAL PROPERTY QV_FLOOR_OF_${folder})
    file(GLOB_RECURSE sources RELATIVE ${CMAKE_SOURCE_DIR}
      ${CMAKE_SOURCE_DIR}/${folder}/*.h ${CMAKE_SOURCE_DIR}/${folder}/*.hpp ${CMAKE_SOURCE_DIR}/${folder}/*.c
      ${CMAKE_SOURCE_DIR}/${folder}/*.cc ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.in)
    foreach(source IN LISTS sources)
      _qv_floor_folder(${source} owner)
      if(NOT owner STREQUAL folder)
        continue()
      endif()
      file(STRINGS ${CMAKE_SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
      foreach(line IN LISTS lines)
        _qv_resolve_include("${source}" "${line}" included)
        _qv_floor_folder("${included}" target)
        if(NOT target OR target STREQUAL folder)
          continue()
        endif()
        get_property(target_floor GLOBAL PROPERTY QV_FLOOR_OF_${target})
        if(NOT target_floor LESS floor)
          # Named as the line spells it: that is what the reader searches for.
          string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<][^\">]+[\">]).*$" "\\1" spelled "${line}")
          string(APPEND problems "\n  ${source} includes ${spelled}: ${target}/ is on floor ${target_floor}, "
                                 "not below ${folder}/ (floor ${floor})")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "A folder may include only folders of lower floors (QV_FLOORS in the top "
                        "CMakeLists.txt):${problems}")
  endif()
endfunction()
