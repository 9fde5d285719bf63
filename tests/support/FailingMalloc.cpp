// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/FailingMalloc.h"

#include <cstddef>

namespace kelm::test {

// The linker sends malloc calls to __wrap_malloc, which passes them on to __real_malloc unless the
// flag asks for one failure.
bool failNextMalloc = false;

}  // namespace kelm::test

extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  if (kelm::test::failNextMalloc) {
    kelm::test::failNextMalloc = false;
    return nullptr;
  }
  return __real_malloc(size);
}
