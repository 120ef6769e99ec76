# The symbolic names of the resource ids come from the resource files alone:
# qv_resource_idgen reads every JSON file of resources/ and writes one header,
# resources/ResourceIds.h in the build's generated folder. A target whose code
# uses the names links qv_resource_ids. A name in code without a resource, a
# name for two numbers or an id defined twice fails the build.
file(GLOB_RECURSE QV_RESOURCE_JSON CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/resources/strings/*.json ${CMAKE_SOURCE_DIR}/resources/dialogs/*.json
  ${CMAKE_SOURCE_DIR}/resources/menus/*.json ${CMAKE_SOURCE_DIR}/resources/toolbars/*.json
  ${CMAKE_SOURCE_DIR}/resources/accelerators/*.json)
list(SORT QV_RESOURCE_JSON)
# ids/ names numbers the code hands out itself (ranges of node, preset and
# user toolbar commands, status bar panes, controls made in code). Only the
# generator reads them; the program carries nothing of them at run time.
file(GLOB_RECURSE QV_RESOURCE_ID_JSON CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/ids/*.json)
list(SORT QV_RESOURCE_ID_JSON)
file(GLOB_RECURSE QV_RESOURCE_IMAGES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/resources/images/*.png ${CMAKE_SOURCE_DIR}/resources/images/*.svg
  ${CMAKE_SOURCE_DIR}/resources/images/*.bmp)

add_executable(qv_resource_idgen ${CMAKE_SOURCE_DIR}/resources/tools/ResourceIds.cpp)
target_link_libraries(qv_resource_idgen PRIVATE nlohmann_json::nlohmann_json)
# A plain generator: nothing in it needs moc, and every source waits for it.
set_target_properties(qv_resource_idgen PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)

set(QV_RESOURCE_IDS_HEADER ${CMAKE_BINARY_DIR}/generated/resources/ResourceIds.h)
add_custom_command(
  OUTPUT ${QV_RESOURCE_IDS_HEADER}
  COMMAND qv_resource_idgen ${QV_RESOURCE_IDS_HEADER} ${CMAKE_SOURCE_DIR}/resources ${QV_RESOURCE_JSON}
          ${QV_RESOURCE_ID_JSON}
  DEPENDS qv_resource_idgen ${QV_RESOURCE_JSON} ${QV_RESOURCE_ID_JSON} ${QV_RESOURCE_IMAGES}
  COMMENT "Resource ids from the resource files"
  VERBATIM)
add_custom_target(qv_resource_ids_header DEPENDS ${QV_RESOURCE_IDS_HEADER})

add_library(qv_resource_ids INTERFACE)
add_dependencies(qv_resource_ids qv_resource_ids_header)
target_link_libraries(qv_resource_ids INTERFACE qv_common)
