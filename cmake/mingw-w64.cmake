# Cross-compiles for Windows with MinGW-w64 (POSIX thread model), on Linux.
# ORVANE_MINGW_ARCH: x86_64 (the default) or i686. Tests and tools built here run
# under Wine, in a prefix inside the build folder (scripts/wine.sh).
set(ORVANE_MINGW_ARCH x86_64 CACHE STRING "x86_64 or i686")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_MINGW_ARCH)
set(ORVANE_MINGW_TRIPLE ${ORVANE_MINGW_ARCH}-w64-mingw32)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ORVANE_MINGW_ARCH})

# The -posix compilers: std::thread and std::mutex need the POSIX thread model.
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(ORVANE_MINGW_ARCH STREQUAL i686)
  # i686 unwinds over DWARF-2 tables that each linked-in libgcc knows only for its
  # own module, so an exception could not leave the DLL that threw it. One shared
  # libgcc (and the winpthreads it needs) serves every module instead; they are
  # copied beside the DLLs (ORVANE_MINGW_RUNTIME_DLLS). The C++ run time stays linked in.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -shared-libgcc")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -shared-libgcc")
  set(ORVANE_MINGW_RUNTIME_DLLS libgcc_s_dw2-1.dll libwinpthread-1.dll)
else()
  # The C++ run time, libgcc and winpthreads linked in: a DLL or program needs
  # nothing beside itself but the system's DLLs.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
  set(ORVANE_MINGW_RUNTIME_DLLS "")
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh)
