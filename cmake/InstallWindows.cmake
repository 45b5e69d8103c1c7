# What `cmake --install` lays down for Windows hosts:
#
#   bin/                  orvanevc.dll, hostutil.dll, orvane-host.exe (32-bit: and the
#                         compiler's libgcc_s_dw2-1.dll and libwinpthread-1.dll)
#   lib/                  orvanevc.lib, hostutil.lib (Microsoft's linker);
#                         liborvanevc.dll.a, libhostutil.dll.a (MinGW's)
#   include/orvanevc/     OrvaneVC.h, OrvaneFrame.h, Sensor.h, hostutil/*.h
#   share/orvanevc/       the sample settings (orvane.reg), for reg import
set(ORVANE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orvanevc)
set(ORVANE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/orvanevc)

install(TARGETS hostutil orvanevc orvane-host
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(target hostutil orvanevc)
  get_property(lib TARGET ${target} PROPERTY ORVANE_MSVC_IMPORT_LIBRARY)
  if(lib)
    install(FILES ${lib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
foreach(dll IN LISTS ORVANE_MINGW_RUNTIME_DLLS)
  install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

file(GLOB ORVANE_PUBLIC_HEADERS ${CMAKE_SOURCE_DIR}/include/*.h)
install(FILES ${ORVANE_PUBLIC_HEADERS} DESTINATION ${ORVANE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/hostutil/include/hostutil
  DESTINATION ${ORVANE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_SOURCE_DIR}/settings/orvane.reg DESTINATION ${ORVANE_INSTALL_DATADIR})
