# SPDX-License-Identifier: GPL-2.0-or-later
# Warnings for our own code: on, and treated as errors when KELM_WERROR is set.
option(KELM_WERROR "Treat warnings in our code as errors" ON)

add_library(kelm_warnings INTERFACE)
target_compile_options(kelm_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wcast-qual
  -Wformat=2 -Wundef -Wdate-time
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
  $<$<BOOL:${KELM_WERROR}>:-Werror>)
add_library(kelm::warnings ALIAS kelm_warnings)
