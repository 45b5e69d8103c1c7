# Runs CheckIncludes.cmake over the fixture tree upward/, whose every file breaks
# the layering, and checks that it fails and names exactly the includes that do.
#
#   cmake -DHERE=<this folder> -P CheckIncludesFails.cmake

cmake_minimum_required(VERSION 3.25)

set(expected
  "frames/Upward.cpp includes link/VehicleIF.h, which frames/ may not use"
  "frames/Upward.cpp includes hostutil/UDPSocket.h, which frames/ may not use"
  "link/Upward.h includes sensors/VehicleSensor.h, which link/ may not use"
  "link/Upward.h includes Sensor.h, which link/ may not use"
  "sensors/Upward.cpp includes ../module/HostLog.h, which sensors/ may not use")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${HERE}/upward -P ${HERE}/CheckIncludes.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks the layering:\n${out}")
endif()
string(REPLACE "\n" ";" lines "${out}")
list(FILTER lines INCLUDE REGEX " includes ")
list(SORT lines)
list(SORT expected)
if(NOT lines STREQUAL expected)
  string(REPLACE ";" "\n" got "${lines}")
  string(REPLACE ";" "\n" want "${expected}")
  message(FATAL_ERROR "reported:\n${got}\nexpected:\n${want}")
endif()
message("the check refuses each upward include of the fixture")
