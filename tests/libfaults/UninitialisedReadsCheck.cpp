// SPDX-License-Identifier: GPL-2.0-or-later
// Decodes each stream named on the command line with the patched library
// through the plain driver. Run under Valgrind's memcheck, which reports any
// read of uninitialised memory inside the library; the program also asks
// memcheck whether every visible sample of every picture shown is defined.
// Exits 1 when one is not, 2 when a stream cannot be read or shows no
// picture.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/LibraryDriver.h"
#include "tools/FrameRows.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_CHECK_MEM_IS_DEFINED(address, length) 0
#endif

namespace {

int undefinedRows = 0;

void CheckFrame(void* /*context*/, const KelmDecodedFrame* frame) {
  const kelm::tools::VisiblePlanes visible =
      kelm::tools::VisiblePlanesOf(frame->planes, frame->strides, frame->width, frame->height,
                                   frame->chromaWidth, frame->chromaHeight);
  kelm::tools::ForEachRow(visible, [](kelm::tools::RowSpan row) {
    if (VALGRIND_CHECK_MEM_IS_DEFINED(row.data, row.size) != 0) ++undefinedRows;
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    const int frames = KelmDecodePatched(stream.data(), stream.size(), 0, 1, CheckFrame, nullptr);
    std::printf("%s: %d pictures\n", argv[i], frames);
    if (stream.empty() || frames <= 0) return 2;
  }
  if (undefinedRows != 0) {
    std::printf("%d rows of shown pictures hold undefined samples\n", undefinedRows);
    return 1;
  }
  return 0;
}
