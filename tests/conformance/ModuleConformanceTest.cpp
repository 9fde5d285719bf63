// SPDX-License-Identifier: GPL-2.0-or-later
// The conformance streams through the module, as a host drives it: every
// frame's luma is the library's, its chroma the library's for 4:2:0 streams
// and the 4:2:0 conversion of the library's otherwise, the frames are the
// listed ones plus what the drain releases, and a picture flagged for 3:2
// pulldown comes out twice. Two kinds of listed picture are not delivered,
// by design: the B pictures that lead an open group of pictures at the start
// of a sequence (the library predicts them from a reference it never
// decoded), and pictures taller than five times their width.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoder/DecoderEntryPoints.h"
#include "tests/conformance/ConformanceSet.h"
#include "tests/support/FrameHash.h"
#include "tests/support/HostDriver.h"

extern "C" {
#include <inttypes.h>

#include "mpeg2.h"
}

namespace kelm::test {
namespace {

// One chroma sample of row `row` at 4:2:0 column `x`: 4:4:4 rows are
// halved first.
unsigned Sample(const uint8_t* plane, int32_t pitch, bool full, int32_t row, int32_t x) {
  const uint8_t* line = plane + static_cast<size_t>(row) * pitch;
  return full ? (line[2 * x] + line[2 * x + 1] + 1u) >> 1 : line[x];
}

// The 4:2:0 plane the module must present for a 4:2:2 or 4:4:4 one, written
// out sample by sample from the rule: rows 2r and 2r+1 of a progressive
// frame, and within each field of an interlaced one (2r, 2r+2 for even r;
// 2r-1, 2r+1 for odd r).
std::vector<uint8_t> To420(const uint8_t* plane, const KelmDecodedFrame& f, bool progressive) {
  const int32_t width = f.strides[0] / 2;
  const int32_t height = f.codedHeight / 2;
  const bool full = f.strides[1] == f.strides[0];
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  for (int32_t r = 0; r < height; ++r) {
    const int32_t a = progressive ? 2 * r : (r % 2 == 0 ? 2 * r : 2 * r - 1);
    const int32_t b = progressive ? 2 * r + 1 : (r % 2 == 0 ? 2 * r + 2 : 2 * r + 1);
    for (int32_t x = 0; x < width; ++x) {
      out[static_cast<size_t>(r) * width + x] = static_cast<uint8_t>(
          (Sample(plane, f.strides[1], full, a, x) + Sample(plane, f.strides[1], full, b, x) + 1) >>
          1);
    }
  }
  return out;
}

bool Repeats(const KelmDecodedFrame& f) {
  if ((f.sequenceFlags & SEQ_FLAG_PROGRESSIVE_SEQUENCE) != 0) return f.nbFields == 6;
  const uint32_t both = PIC_FLAG_TOP_FIELD_FIRST | PIC_FLAG_REPEAT_FIRST_FIELD;
  return f.nbFields != 1 && (f.pictureFlags & both) == both;
}

struct ExpectedFrame {
  uint64_t hash;  // over the visible samples, chroma as the module presents it
  bool repeats;
  bool dropped;  // the module does not deliver it
};

struct LibraryRun {
  std::vector<ExpectedFrame> frames;
  int references = 0;  // I and P pictures released since the sequence started
};

std::vector<ExpectedFrame> LibraryFrames(const std::vector<uint8_t>& stream) {
  LibraryRun out;
  KelmDecodePatched(
      stream.data(), stream.size(), 0, 1,
      [](void* context, const KelmDecodedFrame* f) {
        const int32_t chromaPitch = f->strides[0] / 2;
        const bool is420 =
            f->strides[1] == chromaPitch && f->codedChromaHeight == f->codedHeight / 2;
        std::vector<uint8_t> cb, cr;
        const uint8_t* planes[3] = {f->planes[0], f->planes[1], f->planes[2]};
        if (!is420) {
          const bool progressive = (f->sequenceFlags & SEQ_FLAG_PROGRESSIVE_SEQUENCE) != 0 ||
                                   (f->pictureFlags & PIC_FLAG_PROGRESSIVE_FRAME) != 0;
          cb = To420(f->planes[1], *f, progressive);
          cr = To420(f->planes[2], *f, progressive);
          planes[1] = cb.data();
          planes[2] = cr.data();
        }
        const int32_t strides[3] = {f->strides[0], chromaPitch, chromaPitch};
        const uint64_t hash = HashPlanes(planes, strides, f->width, f->height, (f->width + 1) / 2,
                                         (f->height + 1) / 2);
        LibraryRun& run = *static_cast<LibraryRun*>(context);
        // A B picture comes out as it ends, behind the reference picture
        // held back: with no reference released before it, it had only one.
        const bool unpredictable = f->codingType == 3 && run.references == 0 && f->closedGop != 1;
        const bool tall = static_cast<int64_t>(f->width) * 5 < f->height;
        run.frames.push_back({hash, Repeats(*f), unpredictable || tall});
        if (f->codingType != 3) ++run.references;
        if (f->state == STATE_END || f->state == STATE_INVALID_END) run.references = 0;
      },
      &out);
  return out.frames;
}

struct ModuleCase {
  std::string stream;
  uint32_t packets;  // bytes per packet; 0: random sizes of 1 to 20000 bytes
};

void PrintTo(const ModuleCase& c, std::ostream* out) { *out << c.stream << " / " << c.packets; }

std::vector<ModuleCase> Cases() {
  std::vector<ModuleCase> out;
  for (const std::string& stream : ConformanceStreams()) {
    if (stream.empty()) {  // no folder: one case, which skips
      out.push_back({stream, 0});
      break;
    }
    for (uint32_t packets : {65536u, 0u}) out.push_back({stream, packets});
  }
  return out;
}

class ModuleConformance : public testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleConformance, DeliversTheLibrarysPicturesIn420WithTheirRepeats) {
  const ModuleCase& c = GetParam();
  if (c.stream.empty()) GTEST_SKIP() << MissingConformanceMessage();
  const std::vector<uint8_t> stream = ReadConformanceStream(c.stream);
  ASSERT_FALSE(stream.empty()) << c.stream;
  const size_t listed = ExpectedMd5s(c.stream).size();
  const std::vector<ExpectedFrame> library = LibraryFrames(stream);
  // The drain releases at most the last reference picture.
  ASSERT_GE(library.size(), listed);
  ASSERT_LE(library.size(), listed + 1);

