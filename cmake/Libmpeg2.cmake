# SPDX-License-Identifier: GPL-2.0-or-later
# libmpeg2 0.5.1 from its pristine upstream tarball, verified by SHA-256,
# extracted into the build tree and patched with mpeg2ext/patches/*.patch in
# name order. Builds:
#   kelm::mpeg2           the patched library plus mpeg2ext.c, conceal*.c and
#                         stand_in.c (what the plug-in links)
#   kelm::mpeg2_pristine  the unpatched library with its symbols renamed
#                         pristine_mpeg2_* (test-only, for bit-exact comparisons)
# The library's own assembly and processor detection stay out. On x86-64,
# KELM_KERNELS puts our SIMD kernels (mpeg2ext/kernels.c) behind its IDCT,
# motion compensation and chunk copy; they give the same bytes as its C code.

set(KELM_LIBMPEG2_TARBALL "" CACHE FILEPATH
    "An existing mpeg2dec_0.5.1.orig.tar.gz; empty: fetch it into .cache/libmpeg2 with scripts/fetch-libmpeg2")
set(KELM_LIBMPEG2_C_FLAGS "-O3" CACHE STRING
    "Optimisation flags for the decoding library (output is bit-identical at -O2 and -O3)")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_kelm_kernels_default ON)
else()
  set(_kelm_kernels_default OFF)
endif()
option(KELM_KERNELS "SSE2 kernels for the decoding library (x86-64 only; OFF: its C code alone)"
       ${_kelm_kernels_default})
option(KELM_KERNELS_AVX2 "With KELM_KERNELS: also AVX2 kernels, used where the processor has AVX2" ON)
set(KELM_LIBMPEG2_SHA256 dee22e893cb5fc2b2b6ebd60b88478ab8556cb3b93f9a0d7ce8f3b61851871d4)

set(_kelm_tarball "${KELM_LIBMPEG2_TARBALL}")
if(NOT _kelm_tarball)
  set(_kelm_tarball "${PROJECT_SOURCE_DIR}/.cache/libmpeg2/mpeg2dec_0.5.1.orig.tar.gz")
  if(NOT EXISTS "${_kelm_tarball}")
    message(STATUS "libmpeg2: fetching the source tarball with scripts/fetch-libmpeg2")
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-libmpeg2"
                    RESULT_VARIABLE _kelm_fetch_result OUTPUT_QUIET)
  endif()
endif()
if(NOT EXISTS "${_kelm_tarball}")
  message(FATAL_ERROR
    "libmpeg2: the source tarball ${_kelm_tarball} is missing.\n"
    "Run scripts/fetch-libmpeg2 (needs apt and Debian source entries), or pass "
    "-DKELM_LIBMPEG2_TARBALL=/path/to/mpeg2dec_0.5.1.orig.tar.gz.")
endif()
file(SHA256 "${_kelm_tarball}" _kelm_sha)
if(NOT _kelm_sha STREQUAL KELM_LIBMPEG2_SHA256)
  message(FATAL_ERROR
    "libmpeg2: ${_kelm_tarball} has SHA-256 ${_kelm_sha}, expected ${KELM_LIBMPEG2_SHA256}. "
    "Refusing to build from it.")
endif()

