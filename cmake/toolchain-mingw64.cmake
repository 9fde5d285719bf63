# SPDX-License-Identifier: GPL-2.0-or-later
# Cross-build for 64-bit Windows with Debian's MinGW-w64 GCC
# (g++-mingw-w64-x86-64). The win32-thread variant of the compiler is chosen
# by name: nothing we build uses std::thread, std::mutex or std::call_once,
# so the runtime needs no winpthreads, whatever the system's default variant.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kelm_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kelm_mingw}-gcc-win32)
set(CMAKE_CXX_COMPILER ${_kelm_mingw}-g++-win32)
set(CMAKE_RC_COMPILER ${_kelm_mingw}-windres)
set(CMAKE_AR ${_kelm_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_kelm_mingw}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the MinGW tree only, never from the build
# machine's own /usr; programs (patch) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_kelm_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC and C++ runtimes go into each binary, so that a module or program
# needs nothing beside it but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
# Release binaries carry no debugging sections (the static runtimes bring
# their own).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")

# CLI11, the reference host's option parser, is header-only, so the build
# machine's copy serves Windows as well. Its own package file would put all
# of /usr/include (glibc's headers) on the include path, so the cross build
# gets a package folder of its own that holds CLI11's headers and nothing
# else.
if(NOT CLI11_DIR AND NOT CMAKE_IN_TRY_COMPILE AND EXISTS /usr/include/CLI/CLI.hpp)
  set(_kelm_cli11 "${CMAKE_BINARY_DIR}/cli11-headers")
  file(MAKE_DIRECTORY "${_kelm_cli11}/include")
  file(CREATE_LINK /usr/include/CLI "${_kelm_cli11}/include/CLI" SYMBOLIC)
  file(WRITE "${_kelm_cli11}/CLI11Config.cmake" [[
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
]])
  set(CLI11_DIR "${_kelm_cli11}" CACHE PATH "CLI11's headers alone, for the cross build" FORCE)
endif()
