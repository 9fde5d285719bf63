// SPDX-License-Identifier: GPL-2.0-or-later
// Every frame of every conformance stream, the drained ones included, is the
// same with the kernels behind the patched library's IDCT and MC pointers
// (those chosen for the processor, and the SSE2 IDCT) as with the library's
// C functions there. (That the C output is the listed one
// is the conformance tables' job.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/conformance/ConformanceSet.h"
#include "tests/kernels/PortableKernels.h"
#include "tests/support/FrameHash.h"

namespace kelm::test {
namespace {

std::vector<std::string> PatchedMd5s(const std::vector<uint8_t>& stream) {
  std::vector<std::string> got;
  KelmDecodePatched(
      stream.data(), stream.size(), 4096, 1,
      [](void* context, const KelmDecodedFrame* frame) {
        static_cast<std::vector<std::string>*>(context)->push_back(PgmMd5(*frame));
      },
      &got);
  return got;
}

class KernelConformance : public testing::TestWithParam<std::string> {};

TEST_P(KernelConformance, FramesAreTheSameAsWithTheCFunctions) {
  if (GetParam().empty()) GTEST_SKIP() << MissingConformanceMessage();
  const std::vector<uint8_t> stream = ReadConformanceStream(GetParam());
  ASSERT_FALSE(stream.empty()) << GetParam();

  PristineDigests(stream);  // sets up the pristine library's C functions
  const std::vector<std::string> kernels = PatchedMd5s(stream);
  KelmUsePortableKernels(1);
  const std::vector<std::string> portable = PatchedMd5s(stream);
  KelmUsePortableKernels(0);
  EXPECT_EQ(kernels, portable);
  // The SSE2 IDCT too, which a processor with AVX2 does not choose.
  if (KelmUseSse2Idct(1)) {
    const std::vector<std::string> sse2 = PatchedMd5s(stream);
    KelmUseSse2Idct(0);
    EXPECT_EQ(sse2, portable) << "with the SSE2 IDCT";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, KernelConformance, testing::ValuesIn(ConformanceStreams()),
                         [](const testing::TestParamInfo<std::string>& p) {
                           return StreamParamName(p.param, 0);
                         });

}  // namespace
}  // namespace kelm::test
