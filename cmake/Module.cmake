# The module's layers, one static library each, linked one way:
#
#   orvane_module -> orvane_sensors -> orvane_link -> orvane_frames -> orvane_boundary
#                                           \-> orvane_platform -> orvane_registry
#
# and the shared module on top of them. A layer compiles against its own headers
# and the public headers of the layers below it, and nothing else of ours: each
# layer's headers are linked into a folder of the build tree of its own, public and
# private apart, and that folder (never the source root) is on the include path.
# So a source that includes a header of a layer above its own, or a private header
# of another layer, does not build. The layering test checks the same from the
# sources, and shows that such an include fails to compile.
#
# Unit tests link orvane_core (every layer) against a fake of the utility library;
# integration tests load the real liborvanevc.so (orvanevc.dll on Windows).

set(ORVANE_LAYER_STAGE ${CMAKE_BINARY_DIR}/layers)

# Links each file <src_dir>/<file> to <dest_dir>/<file>.
function(orvane_stage_files src_dir dest_dir)
  foreach(file IN LISTS ARGN)
    set(link ${dest_dir}/${file})
    get_filename_component(dir ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${src_dir}/${file} ${link} SYMBOLIC COPY_ON_ERROR)
  endforeach()
endfunction()

# The boundary types every layer may use: the public frame and export headers, and
# the utility library's plain types (no clock, socket or lock).
set(boundary ${ORVANE_LAYER_STAGE}/public/boundary)
file(REMOVE_RECURSE ${boundary})
orvane_stage_files(${CMAKE_SOURCE_DIR}/include ${boundary} OrvaneFrame.h OrvaneRecord.h OrvaneVC.h)
orvane_stage_files(${CMAKE_SOURCE_DIR}/hostutil/include ${boundary}
  hostutil/HostTypes.h hostutil/TimeTypes.h)
add_library(orvane_boundary INTERFACE)
target_include_directories(orvane_boundary INTERFACE ${boundary})

# orvane_layer(<folder> TARGET <name> SOURCES ... PUBLIC_HEADERS ... [PRIVATE_HEADERS ...]
#              [EXPORTED_HEADERS <headers of include/>] [DEPENDS <libraries below>])
# Headers of <folder> are included as "<folder>/<header>", exported ones by name.
function(orvane_layer folder)
  cmake_parse_arguments(L "" "TARGET"
    "SOURCES;PUBLIC_HEADERS;PRIVATE_HEADERS;EXPORTED_HEADERS;DEPENDS" ${ARGN})
  set(public ${ORVANE_LAYER_STAGE}/public/${folder})
  set(private ${ORVANE_LAYER_STAGE}/private/${folder})
  file(REMOVE_RECURSE ${public} ${private})
  file(MAKE_DIRECTORY ${public}/${folder} ${private}/${folder})
  orvane_stage_files(${CMAKE_SOURCE_DIR}/${folder} ${public}/${folder} ${L_PUBLIC_HEADERS})
  orvane_stage_files(${CMAKE_SOURCE_DIR}/${folder} ${private}/${folder} ${L_PRIVATE_HEADERS})
  orvane_stage_files(${CMAKE_SOURCE_DIR}/include ${public} ${L_EXPORTED_HEADERS})
  set(listed ${L_SOURCES} ${L_PUBLIC_HEADERS} ${L_PRIVATE_HEADERS})
  list(TRANSFORM listed PREPEND ${folder}/)
  set_property(GLOBAL APPEND PROPERTY ORVANE_LAYER_FILES ${listed})
  list(TRANSFORM L_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/${folder}/)
  add_library(${L_TARGET} STATIC ${L_SOURCES})
  target_include_directories(${L_TARGET} PUBLIC ${public} PRIVATE ${private})
  target_link_libraries(${L_TARGET} PUBLIC ${L_DEPENDS} orvane_boundary PRIVATE orvane_warnings)
  set_property(GLOBAL APPEND PROPERTY ORVANE_LAYERS ${L_TARGET})
endfunction()

# platform: the framework stand-ins, formatting, the error type, and the utility
# library's classes as the module sees them. The registry stand-in is a library of
# its own, so that its tests, the tools and its fuzz target build it alone.
# What differs by platform sits in platform/posix/ or platform/win/. On Windows the
# registry is the system's own, and the file stand-in is not built.
if(WIN32)
  set(ORVANE_PLATFORM_DIR win)
else()
  set(ORVANE_PLATFORM_DIR posix)
endif()
orvane_layer(platform TARGET orvane_platform
  SOURCES Format.cpp WinApp.cpp ${ORVANE_PLATFORM_DIR}/System.cpp
  PUBLIC_HEADERS Afx.h Error.h Format.h ModuleHold.h Registry.h UtilityLibrary.h WinApp.h
  PRIVATE_HEADERS RegFile.h)
