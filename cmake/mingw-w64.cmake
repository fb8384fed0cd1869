# Cross-compiling for Windows x86-64 with MinGW-w64 (POSIX threads variant).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Libraries, headers and packages come from the MinGW-w64 sysroot alone, and from
# the roots a project adds with -DCMAKE_FIND_ROOT_PATH=... (a vendor's Windows
# build, say): never from the building machine's own folders.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Installed with the onefile package: find_package(onefile) takes the package
# beside this file. Not its prefix as a root: installed under /usr, that would
# let the building machine's /usr/include and /usr/lib into windows builds.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/onefileConfig.cmake")
  set(onefile_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE PATH "The onefile package beside the toolchain file")
endif()
