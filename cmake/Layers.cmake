# The program's floors as CMake targets, so that the build refuses an
# include that points up a floor. A floor's sources reach headers only
# through include roots made for it in the build tree
# (build/layers/<target>/), each holding a link to the floor's folder in
# src/ (or to some of its headers), and a target gets a root only from
# itself or from a target it links: an include of a floor that it does not
# link names a header that no root holds, and the compiler stops there.
# No target has src/ itself as an include root.

# chat_floor_headers(TARGET FOLDER [HEADERS name...]): gives TARGET, and
# whatever links it, the headers of src/FOLDER as "FOLDER/name.h"; with
# HEADERS only those.
function(chat_floor_headers target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "HEADERS")
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  if(arg_HEADERS)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header IN LISTS arg_HEADERS)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