file(GLOB _kelm_patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/mpeg2ext/patches/*.patch")
list(SORT _kelm_patches)
# The patch files in the order applied, for whoever reports them.
set(KELM_LIBMPEG2_PATCHES ${_kelm_patches})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kelm_patches})
find_program(KELM_PATCH_EXECUTABLE patch REQUIRED)

# Extracts the tarball into DIR and applies PATCHES in order. A tree that was
# prepared from the same tarball and patch set, and whose last patch is still
# in place (its reverse applies cleanly), is kept as it is, so configuring
# again never fails; any other tree is extracted afresh.
function(_kelm_prepare_tree dir)
  set(patches ${ARGN})
  set(stamp_text "${_kelm_sha}")
  foreach(p IN LISTS patches)
    file(SHA256 "${p}" h)
    string(APPEND stamp_text ";${h}")
  endforeach()
  set(src "${dir}/libmpeg2-0.5.1")
  set(stamp "${dir}/.stamp")
  set(old "")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" old)
  endif()
  set(intact OFF)
  if(old STREQUAL stamp_text AND EXISTS "${src}/libmpeg2/decode.c")
    set(intact ON)
    list(LENGTH patches n)
    if(n GREATER 0)
      list(GET patches -1 last)
      execute_process(COMMAND "${KELM_PATCH_EXECUTABLE}" -p1 -R --dry-run -s -f -i "${last}"
                      WORKING_DIRECTORY "${src}" RESULT_VARIABLE applied OUTPUT_QUIET ERROR_QUIET)
      if(NOT applied EQUAL 0)
        set(intact OFF)
      endif()
    endif()
  endif()
  if(intact)
    return()
  endif()
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(ARCHIVE_EXTRACT INPUT "${_kelm_tarball}" DESTINATION "${dir}")
  foreach(p IN LISTS patches)
    execute_process(COMMAND "${KELM_PATCH_EXECUTABLE}" -p1 -s -f -N -i "${p}"
                    WORKING_DIRECTORY "${src}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "libmpeg2: patch ${p} does not apply")
    endif()
  endforeach()
  file(WRITE "${stamp}" "${stamp_text}")
endfunction()

set(_kelm_lib_files alloc.c cpu_accel.c cpu_state.c decode.c header.c idct.c motion_comp.c slice.c)
separate_arguments(_kelm_lib_flags UNIX_COMMAND "${KELM_LIBMPEG2_C_FLAGS}")

function(_kelm_add_libmpeg2 target dir)
  set(src "${dir}/libmpeg2-0.5.1")
  list(TRANSFORM _kelm_lib_files PREPEND "${src}/libmpeg2/" OUTPUT_VARIABLE files)
  add_library(${target} STATIC ${files} ${ARGN})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/mpeg2ext" "${src}/libmpeg2")
  target_include_directories(${target} SYSTEM PUBLIC "${src}/include")
  # Not our code: its own warnings are not ours to fix.
  target_compile_options(${target} PRIVATE -w ${_kelm_lib_flags})
  if(KELM_SANITIZE)
    # The library left-shifts negative values throughout its slice and IDCT
    # code; that is well defined on every compiler we use. Every other check
    # stays on, the shift-exponent check included.
    target_compile_options(${target} PRIVATE -fno-sanitize=shift-base)
  endif()
  set_target_properties(${target} PROPERTIES
    C_STANDARD 99 C_EXTENSIONS ON
    C_VISIBILITY_PRESET hidden
    POSITION_INDEPENDENT_CODE ON)
endfunction()

set(KELM_LIBMPEG2_PATCHED_DIR "${CMAKE_BINARY_DIR}/libmpeg2/patched")
_kelm_prepare_tree("${KELM_LIBMPEG2_PATCHED_DIR}" ${_kelm_patches})
_kelm_add_libmpeg2(kelm_mpeg2 "${KELM_LIBMPEG2_PATCHED_DIR}" "${PROJECT_SOURCE_DIR}/mpeg2ext/mpeg2ext.c"
                   "${PROJECT_SOURCE_DIR}/mpeg2ext/conceal.c"
                   "${PROJECT_SOURCE_DIR}/mpeg2ext/conceal_fill.c"
                   "${PROJECT_SOURCE_DIR}/mpeg2ext/resync.c"
                   "${PROJECT_SOURCE_DIR}/mpeg2ext/stand_in.c")
add_library(kelm::mpeg2 ALIAS kelm_mpeg2)

if(KELM_KERNELS)
  # Our code, so compiled with our warnings, apart from the library's -w.
  add_library(kelm_mpeg2_kernels OBJECT "${PROJECT_SOURCE_DIR}/mpeg2ext/kernels.c")
  target_link_libraries(kelm_mpeg2_kernels PRIVATE kelm::warnings)
  target_compile_options(kelm_mpeg2_kernels PRIVATE ${_kelm_lib_flags})
  if(KELM_KERNELS_AVX2)
    target_compile_definitions(kelm_mpeg2_kernels PRIVATE KELM_KERNELS_AVX2)
  endif()
  if(WIN32)
    # The Win64 stack is 16-byte aligned and GCC may spill 32-byte vectors
    # with aligned moves; the assembler turns them into unaligned ones.
    include(CheckCCompilerFlag)
    check_c_compiler_flag(-Wa,-muse-unaligned-vector-move KELM_HAVE_UNALIGNED_VECTOR_MOVE)
    if(NOT KELM_HAVE_UNALIGNED_VECTOR_MOVE)
      message(FATAL_ERROR "KELM_KERNELS on Windows needs an assembler with -muse-unaligned-vector-move "
                          "(binutils 2.38 or later), or KELM_KERNELS_AVX2=OFF")
    endif()
    target_compile_options(kelm_mpeg2_kernels PRIVATE -Wa,-muse-unaligned-vector-move)
  endif()
  set_target_properties(kelm_mpeg2_kernels PROPERTIES C_VISIBILITY_PRESET hidden
                                                      POSITION_INDEPENDENT_CODE ON)
  target_sources(kelm_mpeg2 PRIVATE $<TARGET_OBJECTS:kelm_mpeg2_kernels>)
  target_compile_definitions(kelm_mpeg2 PRIVATE KELM_KERNELS)
endif()

if(KELM_BUILD_TESTS OR KELM_BUILD_BENCH)
  set(KELM_LIBMPEG2_PRISTINE_DIR "${CMAKE_BINARY_DIR}/libmpeg2/pristine")
  _kelm_prepare_tree("${KELM_LIBMPEG2_PRISTINE_DIR}")
  _kelm_add_libmpeg2(kelm_mpeg2_pristine "${KELM_LIBMPEG2_PRISTINE_DIR}")
  # Renamed so that both libraries can live in one test program.
  target_compile_options(kelm_mpeg2_pristine PRIVATE
    "SHELL:-include ${PROJECT_SOURCE_DIR}/mpeg2ext/pristine-names.h")
  add_library(kelm::mpeg2_pristine ALIAS kelm_mpeg2_pristine)
endif()
