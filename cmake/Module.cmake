# The module's layers as one static library; the shared module on top of it.
# Unit tests link the static layers against a fake of the utility library;
# integration tests load the real liborvanevc.so.
# The registry stand-in, on its own so that its tests and fuzz target build alone.
add_library(orvane_registry STATIC platform/RegFile.cpp platform/posix/Registry.cpp)
target_include_directories(orvane_registry
  PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/hostutil/include)
target_link_libraries(orvane_registry PRIVATE orvane_warnings)

add_library(orvane_core STATIC
  platform/Format.cpp
  platform/WinApp.cpp
  module/DriverModule.cpp
  module/DriverApp.cpp
  module/Exports.cpp
  module/HealthWatch.cpp
  module/HostLog.cpp
  module/SensorList.cpp
  sensors/HealthState.cpp
  sensors/Ipv4Address.cpp
  sensors/Sensor.cpp
  sensors/VehicleSensor.cpp
  link/VehicleIF.cpp
  frames/ByteBuffer.cpp
  frames/FrameDispatch.cpp
  frames/FrameQueue.cpp
  frames/NetworkFrame.cpp
  frames/RecordFormat.cpp)
target_include_directories(orvane_core
  PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/hostutil/include
  PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(orvane_core PUBLIC ORVANE_BUILDING_MODULE)
target_link_libraries(orvane_core PRIVATE orvane_warnings PUBLIC orvane_registry)

add_library(orvanevc SHARED module/App.cpp)
target_include_directories(orvanevc PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(orvanevc PRIVATE
  orvane_warnings
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,orvane_core>"
  hostutil Threads::Threads)
set_target_properties(orvanevc PROPERTIES
  OUTPUT_NAME orvanevc
  BUILD_RPATH "$ORIGIN"
  INSTALL_RPATH "$ORIGIN"
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/module/exports.map)
target_link_options(orvanevc PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/module/exports.map
  -Wl,--no-undefined)