  std::vector<uint64_t> expected;
  std::vector<bool> expectedRepeat;
  for (const ExpectedFrame& f : library) {
    if (f.dropped) continue;
    expected.push_back(f.hash);
    expectedRepeat.push_back(false);
    if (f.repeats) {
      expected.push_back(f.hash);
      expectedRepeat.push_back(true);
    }
  }

  MediaFormat format = MakeFormat(0, 0, 25.0);
  DecoderHandle handle = CreateDecoder(&format);
  ASSERT_NE(handle, nullptr);
  std::vector<uint64_t> got;
  std::vector<const uint8_t*> luma;
  const auto pull = [&] {
    while (VideoFrame* f = PullFrame(handle)) {
      ASSERT_EQ(f->strides[1], f->strides[0] / 2);
      ASSERT_EQ(f->strides[2], f->strides[1]);
      got.push_back(HashFrame(*f));
      luma.push_back(f->planes[0]);
    }
  };
  std::mt19937 random(20241223);
  for (size_t pos = 0; pos < stream.size();) {
    const size_t n =
        std::min<size_t>(c.packets != 0 ? c.packets : 1 + random() % 20000, stream.size() - pos);
    MediaPacket packet = MakePacket(stream.data() + pos, static_cast<uint32_t>(n), KELM_NO_TIME);
    PushPacket(handle, &packet);
    pull();
    pos += n;
  }
  static const uint8_t kEnd[4] = {0, 0, 1, 0xb7};
  MediaPacket end = MakePacket(kEnd, 4, KELM_NO_TIME);
  PushPacket(handle, &end);
  pull();
  DestroyDecoder(handle);

  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i], expected[i]) << "frame " << i;
    if (expectedRepeat[i]) {
      EXPECT_EQ(luma[i], luma[i - 1]) << "frame " << i;
    }
  }
}

std::string Name(const testing::TestParamInfo<ModuleCase>& param) {
  return StreamParamName(param.param.stream, param.param.packets);
}

INSTANTIATE_TEST_SUITE_P(Streams, ModuleConformance, testing::ValuesIn(Cases()), Name);

}  // namespace
}  // namespace kelm::test