if(WIN32)
  target_link_libraries(orvane_platform PUBLIC ws2_32)
  add_library(orvane_registry INTERFACE)
  target_include_directories(orvane_registry
    INTERFACE ${ORVANE_LAYER_STAGE}/public/platform ${CMAKE_SOURCE_DIR}/hostutil/include)
  target_link_libraries(orvane_registry INTERFACE advapi32)
else()
  add_library(orvane_registry STATIC platform/RegFile.cpp platform/posix/Registry.cpp)
  # Its own folder's headers come from the stage too, never the source root, so an
  # include of a layer above does not build here either.
  target_include_directories(orvane_registry
    PUBLIC ${ORVANE_LAYER_STAGE}/public/platform ${CMAKE_SOURCE_DIR}/hostutil/include
    PRIVATE ${ORVANE_LAYER_STAGE}/private/platform)
  target_link_libraries(orvane_registry PRIVATE orvane_warnings)
endif()
target_include_directories(orvane_platform PUBLIC ${CMAKE_SOURCE_DIR}/hostutil/include)
target_compile_definitions(orvane_platform PUBLIC ORVANE_BUILDING_MODULE)

# frames: bytes in, frames, queues, record layout. Needs no clock, socket or lock.
orvane_layer(frames TARGET orvane_frames
  SOURCES ByteBuffer.cpp Checksum.cpp FrameQueue.cpp NetworkFrame.cpp Record.cpp
  PUBLIC_HEADERS ByteBuffer.h FrameQueue.h NetworkFrame.h Record.h
  PRIVATE_HEADERS Checksum.h)

# link: the vehicle interface, its socket and its receive path.
orvane_layer(link TARGET orvane_link
  SOURCES ReceivePath.cpp VehicleIF.cpp
  PUBLIC_HEADERS LinkCounters.h ReceivePath.h VehicleIF.h RecordSubscriber.h Subscriber.h
  DEPENDS orvane_frames orvane_platform)

# sensors: CSensor (exported: include/Sensor.h), the vehicle sensor, the health state.
orvane_layer(sensors TARGET orvane_sensors
  SOURCES HealthState.cpp Ipv4Address.cpp Sensor.cpp VehicleSensor.cpp
  PUBLIC_HEADERS HealthState.h Ipv4Address.h SensorLog.h VehicleSensor.h
  EXPORTED_HEADERS Sensor.h
  DEPENDS orvane_link)

# module: the exports, the sensor table, the health watch, the host log, settings.
orvane_layer(module TARGET orvane_module
  SOURCES DriverApp.cpp DriverModule.cpp Exports.cpp HealthWatch.cpp HostLog.cpp LinkReport.cpp
    LinkSettings.cpp SensorList.cpp
  PUBLIC_HEADERS DriverApp.h DriverModule.h LinkReport.h LinkSettings.h SensorList.h
  PRIVATE_HEADERS HostLog.h SensorCalls.h
  DEPENDS orvane_sensors orvane_registry)

# Every layer, for whoever links the module's code in process (unit tests, benchmarks).
add_library(orvane_core INTERFACE)
target_link_libraries(orvane_core INTERFACE orvane_module)

add_library(orvanevc SHARED module/App.cpp)
# What the layers list, for the test that every file of a layer's folder is listed.
set_property(GLOBAL APPEND PROPERTY ORVANE_LAYER_FILES module/App.cpp)
get_property(listed GLOBAL PROPERTY ORVANE_LAYER_FILES)
string(REPLACE ";" "\n" listed "${listed}")
file(WRITE ${ORVANE_LAYER_STAGE}/listed.txt "${listed}\n")
target_include_directories(orvanevc PRIVATE ${ORVANE_LAYER_STAGE}/private/module)
# Whole: nothing in App.cpp refers to the exports, which must all be in.
target_link_libraries(orvanevc PRIVATE
  orvane_warnings
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,orvane_module>"
  hostutil Threads::Threads)
set_target_properties(orvanevc PROPERTIES OUTPUT_NAME orvanevc)
if(WIN32)
  # What is exported is what the sources mark so (ORVANE_API).
  orvane_windows_dll(orvanevc)
  orvane_msvc_import_library(orvanevc ${CMAKE_SOURCE_DIR}/module/orvanevc.def)
  target_link_libraries(orvanevc PRIVATE orvane_sensors orvane_link orvane_frames orvane_platform)
  if(MINGW)
    # The import library of hostutil.dll once more after the layers, which GNU's
    # linker reads in order.
    target_link_libraries(orvanevc PRIVATE "-Wl,$<TARGET_LINKER_FILE:hostutil>")
  endif()
else()
  set_target_properties(orvanevc PROPERTIES
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN"
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/module/exports.map)
  # -Bsymbolic: the module's own references to what it exports (CSensor's members,
  # its static reference count among them) bind inside it, so a second copy loaded
  # after one loaded RTLD_GLOBAL keeps its own. The export table stays the same.
  target_link_options(orvanevc PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/module/exports.map
    -Wl,--no-undefined
    -Wl,-Bsymbolic)
endif()
