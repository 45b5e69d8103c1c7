# Fails, naming each, when a source or header directly in frames/, link/, sensors/
# or module/ is not listed in the build (cmake/Module.cmake): such a header is
# neither public nor private to its layer, only reachable from its own folder.
#
#   cmake -DROOT=<source tree> -DLISTED=<build>/layers/listed.txt -P CheckListed.cmake
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${LISTED} listed)
set(missing 0)
foreach(layer frames link sensors module)
  file(GLOB files RELATIVE ${ROOT} ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
  foreach(file IN LISTS files)
    if(NOT file IN_LIST listed)
      message("${file} is in no library of cmake/Module.cmake")
      math(EXPR missing "${missing} + 1")
    endif()
  endforeach()
endforeach()
if(missing GREATER 0)
  message(FATAL_ERROR "${missing} file(s) of a layer not listed")
endif()
message("every file of the layers is listed")
