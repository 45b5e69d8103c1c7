# What `cmake --install` lays down, the package a host's build finds in one line
# (find_package(OrvaneVC) or pkg-config orvanevc), and the Debian package of it.
#
#   bin/                      orvane-host, orvane-vehicle, orvane-records, orvane-dump
#                             (this one only where libpcap is)
#   lib/                      liborvanevc.so, libhostutil.so
#   include/orvanevc/         OrvaneVC.h, OrvaneFrame.h, OrvaneRecord.h, Sensor.h, hostutil/*.h
#   lib/cmake/OrvaneVC/       the CMake package: orvanevc::headers, ::hostutil, ::module
#   lib/pkgconfig/orvanevc.pc
#   share/orvanevc/           the sample settings (orvane.reg), the example host
#   share/man/man1/           a page per tool
include(CMakePackageConfigHelpers)

set(ORVANE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orvanevc)
set(ORVANE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneVC)
set(ORVANE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/orvanevc)

# The headers a host compiles against, as a target of their own for hosts that
# load the module with dlopen and need no library at all.
add_library(orvanevc_headers INTERFACE)
target_include_directories(orvanevc_headers INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/hostutil/include>
  $<INSTALL_INTERFACE:${ORVANE_INSTALL_INCLUDEDIR}>)
set_target_properties(orvanevc_headers PROPERTIES EXPORT_NAME headers)
target_link_libraries(hostutil INTERFACE orvanevc_headers)
target_link_libraries(orvanevc INTERFACE orvanevc_headers)
set_target_properties(orvanevc PROPERTIES EXPORT_NAME module)

# Installed, the tools find the libraries in lib/ beside bin/; the module finds
# libhostutil.so beside itself.
file(RELATIVE_PATH ORVANE_BIN_TO_LIB
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(ORVANE_INSTALLED_TOOLS orvane-host orvane-vehicle orvane-records)
if(TARGET orvane-dump)
  list(APPEND ORVANE_INSTALLED_TOOLS orvane-dump)
endif()
set_target_properties(${ORVANE_INSTALLED_TOOLS} PROPERTIES
  INSTALL_RPATH "$ORIGIN/${ORVANE_BIN_TO_LIB}")
# orvane-host's platform file looks for the module there when none is beside it.
target_compile_definitions(orvane_host_parts PRIVATE ORVANE_INSTALLED_MODULE_DIR="${ORVANE_BIN_TO_LIB}")

install(TARGETS orvanevc_headers hostutil orvanevc EXPORT OrvaneVCTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${ORVANE_INSTALLED_TOOLS}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

file(GLOB ORVANE_PUBLIC_HEADERS ${CMAKE_SOURCE_DIR}/include/*.h)
install(FILES ${ORVANE_PUBLIC_HEADERS} DESTINATION ${ORVANE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/hostutil/include/hostutil
  DESTINATION ${ORVANE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

install(EXPORT OrvaneVCTargets NAMESPACE orvanevc:: DESTINATION ${ORVANE_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/OrvaneVCConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OrvaneVCConfig.cmake
  INSTALL_DESTINATION ${ORVANE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OrvaneVCConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OrvaneVCConfig.cmake ${CMAKE_BINARY_DIR}/OrvaneVCConfigVersion.cmake
  DESTINATION ${ORVANE_INSTALL_CMAKEDIR})

# Relocatable: the prefix is found from the file's own place, so the same file
# serves `cmake --install --prefix` anywhere and the Debian package under /usr.
file(RELATIVE_PATH ORVANE_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORVANE_PC_TO_PREFIX "${ORVANE_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/orvanevc.pc.in ${CMAKE_BINARY_DIR}/orvanevc.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orvanevc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${CMAKE_SOURCE_DIR}/examples/host.c DESTINATION ${ORVANE_INSTALL_DATADIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/settings/orvane.reg DESTINATION ${ORVANE_INSTALL_DATADIR})
# Wireshark's dissector of the frames and its reader of the captures; the README
# says where Wireshark finds them.
install(FILES ${CMAKE_SOURCE_DIR}/tools/wireshark/orvane.lua
              ${CMAKE_SOURCE_DIR}/tools/wireshark/orvcap_reader.lua
        DESTINATION ${ORVANE_INSTALL_DATADIR}/wireshark)

# A page per tool, made from its --help and --version (Debian: help2man), with its
# examples, files and environment from docs/man/<tool>.h2m.
find_program(ORVANE_HELP2MAN help2man)
if(ORVANE_HELP2MAN)
  set(pages)
  set(entries
      "orvane-host|reference host of the OrvaneVC sensor driver module"
      "orvane-vehicle|a vehicle computer on the bench: sends Orvane frames over UDP"
      "orvane-records|reads the capture files of orvane-host")
  if(TARGET orvane-dump)
    list(APPEND entries
      "orvane-dump|shows live the datagrams of an Orvane link, each with the verdict of the module")
  endif()
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 tool)
    list(GET entry 1 what)
    set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${ORVANE_HELP2MAN} --no-info --section=1 "--name=${what}" --output=${page}
        --include=${CMAKE_SOURCE_DIR}/docs/man/${tool}.h2m $<TARGET_FILE:${tool}>
      DEPENDS ${tool} ${CMAKE_SOURCE_DIR}/docs/man/${tool}.h2m
      COMMENT "man page of ${tool}")
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(orvane_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found (apt-get install help2man): no man pages are installed")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvanevc)

# cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME orvanevc)
set(CPACK_PACKAGE_VENDOR "OrvaneVC")
set(CPACK_PACKAGE_CONTACT "OrvaneVC maintainers <orvanevc@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Sensor driver module for Orvane vehicle computers, its utility library and tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# dpkg-shlibdeps names the run-time libraries (libc, libstdc++, libpcap) the
# binaries need; it must not look for our own libraries in the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
include(CPack)
