# cmake -P script: lays out the served tree in OUT/html from the project's html/ and node_modules/.
# The project's own text files get the default server host and the page version put in for their
# placeholders.
# Arguments: SRC (html/), MODULES (node_modules/), OUT (the tree's top), HOST, PAGE_VERSION.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/library_files.cmake")

file(REMOVE_RECURSE "${OUT}/html")
file(GLOB_RECURSE own RELATIVE "${SRC}" "${SRC}/*")
foreach(rel IN LISTS own)
  get_filename_component(ext "${rel}" LAST_EXT)
  if(ext MATCHES "^\\.(html|js|css|ts)$")
    file(READ "${SRC}/${rel}" text)
    string(REPLACE "@ZOLK_SERVER_HOST@" "${HOST}" text "${text}")
    string(REPLACE "@ZOLK_PAGE_VERSION@" "${PAGE_VERSION}" text "${text}")
    file(WRITE "${OUT}/html/${rel}" "${text}")
  else()
    get_filename_component(dir "${OUT}/html/${rel}" DIRECTORY)
    file(COPY "${SRC}/${rel}" DESTINATION "${dir}")
  endif()
endforeach()

foreach(entry IN LISTS ZOLK_LIBRARY_FILES)
  string(REPLACE "|" ";" pair "${entry}")
  list(GET pair 0 dest)
  list(GET pair 1 source)
  if(NOT EXISTS "${MODULES}/${source}")
    message(FATAL_ERROR "missing ${MODULES}/${source}: run npm ci")
  endif()
  get_filename_component(dir "${OUT}/html/libs/${dest}" DIRECTORY)
  file(COPY "${MODULES}/${source}" DESTINATION "${dir}")
endforeach()
