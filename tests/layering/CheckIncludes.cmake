# Fails, naming each offending line, when a source of a layer includes a header that
# its layer may not use: one of a layer above its own, one of the utility library
# that frames/ has no business with, or any header by a path that climbs out of its
# folder ("../").
#
#   cmake -DROOT=<source tree> -P CheckIncludes.cmake
#
# The build enforces the same through the include paths it gives each layer; this
# reads the sources, so it also holds for a file that some build forgot to list.

# What a source under each folder may include: a whole folder ("frames") or one
# header ("hostutil/HostTypes.h", "Sensor.h"). A bare name that is a file beside
# the source is its own folder's.
set(boundary OrvaneFrame.h OrvaneRecord.h OrvaneVC.h hostutil/HostTypes.h hostutil/TimeTypes.h)
set(may_frames frames ${boundary})
set(may_platform platform hostutil ${boundary})
set(may_link link frames platform hostutil ${boundary})
set(may_sensors sensors Sensor.h ${may_link})
set(may_module module ${may_sensors})
set(layers frames platform link sensors module)

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "give -DROOT=<source tree>")
endif()

set(faults 0)
set(scanned 0)
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE sources RELATIVE ${ROOT}
    ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.c)
  foreach(source IN LISTS sources)
    math(EXPR scanned "${scanned} + 1")
    get_filename_component(here ${ROOT}/${source} DIRECTORY)
    file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      string(REGEX REPLACE "/.*" "" top "${header}")
      set(ok FALSE)
      if(header MATCHES "(^|/)\\.\\.(/|$)")
        set(ok FALSE)
      elseif(header IN_LIST may_${layer} OR (NOT header STREQUAL top AND top IN_LIST may_${layer}))
        set(ok TRUE)
      elseif(header STREQUAL top AND EXISTS ${here}/${header})
        set(ok TRUE)
      endif()
      if(NOT ok)
        message("${source} includes ${header}, which ${layer}/ may not use")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(scanned EQUAL 0)
  message(FATAL_ERROR "no sources under ${ROOT}")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the layering")
endif()
message("layering holds: ${scanned} files")
