# The served tree: staged from html/ and node_modules/, then built into the library zolk_embedded_tree.
include("${CMAKE_CURRENT_LIST_DIR}/library_files.cmake")

set(ZOLK_TREE_DIR "${CMAKE_BINARY_DIR}/tree" CACHE INTERNAL "Top of the staged tree (holds html/)")
set(ZOLK_NODE_MODULES "${CMAKE_SOURCE_DIR}/node_modules")

file(GLOB_RECURSE zolk_own_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/html/*")
set(zolk_library_sources "")
foreach(entry IN LISTS ZOLK_LIBRARY_FILES)
  string(REPLACE "|" ";" pair "${entry}")
  list(GET pair 1 source)
  list(APPEND zolk_library_sources "${ZOLK_NODE_MODULES}/${source}")
endforeach()

set(zolk_stamp "${CMAKE_BINARY_DIR}/tree.stamp")
add_custom_command(
  OUTPUT "${zolk_stamp}"
  COMMAND "${CMAKE_COMMAND}" -DSRC=${CMAKE_SOURCE_DIR}/html -DMODULES=${ZOLK_NODE_MODULES}
          -DOUT=${ZOLK_TREE_DIR} -DHOST=${ZOLK_SERVER_HOST}
          -DPAGE_VERSION=${ZOLK_PAGE_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/stage_tree.cmake
  COMMAND "${CMAKE_COMMAND}" -E touch "${zolk_stamp}"
  DEPENDS ${zolk_own_files} ${zolk_library_sources}
          "${CMAKE_SOURCE_DIR}/cmake/stage_tree.cmake" "${CMAKE_SOURCE_DIR}/cmake/library_files.cmake"
  COMMENT "Staging the served tree (default server host ${ZOLK_SERVER_HOST}, page version ${ZOLK_PAGE_VERSION})"
  VERBATIM)
add_custom_target(zolk_tree DEPENDS "${zolk_stamp}")

set(zolk_asm "${CMAKE_BINARY_DIR}/generated/embedded_tree.S")
set(zolk_table "${CMAKE_BINARY_DIR}/generated/embedded_files.cpp")
add_custom_command(
  OUTPUT "${zolk_asm}" "${zolk_table}"
  COMMAND "${CMAKE_COMMAND}" -DTREE=${ZOLK_TREE_DIR} -DASM=${zolk_asm} -DTABLE=${zolk_table}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_tree.cmake
  DEPENDS "${zolk_stamp}" "${CMAKE_SOURCE_DIR}/cmake/embed_tree.cmake"
  COMMENT "Embedding the served tree"
  VERBATIM)
# The assembler does not track .incbin inputs; the stamp stands for all of them.
set_source_files_properties("${zolk_asm}" PROPERTIES OBJECT_DEPENDS "${zolk_stamp}")

add_library(zolk_embedded_tree STATIC "${zolk_asm}" "${zolk_table}")
target_include_directories(zolk_embedded_tree PUBLIC "${CMAKE_SOURCE_DIR}/server")
