# SPDX-License-Identifier: GPL-2.0-or-later
# Reproducible binaries: two builds of the same source with the same
# compiler give byte-identical modules and programs, wherever the source and
# build folders are and whenever they are built.
#   - No build path is compiled in: the source and build folders are mapped
#     to "." and "build" in every file name the compiler records (__FILE__,
#     debugging information). The build folder comes second, so that it wins
#     where it lies inside the source folder.
#   - No link time stamp in Windows PE files (file header, export and
#     resource directories).
#   - Our code may not use __DATE__ or __TIME__ (-Wdate-time in
#     cmake/Warnings.cmake).
# KELM_SOURCE_DATE_EPOCH is the time that packages and generated documents
# carry: SOURCE_DATE_EPOCH from the environment, else the time of the
# checked-out commit, else the time written into a source package.

# Sanitizer builds are for developers, not for handing out: they keep the
# real paths, which their reports, debuggers and ignore lists go by.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang" AND NOT KELM_SANITIZE)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
endif()
if(MINGW)
  add_link_options(LINKER:--no-insert-timestamp)
endif()

find_package(Git QUIET)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KELM_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(KELM_SOURCE_DATE_EPOCH "")
  if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE KELM_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
  if(NOT KELM_SOURCE_DATE_EPOCH AND EXISTS "${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH")
    file(STRINGS "${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH" KELM_SOURCE_DATE_EPOCH LIMIT_COUNT 1)
  endif()
  if(NOT KELM_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    string(TIMESTAMP KELM_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
  # string(TIMESTAMP) reads it from here.
  set(ENV{SOURCE_DATE_EPOCH} "${KELM_SOURCE_DATE_EPOCH}")
endif()
