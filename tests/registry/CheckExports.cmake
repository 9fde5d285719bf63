# SPDX-License-Identifier: GPL-2.0-or-later
# Fails unless the module's dynamic symbol table defines GetDecoderInfoArray
# and nothing else, and the module is named kelmMpeg.so (no lib prefix).
get_filename_component(name "${MODULE}" NAME)
if(NOT name STREQUAL "kelmMpeg.so")
  message(FATAL_ERROR "module is named ${name}, expected kelmMpeg.so")
endif()
execute_process(COMMAND "${NM}" -D --defined-only --format=posix "${MODULE}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" symbol "${line}")
  list(APPEND names "${symbol}")
endforeach()
if(NOT names STREQUAL "GetDecoderInfoArray")
  message(FATAL_ERROR "the module exports: ${names}")
endif()
