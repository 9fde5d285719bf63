// Concealment of damaged slices. Each case cuts one slice of a stream short
// (as a lost transport packet does: the slice keeps its start code and one
// byte of its data) and checks that the patched library fills the slice's
// macroblocks as the concealment predicts, where the pristine library
// leaves what the frame buffer held.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/libfaults/StreamBuilder.h"
#include "tests/support/CollectedFrames.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LibraryDriver.h"

namespace kelm::test {
namespace {

// Names a parameterised test by its case's name field.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

// The pristine library's allocation hook (mpeg2_malloc_hooks under its
// renamed name; the reason is the library's mpeg2_alloc_t, 2 for a frame
// buffer).
extern "C" void pristine_mpeg2_malloc_hooks(void* (*allocate)(unsigned, int),
                                            int (*release)(void*));

// The pristine library's frame buffers come from malloc as they are, and may
// be memory in which an earlier decode of the same stream left its pictures.
// Here they start flat grey instead, so that what the pristine library
// leaves in a damaged row never passes for the decoded picture. The layout
// is the library's own (64-byte aligned, the malloc pointer just before),
// so that its mpeg2_free releases them.
void* GreyFrameBuffer(unsigned size, int reason) {
  constexpr int kFrameBuffer = 2;
  if (reason != kFrameBuffer || size == 0) return nullptr;
  char* raw = static_cast<char*>(std::malloc(size + 63 + sizeof(void*)));
  if (raw == nullptr) return nullptr;
  char* aligned = raw + 63 + sizeof(void*);
  aligned -= reinterpret_cast<uintptr_t>(aligned) & 63;
  reinterpret_cast<void**>(aligned)[-1] = raw;
  std::memset(aligned, 0x80, size);
  return aligned;
}

// The stream goes to the library in blocks of `chunk` bytes (0: whole).
std::vector<Frame> Decode(const std::vector<uint8_t>& stream, bool patched = true,
                          size_t chunk = 0) {
  std::vector<Frame> frames;
  if (patched) {
    KelmDecodePatched(stream.data(), stream.size(), chunk, 1, CollectFrame, &frames);
  } else {
    pristine_mpeg2_malloc_hooks(GreyFrameBuffer, nullptr);
    KelmDecodePristine(stream.data(), stream.size(), chunk, 1, CollectFrame, &frames);
    pristine_mpeg2_malloc_hooks(nullptr, nullptr);
  }
  return frames;
}

// The undamaged stream through the patched library, and the damaged one
// through the patched and the pristine library.
struct ThreeWays {
  std::vector<Frame> reference, patched, pristine;
};

ThreeWays DecodeThreeWays(const std::vector<uint8_t>& clean, const std::vector<uint8_t>& damaged) {
  return {Decode(clean), Decode(damaged), Decode(damaged, false)};
}

// The slice of macroblock row `row` of picture `picture` (both counted from
// 0, pictures in coding order, field pictures each one picture): the offset
// of its start code and of the start code after it, or false.
bool FindSlice(const std::vector<uint8_t>& stream, int picture, int row, size_t* start,
               size_t* next) {
  int pictures = -1;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const uint8_t code = stream[i + 3];
    if (code == 0x00) ++pictures;
    if (pictures != picture || code != row + 1) continue;
    size_t end = i + 4;
    while (end + 2 < stream.size() &&
           !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] == 1)) {
      ++end;
    }
    *start = i;
    *next = end;
    return true;
  }
  ADD_FAILURE() << "no slice for row " << row << " in picture " << picture;
  return false;
}

// Cuts that slice down to its first data byte after the start code.
std::vector<uint8_t> CutSlice(const std::vector<uint8_t>& stream, int picture, int row) {
  size_t start, next;
  if (!FindSlice(stream, picture, row, &start, &next)) return stream;
  std::vector<uint8_t> out(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(start) + 5);
  out.insert(out.end(), stream.begin() + static_cast<ptrdiff_t>(next), stream.end());
  return out;
}

// Luma rows [top, bottom) of two frames are the same.
::testing::AssertionResult SameRows(const Frame& a, const Frame& b, int top, int bottom) {
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const size_t at = static_cast<size_t>(y) * a.width + x;
      if (a.planes[0][at] != b.planes[0][at]) {
        return ::testing::AssertionFailure()
               << "luma differs at " << x << "," << y << ": " << int{a.planes[0][at]} << " vs "
               << int{b.planes[0][at]};
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Each field of macroblock row `row` interpolated between the field's last
// line above the row and its first line below it.
Frame Interpolated(const Frame& f, int row) {
  Frame out = f;
  const int top = 16 * row;
  for (int field = 0; field < 2; ++field) {
    for (int x = 0; x < f.width; ++x) {
      const int above = f.planes[0][static_cast<size_t>(top - 2 + field) * f.width + x];
      const int below = f.planes[0][static_cast<size_t>(top + 16 + field) * f.width + x];
      for (int j = 0; j < 8; ++j) {
        const int value = (above * (8 - j) + below * (j + 1) + 4) / 9;
        out.planes[0][static_cast<size_t>(top + field + 2 * j) * f.width + x] =
            static_cast<uint8_t>(value);
      }
    }
  }
  return out;
}

// Luma PSNR over rows [top, bottom), all rows by default.
double LumaPsnr(const Frame& a, const Frame& b, int top = 0, int bottom = -1) {
  const size_t from = static_cast<size_t>(top) * a.width;
  const size_t to = bottom < 0 ? a.planes[0].size() : static_cast<size_t>(bottom) * a.width;
  double sum = 0;
  for (size_t i = from; i < to; ++i) {
    const double d = static_cast<double>(a.planes[0][i]) - static_cast<double>(b.planes[0][i]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(to - from);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

enum class Expect {
  kClean,         // the damaged row decodes to what the undamaged stream gives
  kNear,          // above 40 dB against it: one row of neighbours is missing
  kInterpolated,  // each field of the row interpolated from the rows around it
};

struct ConcealCase {
  const char* name;
  std::vector<uint8_t> (*build)();
  int picture;  // damaged picture, coding order
  int row;      // damaged macroblock row
  int frame;    // the frame it becomes, display order
  Expect expect;
  bool fields = false;  // field pictures: a macroblock row spans 32 lines
};

SequenceParams Small() {
  SequenceParams s;
  s.width = 64;
  s.height = 48;
  return s;
}

PictureParams Textured() {
  PictureParams p;
  p.macroblocks = MacroblockKind::kIntraAc;
  return p;
}

// Every macroblock predicted forward; the vector grows by one half sample
// from one macroblock to the next along a row, so each column has its own.
PictureParams Moving() {
  PictureParams p;
  p.type = 2;
  p.temporalReference = 1;
  p.fCode[0][0] = p.fCode[0][1] = 1;
  p.macroblocks = MacroblockKind::kForward;
  return p;
}

std::vector<uint8_t> IntraThenPredicted() { return BuildStream(Small(), {Textured(), Moving()}); }
std::vector<uint8_t> IntraAlone() { return BuildStream(Small(), {Textured()}); }
std::vector<uint8_t> IntraTwice() {
  PictureParams second = Textured();
  second.temporalReference = 1;
  return BuildStream(Small(), {Textured(), second});
}
// Field pictures of a square moving over a still background; the top
// field's first macroblock row of the second frame lies in the background.
std::vector<uint8_t> Fields() { return ReadFixture("mpeg2-fields.m2v"); }

const ConcealCase kConcealCases[] = {
    // The vector of the macroblocks above and below is the damaged one's.
    {"PWithNeighbours", IntraThenPredicted, 1, 1, 1, Expect::kClean},
    // Only one row of neighbours: the vector of the macroblock filled to the
    // left, half a sample off, may fit the edges better.
    {"PAtPictureTop", IntraThenPredicted, 1, 0, 1, Expect::kNear},
    {"PAtPictureBottom", IntraThenPredicted, 1, 2, 1, Expect::kNear},
    {"IWithoutReference", IntraAlone, 0, 1, 0, Expect::kInterpolated},
    // The picture around the row is the previous reference's: copied.
    {"IWithStillReference", IntraTwice, 1, 1, 1, Expect::kClean},
    {"FieldPicture", Fields, 2, 0, 1, Expect::kClean, true},
};

class ConcealTest : public ::testing::TestWithParam<ConcealCase> {};

TEST_P(ConcealTest, DamagedRowIsFilledAsPredicted) {
  const ConcealCase& c = GetParam();
  const std::vector<uint8_t> clean = c.build();
  const std::vector<uint8_t> damaged = CutSlice(clean, c.picture, c.row);
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, damaged);
  ASSERT_GT(reference.size(), static_cast<size_t>(c.frame));
  ASSERT_EQ(patched.size(), reference.size());
  ASSERT_EQ(pristine.size(), reference.size());
  const Frame& got = patched[c.frame];
  const Frame& clean_frame = reference[c.frame];
  const Frame expected = c.expect == Expect::kInterpolated ? Interpolated(got, c.row) : clean_frame;
  const int lines = c.fields ? 32 : 16;
  const int top = lines * c.row, bottom = top + lines;
  if (c.expect == Expect::kNear) {
    EXPECT_GT(LumaPsnr(got, expected, top, bottom), 40.0);
  } else {
    EXPECT_TRUE(SameRows(got, expected, top, bottom));
  }
  // The rest of the picture is decoded as without the damage.
  EXPECT_TRUE(SameRows(got, clean_frame, 0, top));
  EXPECT_TRUE(SameRows(got, clean_frame, bottom, clean_frame.height));
  // The pristine library leaves something else there.
  EXPECT_FALSE(SameRows(pristine[c.frame], expected, top, bottom));
}

INSTANTIATE_TEST_SUITE_P(Damage, ConcealTest, ::testing::ValuesIn(kConcealCases), CaseName());

// Other ways a lost packet damages a slice, all of the middle row of the P
// picture (whose neighbours above and below carry its vectors): the row is
// filled from the reference as when the slice is cut short, and the rest of
// the picture is untouched.
enum class Damage {
  kMiddleLost,   // bytes from the middle of the slice are gone: it decodes on out of step
  kTailZeroed,   // its second half reads as zeros: it seems to end cleanly, short of its row
  kTailGarbage,  // its second half is overwritten with other bits
};

std::vector<uint8_t> DamageSlice(const std::vector<uint8_t>& stream, int picture, int row,
                                 Damage damage) {
  size_t start, next;
  if (!FindSlice(stream, picture, row, &start, &next)) return stream;
  const size_t data = start + 4, middle = data + (next - data) / 2;
  std::vector<uint8_t> out = stream;
  switch (damage) {
    case Damage::kMiddleLost:
      out.erase(out.begin() + static_cast<ptrdiff_t>(data + (next - data) / 3),
                out.begin() + static_cast<ptrdiff_t>(data + 2 * (next - data) / 3));
      break;
    case Damage::kTailZeroed:
      for (size_t k = middle; k < next; ++k) out[k] = 0;
      break;
    case Damage::kTailGarbage:
      for (size_t k = middle; k < next; ++k) out[k] = static_cast<uint8_t>(0x5A ^ (k * 37));
      break;
  }
  return out;
}

class DamageKindTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamageKindTest, DamagedRowIsFilledFromTheReference) {
  const std::vector<uint8_t> clean = IntraThenPredicted();
  const std::vector<uint8_t> damaged = DamageSlice(clean, 1, 1, GetParam());
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, damaged);
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(patched.size(), reference.size());
  ASSERT_EQ(pristine.size(), reference.size());
  EXPECT_TRUE(SameRows(patched[1], reference[1], 0, reference[1].height));
  EXPECT_FALSE(SameRows(pristine[1], reference[1], 16, 32));
}

INSTANTIATE_TEST_SUITE_P(Damage, DamageKindTest,
                         ::testing::Values(Damage::kMiddleLost, Damage::kTailZeroed,
                                           Damage::kTailGarbage),
                         [](const ::testing::TestParamInfo<Damage>& param) {
                           switch (param.param) {
                             case Damage::kMiddleLost:
                               return std::string("MiddleLost");
                             case Damage::kTailZeroed:
                               return std::string("TailZeroed");
                             case Damage::kTailGarbage:
                               return std::string("TailGarbage");
                           }
                           return std::string();
                         });

// A damaged slice in the first P picture of a group: the pictures predicted
// from it, up to the next I picture, stay close to the undamaged decode.
// Measured: 40.8 to 42.6 dB with concealment, 24.3 to 24.7 dB without.
TEST(ConcealReference, NoStaleContentSpreads) {
  const std::vector<uint8_t> clean = ReadFixture("mpeg2-closed-gop.m2v");
  ASSERT_FALSE(clean.empty());
  const std::vector<uint8_t> damaged = CutSlice(clean, 1, 9);
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, damaged);
  ASSERT_EQ(patched.size(), reference.size());
  ASSERT_EQ(pristine.size(), reference.size());
  int checked = 0;
  for (size_t i = 1; i < reference.size() && reference[i].type != 1; ++i) {
    EXPECT_GT(LumaPsnr(patched[i], reference[i]), 36.0) << "frame " << i;
    EXPECT_GT(LumaPsnr(patched[i], reference[i]), LumaPsnr(pristine[i], reference[i]) + 10)
        << "frame " << i;
    ++checked;
  }
  EXPECT_GT(checked, 3);
}

// A picture whose first slice was lost, start code and all, is still
// decoded and shown, in MPEG-1 and MPEG-2 alike; the pristine library refuses
// it whole. In MPEG-2 the lost row is filled from the reference.
class LostFirstSliceTest : public ::testing::TestWithParam<bool> {};

TEST_P(LostFirstSliceTest, PictureIsShown) {
  SequenceParams s = Small();
  s.mpeg2 = GetParam();
  const std::vector<uint8_t> clean = BuildStream(s, {Textured(), Moving()});
  size_t start, next;
  ASSERT_TRUE(FindSlice(clean, 1, 0, &start, &next));
  std::vector<uint8_t> damaged = clean;
  damaged.erase(damaged.begin() + static_cast<ptrdiff_t>(start),
                damaged.begin() + static_cast<ptrdiff_t>(next));
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, damaged);
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(patched.size(), reference.size());
  EXPECT_LT(pristine.size(), reference.size());
  EXPECT_EQ(patched[1].type, 2);
  EXPECT_TRUE(SameRows(patched[1], reference[1], 16, reference[1].height));
  if (GetParam()) {
    EXPECT_GT(LumaPsnr(patched[1], reference[1], 0, 16), 40.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, LostFirstSliceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Mpeg2" : "Mpeg1");
                         });

// The offset of the start code of picture `picture` (coding order).
size_t PictureStart(const std::vector<uint8_t>& stream, int picture) {
  int pictures = -1;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0 &&
        ++pictures == picture) {
      return i;
    }
  }
  ADD_FAILURE() << "no picture " << picture;
  return stream.size();
}

std::vector<uint8_t> Erase(const std::vector<uint8_t>& stream, size_t from, size_t to) {
  std::vector<uint8_t> out = stream;
  out.erase(out.begin() + static_cast<ptrdiff_t>(from), out.begin() + static_cast<ptrdiff_t>(to));
  return out;
}

// A picture whose header arrived but none of its slices (a burst of lost
// packets, a zeroed sector) is still shown, filled from its reference: a P
// picture by the zero vector, an I picture of a still scene by a copy. The
// pristine library refuses it.
struct LostSlicesCase {
  const char* name;
  bool mpeg2;
  bool intra;  // the second picture is an I picture like the first
};

class LostSlicesTest : public ::testing::TestWithParam<LostSlicesCase> {};

TEST_P(LostSlicesTest, PictureIsShownFilledFromItsReference) {
  SequenceParams s = Small();
  s.mpeg2 = GetParam().mpeg2;
  PictureParams second = GetParam().intra ? Textured() : Moving();
  second.temporalReference = 1;
  const std::vector<uint8_t> clean = BuildStream(s, {Textured(), second});
  size_t first, next, last;
  ASSERT_TRUE(FindSlice(clean, 1, 0, &first, &next));
  ASSERT_TRUE(FindSlice(clean, 1, s.height / 16 - 1, &next, &last));
  const std::vector<uint8_t> damaged = Erase(clean, first, last);
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, damaged);
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(patched.size(), reference.size());
  EXPECT_LT(pristine.size(), reference.size());
  EXPECT_TRUE(SameRows(patched[0], reference[0], 0, reference[0].height));
  // Nothing of the picture arrived: it shows its reference.
  EXPECT_TRUE(SameRows(patched[1], reference[0], 0, reference[0].height));
}

const LostSlicesCase kLostSlicesCases[] = {
    {"Mpeg1P", false, false},
    {"Mpeg2P", true, false},
    {"Mpeg1I", false, true},
    {"Mpeg2I", true, true},
};

INSTANTIATE_TEST_SUITE_P(Damage, LostSlicesTest, ::testing::ValuesIn(kLostSlicesCases), CaseName());

// A picture whose header was lost: its slices follow those of the picture
// before and restart at the top. They are not decoded into that picture,
// which stays as the undamaged stream has it; the pristine library decodes
// them over it.
class LostHeaderTest : public ::testing::TestWithParam<bool> {};

TEST_P(LostHeaderTest, SlicesOfTheNextPictureLeaveThePictureAlone) {
  SequenceParams s = Small();
  s.mpeg2 = GetParam();
  PictureParams third = Moving();
  third.temporalReference = 2;
  third.motionCode = -2;
  const std::vector<uint8_t> clean = BuildStream(s, {Textured(), Moving(), third});
  size_t first, next;
  ASSERT_TRUE(FindSlice(clean, 2, 0, &first, &next));
  const std::vector<uint8_t> damaged = Erase(clean, PictureStart(clean, 2), first);
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, damaged);
  ASSERT_EQ(reference.size(), 3u);
  ASSERT_EQ(patched.size(), 2u);
  ASSERT_EQ(pristine.size(), 2u);
  EXPECT_TRUE(SameRows(patched[1], reference[1], 0, reference[1].height));
  EXPECT_FALSE(SameRows(pristine[1], reference[1], 0, reference[1].height));
}

INSTANTIATE_TEST_SUITE_P(Damage, LostHeaderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Mpeg2" : "Mpeg1");
                         });

// The same lost header where damage left a start code that is no header in
// its place (a zeroed sector or a cut packet whose last bytes are zeros,
// continued by a byte of a later one): the next picture's slices after it
// are judged with the picture's others and passed over. Before, the
// picture was filled at that code and the slices after it were decoded
// over it unjudged, as the pristine library decodes them.
struct NoHeaderCase {
  const char* name;
  bool mpeg2;
  uint8_t code;
};

void PrintTo(const NoHeaderCase& c, std::ostream* out) { *out << c.name; }

class NoHeaderCodeTest : public ::testing::TestWithParam<NoHeaderCase> {};

TEST_P(NoHeaderCodeTest, SlicesAfterItLeaveThePictureAlone) {
  SequenceParams s = Small();
  s.mpeg2 = GetParam().mpeg2;
  PictureParams third = Moving();
  third.temporalReference = 2;
  third.motionCode = -2;
  const std::vector<uint8_t> clean = BuildStream(s, {Textured(), Moving(), third});
  size_t first, next;
  ASSERT_TRUE(FindSlice(clean, 2, 0, &first, &next));
  const size_t header = PictureStart(clean, 2);
  std::vector<uint8_t> damaged(clean.begin(), clean.begin() + static_cast<ptrdiff_t>(header));
  damaged.insert(damaged.end(), {0x00, 0x00, 0x01, GetParam().code, 0x5a, 0x3c});
  damaged.insert(damaged.end(), clean.begin() + static_cast<ptrdiff_t>(first), clean.end());
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, damaged);
  ASSERT_EQ(reference.size(), 3u);
  ASSERT_EQ(patched.size(), 2u);
  ASSERT_EQ(pristine.size(), 2u);
  EXPECT_TRUE(SameRows(patched[1], reference[1], 0, reference[1].height));
  EXPECT_FALSE(SameRows(pristine[1], reference[1], 0, reference[1].height));
}

const NoHeaderCase kNoHeaderCases[] = {
    {"Mpeg1Reserved", false, 0xb0},
    {"Mpeg1SequenceError", false, 0xb4},
    {"Mpeg2UserData", true, 0xb2},
    {"Mpeg2Extension", true, 0xb5},
};

INSTANTIATE_TEST_SUITE_P(Damage, NoHeaderCodeTest, ::testing::ValuesIn(kNoHeaderCases), CaseName());


// A lost packet that held the value byte of the last slice's start code and
// the rest of that slice leaves the prefix straight before the next
// picture's start code: 00 00 01 00 00 01 00. The next picture's header
// arrived whole, and it is decoded and shown, whether the bytes come in one
// block or one by one; the pristine library takes the prefix and the zero
// after it for a picture start code, of coding type 0, and the real one's
// bytes for that picture's header: the picture is not shown.
struct LostCodeValueCase {
  const char* name;
  bool mpeg2;
  size_t chunk;
};

class LostCodeValueTest : public ::testing::TestWithParam<LostCodeValueCase> {};

TEST_P(LostCodeValueTest, NextPictureIsShown) {
  SequenceParams s = Small();
  s.mpeg2 = GetParam().mpeg2;
  PictureParams third = Textured();
  third.temporalReference = 2;
  const std::vector<uint8_t> clean = BuildStream(s, {Textured(), Moving(), third});
  size_t start, next;
  ASSERT_TRUE(FindSlice(clean, 1, s.height / 16 - 1, &start, &next));
  ASSERT_EQ(next, PictureStart(clean, 2));
  const std::vector<uint8_t> damaged = Erase(clean, start + 3, next);
  const std::vector<Frame> reference = Decode(clean);
  const std::vector<Frame> patched = Decode(damaged, true, GetParam().chunk);
  const std::vector<Frame> pristine = Decode(damaged, false, GetParam().chunk);
  ASSERT_EQ(reference.size(), 3u);
  ASSERT_EQ(patched.size(), reference.size());
  EXPECT_TRUE(SameRows(patched[1], reference[1], 0, 16));
  EXPECT_EQ(patched[2].type, 1);
  EXPECT_TRUE(SameRows(patched[2], reference[2], 0, reference[2].height));
  EXPECT_FALSE(pristine.size() == reference.size() && pristine[2].type == 1 &&
               SameRows(pristine[2], reference[2], 0, reference[2].height));
}

const LostCodeValueCase kLostCodeValueCases[] = {
    {"Mpeg1", false, 0},
    {"Mpeg2", true, 0},
    {"Mpeg1ByteByByte", false, 1},
    {"Mpeg2ByteByByte", true, 1},
};

INSTANTIATE_TEST_SUITE_P(Damage, LostCodeValueTest, ::testing::ValuesIn(kLostCodeValueCases),
                         CaseName());

// MPEG-1 slices may leave gaps, which a picture whose slices are intact
// keeps as the library leaves them; in a picture with a damaged slice the
// gap is filled like the damaged slice.
TEST(ConcealMpeg1Gaps, GapIsFilledOnlyInADamagedPicture) {
  SequenceParams s = Small();
  s.mpeg2 = false;
  const std::vector<uint8_t> clean = BuildStream(s, {Textured(), Moving()});
  size_t start, next;
  ASSERT_TRUE(FindSlice(clean, 1, 1, &start, &next));
  const std::vector<uint8_t> gap = Erase(clean, start, next);
  const std::vector<uint8_t> damaged = CutSlice(gap, 1, 2);
  const std::vector<Frame> reference = Decode(clean);
  const std::vector<Frame> intact = Decode(gap);
  const std::vector<Frame> patched = Decode(damaged);
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(intact.size(), 2u);
  ASSERT_EQ(patched.size(), 2u);
  EXPECT_TRUE(SameRows(intact[1], reference[1], 0, 16));
  EXPECT_TRUE(SameRows(intact[1], reference[1], 32, 48));
  EXPECT_FALSE(SameRows(intact[1], reference[1], 16, 32));
  EXPECT_TRUE(SameRows(patched[1], reference[1], 0, 16));
  EXPECT_GT(LumaPsnr(patched[1], reference[1], 16, 48), 35.0);
}

// A macroblock of a P picture: increment 1, motion compensated and not
// coded, the zero vector.
const std::string kStill = "1" "001" "1" "1";

// An MPEG-1 sequence of 64 x 48: an I picture, then the header of a P
// picture whose slices the caller writes.
void PutMpeg1IntraThenP(BitWriter& w) {
  SequenceParams s = Small();
  s.mpeg2 = false;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  PutPicture(w, s, Textured());
  PictureParams p;
  p.type = 2;
  p.temporalReference = 1;
  PutPictureHeader(w, p);
}

// An MPEG-1 I picture of 64 x 48, then a P picture coded as one slice that
// repeats it (every macroblock predicted with the zero vector, no residual)
// for its first seven macroblocks, and then `tail`: the bits of the rest as
// an error that still decodes as valid codes leaves them.
std::vector<uint8_t> Mpeg1RepeatThen(const std::string& tail) {
  BitWriter w;
  PutMpeg1IntraThenP(w);
  w.StartCode(0x01);
  w.Put(8, 5);  // quantiser_scale
  w.Put(0, 1);  // extra_bit_slice
  for (int k = 0; k < 7; ++k) w.Code(kStill.c_str());
  w.Code(tail.c_str());
  w.StartCode(0xb7);
  return w.Finish();
}

// The tail of the damaged picture: macroblock 7 (the last of the middle
// row) coded without motion, with a residual in each luma block, then what
// no valid stream holds at macroblock 8 (the first of the last row), and
// after two more macroblocks an invalid macroblock type.
const std::string kGarbage = "1" "01" "111" "00110010" "00110010" "00110010" "00110010";
const std::string kInvalidType = "1" "000000";

// A vector half a sample left of the picture, at macroblock 8.
const std::string kLeftOfThePicture = "1" "001" "011" "1";

struct ImpossibleCase {
  const char* name;
  std::string tail;
  bool afterDamage;  // the I picture's last slice is cut short first
};

void PrintTo(const ImpossibleCase& c, std::ostream* out) { *out << c.name; }

const ImpossibleCase kImpossibleCases[] = {
    {"VectorLeftOfThePicture", kGarbage + kLeftOfThePicture + kStill + kStill + kInvalidType,
     false},
    // half a sample below it
    {"VectorBelowThePicture", kGarbage + "1" "001" "1" "010" + kStill + kStill + kInvalidType,
     false},
    // a run of skipped macroblocks past the picture's end (increment 5)
    {"SkipsPastThePicture", kGarbage + "0010" "001" "1" "1", false},
    // back in step after the vector: the slice ends where a slice may
    {"EndsAsASliceMay", kGarbage + kLeftOfThePicture + kStill + kStill + kStill, true},
};

class ConcealImpossibleTest : public ::testing::TestWithParam<ImpossibleCase> {};

// A damaged MPEG-1 slice longer than a row keeps what precedes its first
// invalid code but for a margin. Where what precedes it holds something no
// valid stream has (a vector past the picture, which the slice decoder
// clamps, or skips past the picture's end), the decoder was out of step
// there too, and the slice is kept only up to the margin before that; in a
// stream that has shown damage, so is a slice that ends as a slice may but
// holds such a thing. Here the garbage macroblock before it is filled from
// the still reference, and the picture comes out as a repeat of its
// reference; the pristine library shows the garbage.
TEST_P(ConcealImpossibleTest, SliceIsKeptOnlyUpToIt) {
  const ImpossibleCase& c = GetParam();
  std::vector<uint8_t> damaged = Mpeg1RepeatThen(c.tail);
  if (c.afterDamage) damaged = CutSlice(damaged, 0, 2);
  const std::vector<Frame> patched = Decode(damaged);
  const std::vector<Frame> pristine = Decode(damaged, false);
  ASSERT_EQ(patched.size(), 2u);
  ASSERT_EQ(pristine.size(), 2u);
  EXPECT_TRUE(SameRows(pristine[0], patched[0], 0, 32));
  EXPECT_FALSE(SameRows(pristine[1], patched[0], 16, 32));
  EXPECT_TRUE(SameRows(patched[1], patched[0], 0, 48));
}

INSTANTIATE_TEST_SUITE_P(Damage, ConcealImpossibleTest, ::testing::ValuesIn(kImpossibleCases),
                         CaseName());

// A stream that has shown no damage decodes such a slice, which ends as a
// slice may, as the pristine library does: whatever it holds, a rule that
// a stream without errors could trip never acts on one.
TEST(ConcealImpossible, IntactStreamDecodesAsThePristineLibrary) {
  const std::vector<uint8_t> stream =
      Mpeg1RepeatThen(kGarbage + kLeftOfThePicture + kStill + kStill + kStill);
  const std::vector<Frame> patched = Decode(stream);
  const std::vector<Frame> pristine = Decode(stream, false);
  ASSERT_EQ(patched.size(), 2u);
  ASSERT_EQ(pristine.size(), 2u);
  EXPECT_FALSE(SameRows(patched[1], patched[0], 16, 32));
  for (size_t k = 0; k < patched.size(); ++k) {
    EXPECT_TRUE(SameRows(patched[k], pristine[k], 0, 48)) << k;
  }
}

// An MPEG-1 I picture of 64 x 48, then a P picture coded as one slice per
// macroblock row: `above` and `below` the bits of its first and last
// row's four macroblocks (no slice for an empty one), `middle` those of
// its middle row's slice.
std::vector<uint8_t> Mpeg1Rows(const std::string& above, const std::string& middle,
                               const std::string& below) {
  BitWriter w;
  PutMpeg1IntraThenP(w);
  const std::string* const rows[] = {&above, &middle, &below};
  for (int row = 0; row < 3; ++row) {
    if (rows[row]->empty()) continue;
    w.StartCode(static_cast<uint8_t>(row + 1));
    w.Put(8, 5);  // quantiser_scale
    w.Put(0, 1);  // extra_bit_slice
    w.Code(rows[row]->c_str());
  }
  w.StartCode(0xb7);
  return w.Finish();
}

// Rows that repeat the reference, and rows that move by half a sample
// down (the first row) or up (the last), each vector inside the picture.
const std::string kStillRow = kStill + kStill + kStill + kStill;
const std::string kDownRow = "1" "001" "1" "010" + kStill + kStill + kStill;
const std::string kUpRow = "1" "001" "1" "011" + kStill + kStill + kStill;

// The middle row's slice damaged: two macroblocks that repeat the
// reference, two intra macroblocks of a bright level, then macroblocks
// with a residual (kGarbage's first) that run on past the row into the
// last one, where its own slice starts, and an invalid macroblock type
// three macroblocks after the row's end.
const std::string kIntraBright = "1" "00011" "11110" "111100" "10" "100" "10" "100" "10" "100" "10"
                                 "00" "10" "00" "10";
const std::string kRunsOn = kStill + kStill + kIntraBright + kIntraBright + kGarbage + kGarbage +
                            kGarbage + kInvalidType;

struct RunsOnCase {
  const char* name;
  std::string above, below;
  bool copied;  // the row repeats the reference, or keeps what the slice left
};

void PrintTo(const RunsOnCase& c, std::ostream* out) { *out << c.name; }

const RunsOnCase kRunsOnCases[] = {
    {"StillPicture", kStillRow, kStillRow, true},
    // the last row's slice lost: the damaged one runs on into its place
    {"StillPictureWithoutSuccessor", kStillRow, "", true},
    {"PictureMoves", kDownRow, kUpRow, false},
};

class ConcealRunsOnTest : public ::testing::TestWithParam<RunsOnCase> {};

// A damaged MPEG-1 slice whose decoder, out of step, ran on past its row
// and met its error in the next one was kept up to the margin before its
// error or up to its successor: its whole row, or more where the
// successor was lost. Where the picture repeats its reference above and
// below it, a macroblock of it that moves there is what a still picture
// does not hold: the slice is kept only up to it, and the rest is copied
// from the reference. Where the picture moves around it, the slice is
// kept as before, as the pristine library shows it.
TEST_P(ConcealRunsOnTest, SliceIsKeptOnlyWhereItFitsThePicture) {
  const RunsOnCase& c = GetParam();
  const std::vector<uint8_t> stream = Mpeg1Rows(c.above, kRunsOn, c.below);
  const std::vector<Frame> patched = Decode(stream);
  const std::vector<Frame> pristine = Decode(stream, false);
  ASSERT_EQ(patched.size(), 2u);
  ASSERT_EQ(pristine.size(), 2u);
  EXPECT_TRUE(SameRows(patched[0], pristine[0], 0, 48));
  EXPECT_FALSE(SameRows(pristine[1], pristine[0], 16, 32));
  EXPECT_TRUE(SameRows(patched[1], pristine[1], 0, 16));
  if (!c.below.empty()) {
    EXPECT_TRUE(SameRows(patched[1], pristine[1], 32, 48));
  }
  if (c.copied) {
    EXPECT_TRUE(SameRows(patched[1], patched[0], 0, 48));
  } else {
    EXPECT_TRUE(SameRows(patched[1], pristine[1], 16, 32));
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, ConcealRunsOnTest, ::testing::ValuesIn(kRunsOnCases),
                         CaseName());

// The dct_dc_size code and the differential of an intra block's DC.
void PutDc(BitWriter& w, int diff, bool chroma) {
  static const char* const kLuma[] = {"100", "00", "01", "101", "110", "1110", "11110", "111110"};
  static const char* const kChroma[] = {"00",   "01",    "10",     "110",
                                        "1110", "11110", "111110", "1111110"};
  int size = 0;
  while ((1 << size) <= std::abs(diff)) ++size;
  w.Code(chroma ? kChroma[size] : kLuma[size]);
  if (size > 0) w.Put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
}

// The level that stands for an invalid macroblock type in PutFlatSlice's
// levels (the slice ends there).
constexpr int kInvalidMacroblock = -1;

// An intra slice of flat blocks that starts at the first macroblock of row
// `row`: each macroblock at its own luma level (chroma at 128), as many as
// `levels` holds (more than a row's run on into the rows below).
void PutFlatSlice(BitWriter& w, int row, const std::vector<int>& levels) {
  w.StartCode(static_cast<uint8_t>(row + 1));
  w.Put(8, 5);          // quantiser_scale_code
  w.Put(0, 1);          // extra_bit_slice
  int predictor = 128;  // the DC predictors start at 128 in each slice
  for (const int level : levels) {
    if (level == kInvalidMacroblock) {
      w.Code("1" "00");  // no intra macroblock type starts with two zeros
      return;
    }
    w.Code("11");  // macroblock_address_increment 1, intra
    for (int block = 0; block < 6; ++block) {
      PutDc(w, block == 0 ? level - predictor : 0, block >= 4);
      w.Code("10");  // end of block
    }
    predictor = level;
  }
}

// An MPEG-1 I picture of 64 x 48, flat at 100 and coded as one slice per
// macroblock row, then a picture coded as one slice that repeats it: an I
// picture of the same flat macroblocks, or a P picture whose macroblocks
// are predicted with the zero vector without a residual. Its macroblock 8
// (the first of the last row) has a residual instead (intra: the DC, the
// rest of its blocks flat), whose first luma block holds a code that runs
// past the block's last coefficient: an escape to position 60 (59 in a
// non-intra block) with run 7 after it. The library reads that code as an
// escape from its bits on, which here make one of run 0 and level 64.
std::vector<uint8_t> OverlongRunStream(int type) {
  SequenceParams s = Small();
  s.mpeg2 = false;
  BitWriter w;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  PictureParams p = Textured();
  PutPictureHeader(w, p);
  for (int row = 0; row < 3; ++row) PutFlatSlice(w, row, std::vector<int>(4, 100));
  p.type = type;
  p.temporalReference = 1;
  PutPictureHeader(w, p);
  w.StartCode(0x01);
  w.Put(8, 5);  // quantiser_scale_code
  w.Put(0, 1);  // extra_bit_slice
  int predictor = 128;
  for (int k = 0; k < 12; ++k) {
    if (type == 2 && k != 8) {
      w.Code(kStill.c_str());
      continue;
    }
    w.Code(type == 1 ? "11" : "101111");  // intra, or coded without motion, the luma blocks
    for (int block = 0; block < (type == 1 ? 6 : 4); ++block) {
      if (type == 1) PutDc(w, block == 0 ? 100 - predictor : 0, block >= 4);
      predictor = 100;
      if (k == 8 && block == 0) {
        w.Code("000001");  // escape
        w.Put(59, 6);
        w.Put(1, 8);
        w.Code("0001000");  // run 7, level +1: past the last coefficient
        w.Put(0, 5);
        w.Put(64, 8);
      } else if (type == 2) {
        w.Code("001100");  // run 4, level +1
      }
      w.Code("10");  // end of block
    }
  }
  w.StartCode(0xb7);
  return w.Finish();
}

struct OverlongRunCase {
  const char* name;
  int type;
};

void PrintTo(const OverlongRunCase& c, std::ostream* out) { *out << c.name; }

class ConcealOverlongRunTest : public ::testing::TestWithParam<OverlongRunCase> {};

// An MPEG-1 code of up to 8 bits whose run passes the block's last
// coefficient takes the library's escape path, which reads it as an escape
// and goes on: without an invalid code noted there, the macroblock (and
// what the decoder, out of step, makes of the rest of the slice) was kept.
// It is an error of the slice: the macroblocks from two before it on are
// copied from the still reference, where the pristine library shows the
// misread coefficient.
TEST_P(ConcealOverlongRunTest, SliceIsKeptOnlyUpToIt) {
  const std::vector<uint8_t> stream = OverlongRunStream(GetParam().type);
  const std::vector<Frame> patched = Decode(stream);
  const std::vector<Frame> pristine = Decode(stream, false);
  ASSERT_EQ(patched.size(), 2u);
  ASSERT_EQ(pristine.size(), 2u);
  EXPECT_TRUE(SameRows(pristine[1], pristine[0], 0, 32));
  EXPECT_FALSE(SameRows(pristine[1], pristine[0], 32, 48));
  EXPECT_TRUE(SameRows(patched[0], pristine[0], 0, 48));
  EXPECT_TRUE(SameRows(patched[1], patched[0], 0, 48));
}

const OverlongRunCase kOverlongRunCases[] = {
    {"Intra", 1},
    {"NonIntra", 2},
};

INSTANTIATE_TEST_SUITE_P(Damage, ConcealOverlongRunTest, ::testing::ValuesIn(kOverlongRunCases),
                         CaseName());

// An MPEG-2 I picture of 64 x 48, one slice per macroblock row, every block
// flat: each macroblock at its own luma level (chroma at 128).
void PutFlatIntra(BitWriter& w, int temporal_reference,
                  const std::vector<std::vector<int>>& levels) {
  PictureParams p = Textured();
  p.temporalReference = temporal_reference;
  PutPictureHeader(w, p);
  PutPictureCodingExtension(w, p);
  for (size_t row = 0; row < levels.size(); ++row) {
    PutFlatSlice(w, static_cast<int>(row), levels[row]);
  }
}

// MPEG-2 I pictures as PutFlatIntra makes them, each row at one level.
std::vector<uint8_t> FlatRows(const std::vector<std::vector<int>>& pictures) {
  BitWriter w;
  PutSequence(w, Small());
  PutGroupOfPictures(w);
  for (size_t k = 0; k < pictures.size(); ++k) {
    std::vector<std::vector<int>> levels;
    for (const int level : pictures[k]) levels.push_back(std::vector<int>(4, level));
    PutFlatIntra(w, static_cast<int>(k), levels);
  }
  w.StartCode(0xb7);
  return w.Finish();
}

// The header and coding extension of an MPEG-2 P picture, the second picture
// shown (forward f_code 1 in both directions).
void PutSecondPPicture(BitWriter& w) {
  PictureParams p;
  p.type = 2;
  p.temporalReference = 1;
  p.fCode[0][0] = p.fCode[0][1] = 1;
  PutPictureHeader(w, p);
  PutPictureCodingExtension(w, p);
}

// The start of an MPEG-2 slice in macroblock row `row`.
void PutSliceStart(BitWriter& w, int row) {
  w.StartCode(static_cast<uint8_t>(row + 1));
  w.Put(8, 5);  // quantiser_scale_code
  w.Put(0, 1);  // extra_bit_slice
}

// A macroblock of an MPEG-2 P picture, motion compensated and not coded:
// its macroblock_address_increment, its horizontal motion (`x`, the code
// with its sign and residual) and the vertical motion_code 0.
void PutForward(BitWriter& w, const char* increment, const char* x) {
  w.Code(increment);
  w.Code("001");
  w.Code(x);
  w.Code("1");
}

// An I picture of flat macroblocks, the second of its middle row brighter
// than the others, then a P picture that repeats it (every macroblock
// predicted with the zero vector, no residual) but for the right half of
// its middle row, a slice of its own whose macroblocks move by `dx` half
// samples. The left half of that row is a slice of its own too.
std::vector<uint8_t> RepeatWithMovingPart(const char* dx) {
  const SequenceParams s = Small();
  BitWriter w;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  PutFlatIntra(w, 0, {{100, 100, 100, 100}, {100, 180, 100, 100}, {100, 100, 100, 100}});
  PutSecondPPicture(w);
  for (int row = 0; row < 3; ++row) {
    PutSliceStart(w, row);
    for (int column = 0; column < (row == 1 ? 2 : 4); ++column) PutForward(w, "1", "1");
    if (row != 1) continue;
    PutSliceStart(w, row);
    PutForward(w, "010", dx);  // the third macroblock of the row
    PutForward(w, "1", "1");   // the same vector again
  }
  w.StartCode(0xb7);
  return w.Finish();
}

// Where the decoded macroblocks above and below a lost one repeat the
// reference, it is copied from the reference with the zero vector, even
// where a decoded neighbour's vector fits its edges better (here the
// bright macroblock steps against all its neighbours, and a vector that
// moves part of it out fits the right neighbour): a slideshow's P
// pictures, or the still background of a scene. The pristine library
// leaves the row as the frame buffer held it.
TEST(ConcealStillPicture, LostMacroblocksOfARepeatAreCopied) {
  for (const char* dx : {"0000010110", "0000110", "00010"}) {  // +8, +4, +3 half samples
    SCOPED_TRACE(dx);
    const std::vector<uint8_t> clean = RepeatWithMovingPart(dx);
    const auto [reference, patched, pristine] = DecodeThreeWays(clean, CutSlice(clean, 1, 1));
    ASSERT_EQ(reference.size(), 2u);
    ASSERT_EQ(patched.size(), 2u);
    ASSERT_EQ(pristine.size(), 2u);
    // the undamaged picture repeats its reference where it does not move
    EXPECT_TRUE(SameRows(reference[1], reference[0], 0, 16));
    EXPECT_TRUE(SameRows(patched[1], reference[1], 0, reference[1].height));
    EXPECT_FALSE(SameRows(pristine[1], reference[1], 16, 32));
  }
}

// An I picture of flat columns (levels 60, 100, 140 and 180), then a P
// picture that moves it right by a macroblock: in every row the first
// macroblock predicted with the zero vector, the others from 16 samples to
// their left. Each row is two slices of two macroblocks; with `damaged`
// the second slice of each row has an invalid macroblock type in its first
// macroblock, so that the right two columns have no decoded macroblock.
std::vector<uint8_t> ShiftedColumns(bool damaged) {
  BitWriter w;
  PutSequence(w, Small());
  PutGroupOfPictures(w);
  PutFlatIntra(w, 0, std::vector<std::vector<int>>(3, {60, 100, 140, 180}));
  PictureParams p;
  p.type = 2;
  p.temporalReference = 1;
  p.fCode[0][0] = 2;
  p.fCode[0][1] = 1;
  PutPictureHeader(w, p);
  PutPictureCodingExtension(w, p);
  // the horizontal motion: 32 half samples to the left (motion_code 16,
  // negative, residual 1), or the vector of the macroblock before
  const char* const left = "000000110011";
  const char* const same = "1";
  for (int row = 0; row < 3; ++row) {
    PutSliceStart(w, row);
    PutForward(w, "1", "1");  // the zero vector
    PutForward(w, "1", left);
    PutSliceStart(w, row);
    if (damaged) {
      w.Code("010");        // the third macroblock of the row
      w.Code("000000111");  // no macroblock type starts with six zeros
      continue;
    }
    PutForward(w, "010", left);
    PutForward(w, "1", same);
  }
  w.StartCode(0xb7);
  return w.Finish();
}

// Where a column of a P picture has no decoded macroblock, whether the
// picture's decoded macroblocks repeat the reference decides: here most of
// them move, so the lost ones take their neighbours' vectors instead of the
// zero vector's copy. Every decoded macroblock of the picture is predicted
// forward, which must not pass for the mark of an I picture's DC step.
TEST(ConcealStillPicture, LostColumnsOfAMovingPictureFollowItsVectors) {
  const auto [reference, patched, pristine] =
      DecodeThreeWays(ShiftedColumns(false), ShiftedColumns(true));
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(patched.size(), 2u);
  ASSERT_EQ(pristine.size(), 2u);
  const Frame& moved = reference[1];
  // the undamaged picture is the I picture moved right by a macroblock
  for (int column = 0; column < 4; ++column) {
    EXPECT_EQ(int{moved.planes[0][static_cast<size_t>(20 * moved.width + 16 * column + 8)]},
              column == 0 ? 60 : 20 + 40 * column);
  }
  EXPECT_TRUE(SameRows(patched[1], moved, 0, moved.height));
  EXPECT_FALSE(SameRows(pristine[1], moved, 0, moved.height));
}

// An I picture of 64 x 64 flat macroblocks: a bright graphic (150, the
// second macroblock of the first two rows) on a dim background (24) above
// a black one (16, the last two rows); then a P picture that repeats it:
// every macroblock predicted forward with the zero vector and no residual,
// but for the graphic's first macroblock, coded intra at its level, and
// black macroblock MOVED of the first black row, predicted with a vector of
// 8 half samples down (the black below it: as an encoder's search on a flat
// background may pick any vector). The P picture's second row is the
// damaged one.
std::vector<uint8_t> GraphicOverBlack(int moved = 0) {
  SequenceParams s = Small();
  s.height = 64;
  BitWriter w;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  const std::vector<int> graphic = {24, 150, 24, 24}, black(4, 16);
  PutFlatIntra(w, 0, {graphic, graphic, black, black});
  PutSecondPPicture(w);
  // macroblock_address_increment 1, motion compensated and not coded, the
  // horizontal and the vertical motion_code
  const auto forward = [&w](const char* y) {
    w.Code("1");
    w.Code("001");
    w.Code("1");
    w.Code(y);
  };
  for (int row = 0; row < 4; ++row) {
    w.StartCode(static_cast<uint8_t>(row + 1));
    w.Put(8, 5);  // quantiser_scale_code
    w.Put(0, 1);  // extra_bit_slice
    for (int column = 0; column < 4; ++column) {
      if (row == 0 && column == 1) {
        w.Code("1");
        w.Code("00011");  // intra; the DC predictors start at 128
        for (int block = 0; block < 6; ++block) {
          PutDc(w, block == 0 ? 150 - 128 : 0, block >= 4);
          w.Code("10");  // end of block
        }
      } else if (row == 2 && (column == moved || column == moved + 1)) {
        forward(column == moved ? "0000010110" : "0000010111");  // +8, then back to 0
      } else {
        forward("1");
      }
    }
  }
  w.StartCode(0xb7);
  return w.Finish();
}

// The lost row's first macroblock (dim, between the dim row above and the
// black one below) is filled with the black macroblock's vector below it,
// which fits its edges best and leaves it within a few levels of the
// reference. That filled macroblock passes its vector on to none of the
// graphic's: the decoded neighbour below the graphic holds the zero vector
// (and the one above is intra), and the graphic is copied as it was. With
// the vector, moved 4 lines down, its bottom lines would be black and fit
// the black row below it better than its own.
TEST(ConcealFlatBackground, FilledFlatNeighbourPassesOnNoVector) {
  const std::vector<uint8_t> clean = GraphicOverBlack();
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, CutSlice(clean, 1, 1));
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(patched.size(), 2u);
  ASSERT_EQ(pristine.size(), 2u);
  // the undamaged P picture repeats the I picture
  EXPECT_TRUE(SameRows(reference[1], reference[0], 0, 64));
  for (int y = 16; y < 32; ++y) {
    for (int x = 16; x < 32; ++x) {
      EXPECT_EQ(patched[1].planes[0][static_cast<size_t>(y) * 64 + x], 150) << x << "," << y;
    }
  }
  EXPECT_TRUE(SameRows(patched[1], reference[1], 32, 64));
  EXPECT_FALSE(SameRows(pristine[1], reference[1], 16, 32));
}

// Here the vector lies right below the graphic. That decoded neighbour
// repeats the reference at its place, as the zero vector predicts it, and
// offers the zero vector instead of its own: the graphic is copied as it
// was, but for the step against the black neighbour below (predicted
// otherwise), which runs down over its bottom half (8/9 of it on its last
// line, 1/9 less on each line above). With the vector, moved 4 lines down,
// its bottom 4 lines would be black and fit the black neighbour below
// better than its own.
TEST(ConcealFlatBackground, DecodedFlatNeighbourOffersTheZeroVector) {
  const std::vector<uint8_t> clean = GraphicOverBlack(1);
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, CutSlice(clean, 1, 1));
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(patched.size(), 2u);
  EXPECT_TRUE(SameRows(reference[1], reference[0], 0, 64));
  for (int y = 16; y < 32; ++y) {
    const int seam = y < 24 ? 0 : (16 - 150) * (y - 23) / 9;
    for (int x = 16; x < 32; ++x) {
      EXPECT_NEAR(int{patched[1].planes[0][static_cast<size_t>(y) * 64 + x]}, 150 + seam, 1)
          << x << "," << y;
    }
  }
  EXPECT_TRUE(SameRows(patched[1], reference[1], 32, 64));
}

// An I picture of 64 x 48 flat at 100, then a P picture whose first and
// last rows are intra coded, flat at their own levels (a graphic that came
// in over the still background): its middle row is the damaged one.
std::vector<uint8_t> NewRowsOverFlat(int above, int below) {
  BitWriter w;
  PutSequence(w, Small());
  PutGroupOfPictures(w);
  const std::vector<int> flat(4, 100);
  PutFlatIntra(w, 0, {flat, flat, flat});
  PutSecondPPicture(w);
  for (int row = 0; row < 3; ++row) {
    const int level = row == 0 ? above : row == 2 ? below : 100;
    w.StartCode(static_cast<uint8_t>(row + 1));
    w.Put(8, 5);  // quantiser_scale_code
    w.Put(0, 1);  // extra_bit_slice
    for (int column = 0; column < 4; ++column) {
      w.Code("1");      // macroblock_address_increment 1
      w.Code("00011");  // intra; the DC predictors start at 128
      for (int block = 0; block < 6; ++block) {
        PutDc(w, column == 0 && block == 0 ? level - 128 : 0, block >= 4);
        w.Code("10");  // end of block
      }
    }
  }
  w.StartCode(0xb7);
  return w.Finish();
}

struct SeamCase {
  const char* name;
  int above, below;  // the P picture's first and last rows
};

void PrintTo(const SeamCase& c, std::ostream* out) { *out << c.name; }

class ConcealSeamTest : public ::testing::TestWithParam<SeamCase> {};

// The lost row's neighbours are intra coded, so no vector is there to take:
// it is filled with the zero vector's copy of the reference, flat at 100.
// Against each flat neighbour that steps from it, the step runs down over
// the half of the row next to that neighbour, line by line (an eighth less
// of it each line, by ninths: 8/9 of it on the line next to the edge); a
// neighbour at the copy's level leaves its half as the copy is. Without
// the rule every line of the row is at 100.
TEST_P(ConcealSeamTest, StepToAFlatNeighbourRunsDownOverHalfTheFilledRow) {
  const SeamCase& c = GetParam();
  const std::vector<uint8_t> clean = NewRowsOverFlat(c.above, c.below);
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, CutSlice(clean, 1, 1));
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(patched.size(), 2u);
  EXPECT_EQ(int{reference[1].planes[0][0]}, c.above);
  EXPECT_EQ(int{reference[1].planes[0][40 * 64]}, c.below);
  EXPECT_TRUE(SameRows(patched[1], reference[1], 0, 16));
  EXPECT_TRUE(SameRows(patched[1], reference[1], 32, 48));
  for (int t = 0; t < 8; ++t) {
    for (int x = 0; x < 64; x += 9) {
      EXPECT_EQ(int{patched[1].planes[0][static_cast<size_t>(16 + t) * 64 + x]},
                100 + (c.above - 100) * (8 - t) / 9)
          << x << "," << 16 + t;
      EXPECT_EQ(int{patched[1].planes[0][static_cast<size_t>(31 - t) * 64 + x]},
                100 + (c.below - 100) * (8 - t) / 9)
          << x << "," << 31 - t;
    }
  }
}

const SeamCase kSeamCases[] = {
    {"BrighterAround", 160, 160},
    {"DarkerAbove", 40, 100},
    {"SameAsTheCopy", 100, 100},
};

INSTANTIATE_TEST_SUITE_P(Damage, ConcealSeamTest, ::testing::ValuesIn(kSeamCases), CaseName());

// In a stream that has shown damage (a slice of the first picture cut
// short), an I picture's row whose luma level steps against the row above
// and against the reference is kept when the row below continues it (an
// edge of the picture's content) and copied from the still reference when
// the row below steps back (the bar that a shifted DC level makes).
struct StepCase {
  const char* name;
  int first;              // luma level of the first picture
  std::vector<int> rows;  // luma levels of the second picture's rows
  bool kept;              // its middle row as decoded, or the reference's
};

// gtest prints a parameter's name instead of its bytes (a copy's padding is
// not initialised).
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class DcStepRowBelowTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(DcStepRowBelowTest, MiddleRowIsJudgedByTheRowBelow) {
  const StepCase& c = GetParam();
  const std::vector<uint8_t> clean = FlatRows({{c.first, c.first, c.first}, c.rows});
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, CutSlice(clean, 0, 1));
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(patched.size(), 2u);
  EXPECT_EQ(reference[1].planes[0][16 * 64], c.rows[1]);
  EXPECT_TRUE(SameRows(patched[1], reference[1], 0, 16));
  EXPECT_TRUE(SameRows(patched[1], reference[1], 32, 48));
  EXPECT_EQ(SameRows(patched[1], reference[1], 16, 32), c.kept);
  if (!c.kept) {
    EXPECT_TRUE(SameRows(patched[1], patched[0], 16, 32));
  }
}

const StepCase kStepCases[] = {
    {"Edge", 100, {100, 180, 180}, true},
    {"DarkEdge", 180, {180, 100, 100}, true},
    {"Bar", 100, {100, 180, 100}, false},
    {"DarkBar", 180, {180, 100, 180}, false},
};

INSTANTIATE_TEST_SUITE_P(Damage, DcStepRowBelowTest, ::testing::ValuesIn(kStepCases), CaseName());

// Two I pictures of 128 x 48, flat at 100 but for the second picture's
// middle row: the slice `middle` writes, which ends where its last
// macroblock does.
std::vector<uint8_t> FlatWithMiddleRow(const std::vector<int>& middle) {
  SequenceParams s = Small();
  s.width = 128;
  BitWriter w;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  const std::vector<int> flat(8, 100);
  PutFlatIntra(w, 0, {flat, flat, flat});
  PutFlatIntra(w, 1, {flat, middle, flat});
  w.StartCode(0xb7);
  return w.Finish();
}

// In a stream that has shown damage, a slice of an I picture that ends
// cleanly short of its row (the decoder, out of step, ran into the zero
// bits before the next start code) keeps none of its macroblocks, also
// when a DC step in it would keep what precedes the step: the row is
// copied from the still reference.
TEST(ConcealShortSlice, NoneOfItIsKept) {
  const std::vector<std::vector<int>> middles = {
      {108, 108, 108, 108, 108, 108},
      {108, 180, 180, 180, 180, 180},  // a step from its second macroblock
  };
  for (const std::vector<int>& middle : middles) {
    SCOPED_TRACE(middle[1]);
    const std::vector<Frame> patched = Decode(CutSlice(FlatWithMiddleRow(middle), 0, 1));
    ASSERT_EQ(patched.size(), 2u);
    EXPECT_EQ(patched[0].planes[0][16 * 128], 100);
    EXPECT_TRUE(SameRows(patched[1], patched[0], 0, 48));
  }
}

// An I picture whose middle row is lost, after an I picture of the same
// rows `change` levels darker: where the rows around it changed over time
// much less than the reference changes from row to row, the row is copied
// from the reference; where the picture changed as much as that, it is
// interpolated between the rows above and below.
TEST(ConcealIntraCopy, CopiedWhereThePictureChangedLessThanItVaries) {
  for (const int change : {0, 10, 60}) {
    SCOPED_TRACE(change);
    const std::vector<uint8_t> clean =
        FlatRows({{100, 180, 100}, {100 + change, 180 + change, 100 + change}});
    const std::vector<Frame> patched = Decode(CutSlice(clean, 1, 1));
    ASSERT_EQ(patched.size(), 2u);
    const int expected = change < 40 ? 180 : 100 + change;
    for (int y = 16; y < 32; ++y) {
      EXPECT_EQ(patched[1].planes[0][static_cast<size_t>(y) * 64 + 10], expected) << y;
    }
  }
}

// I pictures of 64 x 48 (or WIDTH x HEIGHT) whose slices PutFlatSlice writes:
// each picture a list of slices, each the row it starts in and its
// macroblocks' levels.
using FlatSlices = std::vector<std::pair<int, std::vector<int>>>;

std::vector<uint8_t> FlatPictures(bool mpeg2, const std::vector<FlatSlices>& pictures,
                                  int height = 48, int width = 64) {
  SequenceParams s = Small();
  s.mpeg2 = mpeg2;
  s.height = height;
  s.width = width;
  BitWriter w;
  PutSequence(w, s);
  PutGroupOfPictures(w);
  for (size_t k = 0; k < pictures.size(); ++k) {
    PictureParams p = Textured();
    p.temporalReference = static_cast<int>(k);
    PutPictureHeader(w, p);
    if (mpeg2) PutPictureCodingExtension(w, p);
    for (const auto& [row, levels] : pictures[k]) PutFlatSlice(w, row, levels);
  }
  w.StartCode(0xb7);
  return w.Finish();
}

// Two pictures, the second damaged in `damaged`: through the patched library
// it comes out as the undamaged stream's second picture, where the pristine
// library's rows [top, bottom) differ from it.
void ExpectSecondPictureRestored(const std::vector<uint8_t>& clean,
                                 const std::vector<uint8_t>& damaged, int top, int bottom) {
  const auto [reference, patched, pristine] = DecodeThreeWays(clean, damaged);
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(patched.size(), 2u);
  ASSERT_EQ(pristine.size(), 2u);
  EXPECT_FALSE(SameRows(pristine[1], reference[1], top, bottom));
  EXPECT_TRUE(SameRows(patched[1], reference[1], 0, reference[1].height));
}

// Two MPEG-1 I pictures of 64 x 80: the first with rows at 100, 60, 160,
// 60 and 100; the second with only its first and last rows, both at
// `level` (its three middle rows lost).
std::vector<uint8_t> MiddleRowsLostAfterVaryingRows(int level) {
  const auto row = [](int y, int v) { return std::make_pair(y, std::vector<int>(4, v)); };
  return FlatPictures(false,
                      {{row(0, 100), row(1, 60), row(2, 160), row(3, 60), row(4, 100)},
                       {row(0, level), row(4, level)}},
                      80);
}

// The second picture's first and last rows changed from the first's
// (darker by 60). A lost row next to a decoded one goes by it: here it
// changed more over time than the reference varies, and the row is
// interpolated. A row with no decoded row next to it is copied from the
// reference: the interpolation between rows 32 lines apart would draw the
// changed rows through the middle, where the reference's row is the
// better guess, also where the rows around changed, as long as not far
// more than the reference varies (60 against its 40 from row to row).
// The copied row counts as the picture at its edge with the interpolated
// row above it, whose lower half runs to the copy's level (from 40 to 160:
// 8/9 of the step on the line next to the edge, an eighth less each line up).
TEST(ConcealIntraCopy, RowsFarFromDecodedOnesAreCopied) {
  const std::vector<Frame> patched = Decode(MiddleRowsLostAfterVaryingRows(40));
  ASSERT_EQ(patched.size(), 2u);
  EXPECT_EQ(patched[0].planes[0][32 * 64], 160);
  EXPECT_EQ(patched[1].planes[0][0], 40);
  EXPECT_TRUE(SameRows(patched[1], patched[0], 32, 48));
  for (int y = 16; y < 32; ++y) {
    EXPECT_EQ(int{patched[1].planes[0][static_cast<size_t>(y) * 64 + 10]},
              y < 24 ? 40 : 40 + 120 * (y - 23) / 9)
        << y;
  }
}

// The same pictures, but the second's decoded rows changed from the first
// (brighter by 100) far more than the first varies from row to row: the
// reference is stale there (a fade, a cut to another scene, a reference
// that holds an older picture's copy where it lost its own content), and
// the lost rows take flat levels from the decoded rows around them, as in
// a picture without a reference, instead of the copy of the middle row.
TEST(ConcealIntraFlat, RowsOfAPictureThatOutgrewItsReferenceTakeFlatLevels) {
  const std::vector<Frame> patched = Decode(MiddleRowsLostAfterVaryingRows(200));
  ASSERT_EQ(patched.size(), 2u);
  EXPECT_EQ(patched[0].planes[0][32 * 64], 160);
  for (const int line : {0, 16, 30, 32, 40, 50, 64, 79}) {
    for (const int x : {0, 33, 63}) {
      EXPECT_EQ(patched[1].planes[0][static_cast<size_t>(line) * 64 + x], 200) << line << " " << x;
    }
  }
}

// The stream's first picture, an MPEG-1 I picture of 64 x 80 with no
// reference to copy from, whose three middle rows were lost between a dark
// first row and a bright last one. The interpolation between the rows
// around would draw their lines through the gap; the lost blocks take flat
// levels instead, guessed from the nearest decoded blocks above and below
// (the nearer weighing more), running from the edge of a decoded block
// next to them to that level.
TEST(ConcealIntraFlat, RowsLostWithoutAReferenceTakeFlatLevels) {
  const auto row = [](int y, int level) { return std::make_pair(y, std::vector<int>(4, level)); };
  const std::vector<Frame> patched =
      Decode(FlatPictures(false, {{row(0, 60), row(4, 160)}}, 80));
  ASSERT_EQ(patched.size(), 1u);
  const std::vector<uint8_t>& y = patched[0].planes[0];
  const auto at = [&](int line, int x) { return static_cast<int>(y[static_cast<size_t>(line) * 64 + x]); };
  EXPECT_EQ(at(0, 0), 60);
  EXPECT_EQ(at(64, 0), 160);
  // The middle row's two blocks high are flat, each across the picture:
  // the upper one nearer the dark row, the lower one nearer the bright.
  for (int line = 32; line < 48; ++line) {
    for (int x = 0; x < 64; ++x) {
      EXPECT_EQ(at(line, x), at(line < 40 ? 32 : 40, 0)) << line << " " << x;
    }
  }
  EXPECT_GT(at(32, 0), 80);
  EXPECT_LT(at(32, 0), 110);
  EXPECT_GT(at(40, 0), 110);
  EXPECT_LT(at(40, 0), 140);
  // Next to the dark row, the lost block runs from its edge, one line at
  // a time, to a level nearer it than the middle row's.
  for (int line = 16; line < 23; ++line) {
    EXPECT_LE(at(line, 0), at(line + 1, 0)) << line;
  }
  EXPECT_LT(at(16, 0), 65);
  EXPECT_LT(at(23, 0), at(32, 0));
}

// The same picture of which only the first two macroblocks arrived (an
// MPEG-1 picture of one slice damaged early): the blocks with no decoded
// one in their row or column carry the picture's level on from those
// filled before them, instead of mid grey.
TEST(ConcealIntraFlat, BlocksFarFromAnyDecodedOneContinueThePicturesLevel) {
  const std::vector<Frame> patched = Decode(FlatPictures(false, {{{0, {40, 40}}}}, 80));
  ASSERT_EQ(patched.size(), 1u);
  const std::vector<uint8_t>& y = patched[0].planes[0];
  for (const int line : {0, 8, 24, 40, 79}) {
    for (const int x : {0, 40, 63}) {
      EXPECT_EQ(y[static_cast<size_t>(line) * 64 + x], 40) << line << " " << x;
    }
  }
}

// A damaged second picture after a flat first one, which the second
// repeats undamaged: what of the damaged picture is kept, and what is
// copied from the still first picture.
struct LostRowsCase {
  const char* name;
  bool mpeg2;
  FlatSlices damaged;  // the second picture's slices as they arrive
};

void PrintTo(const LostRowsCase& c, std::ostream* out) { *out << c.name; }

class LostRowsTest : public ::testing::TestWithParam<LostRowsCase> {};

// - An MPEG-2 slice that runs on past its row into rows whose slices were
//   lost (the bytes after a cut continuing it) was out of step by its row's
//   end at the latest: what it wrote into the next row is not kept, though
//   it met no invalid code.
// - An MPEG-1 I picture codes every macroblock, so a row that no slice
//   covers means lost slices: it is filled (the pristine library leaves
//   what the frame buffer held), and the clean slice before it, which ended
//   where no slice follows it as a slice continued by bytes from further on
//   does, is kept only up to a DC step against the row above. The stream
//   has shown no damage before the picture.
TEST_P(LostRowsTest, PictureIsCopiedFromTheStillReference) {
  const LostRowsCase& c = GetParam();
  const FlatSlices flat = {{0, {100, 100, 100, 100}}, {1, {100, 100, 100, 100}},
                           {2, {100, 100, 100, 100}}};
  ExpectSecondPictureRestored(FlatPictures(c.mpeg2, {flat, flat}),
                              FlatPictures(c.mpeg2, {flat, c.damaged}), 16, 48);
}

const LostRowsCase kLostRowsCases[] = {
    {"Mpeg2SliceRunsIntoALostRow", true,
     {{0, {100, 100, 100, 100, 30, 30, 30, 30}}, {2, {100, 100, 100, 100}}}},
    {"Mpeg1LastRowLost", false, {{0, {100, 100, 100, 100}}, {1, {100, 100, 100, 100}}}},
    {"Mpeg1StepBeforeALostRow", false, {{0, {100, 100, 100, 100}}, {1, {100, 30, 30, 30}}}},
};

INSTANTIATE_TEST_SUITE_P(Damage, LostRowsTest, ::testing::ValuesIn(kLostRowsCases), CaseName());

// Two MPEG-2 I pictures of 128 x 48, flat at 100 but for the first
// picture's row 1 (`reference`); the second picture's row 1 is a slice of
// the `damaged` levels that ends in an invalid macroblock type (at its
// seventh macroblock). The rest of the second picture repeats the first:
// it counts as still, where the copy of the reference is the fill. What
// the slice decoded before its error is kept only where it fits the
// decoded macroblocks around it better than the fill does: a bright block
// of the reference that the picture no longer shows stays gone, which the
// copy brought back, and garbage that a decoder out of step left in the
// still picture is copied over.
struct IntraPrefixCase {
  const char* name;
  std::vector<int> reference;  // the levels of the first picture's row 1
  std::vector<int> damaged;    // the levels of the damaged slice's macroblocks
};

void PrintTo(const IntraPrefixCase& c, std::ostream* out) { *out << c.name; }

class IntraPrefixTest : public ::testing::TestWithParam<IntraPrefixCase> {};

TEST_P(IntraPrefixTest, KeptWhereItFitsBetterThanTheFill) {
  const IntraPrefixCase& c = GetParam();
  const std::vector<int> flat(8, 100);
  const auto picture = [&flat](const std::vector<int>& row1) {
    return FlatSlices{{0, flat}, {1, row1}, {2, flat}};
  };
  ExpectSecondPictureRestored(
      FlatPictures(true, {picture(c.reference), picture(flat)}, 48, 128),
      FlatPictures(true, {picture(c.reference), picture(c.damaged)}, 48, 128), 16, 32);
}

const IntraPrefixCase kIntraPrefixCases[] = {
    {"BlockThatWentStaysGone",
     {100, 100, 100, 180, 100, 100, 100, 100},
     {100, 100, 100, 100, 100, 100, kInvalidMacroblock}},
    {"GarbageIsCopiedOver",
     {100, 100, 100, 100, 100, 100, 100, 100},
     {100, 100, 100, 30, 100, 100, kInvalidMacroblock}},
};

INSTANTIATE_TEST_SUITE_P(Damage, IntraPrefixTest, ::testing::ValuesIn(kIntraPrefixCases),
                         CaseName());

// The last rows of an I picture lost with the next picture's header and
// first rows: the slices of that picture that come are its, decoded as
// this one's. Once one of them is known (passed over as starting above or
// in the row of the slice before, or found to start where the slice before
// started), nothing is kept of a damaged one, not even what precedes its
// error as an I picture keeps of its own. The pictures are flat, each at
// its own level, so the fill of the lost row from the row above gives the
// undamaged picture, and what the later picture leaves shows.
struct LaterSlicesCase {
  const char* name;
  bool mpeg2;
  bool overlap;  // this picture's last row arrives cut short, then the later one's
                 // (else its first two rows, then the later one's last two)
};

void PrintTo(const LaterSlicesCase& c, std::ostream* out) { *out << c.name; }

class LaterSlicesTest : public ::testing::TestWithParam<LaterSlicesCase> {};

TEST_P(LaterSlicesTest, DamagedOnesAreNotKept) {
  const LaterSlicesCase& c = GetParam();
  std::vector<FlatSlices> pictures;
  for (const int level : {60, 180, 120}) {
    pictures.push_back({{0, std::vector<int>(4, level)},
                        {1, std::vector<int>(4, level)},
                        {2, std::vector<int>(4, level)}});
  }
  const std::vector<uint8_t> clean = FlatPictures(c.mpeg2, pictures);
  // this picture up to its row 1, or with its row 2 cut short; then the
  // later picture's slices of that row and of its last row, each without
  // its last two bytes (an I picture keeps what precedes a slice's error)
  size_t cut, next, end = 0;
  ASSERT_TRUE(FindSlice(clean, 1, 2, &cut, &next));
  if (c.overlap) cut += 6;
  std::vector<uint8_t> damaged(clean.begin(), clean.begin() + static_cast<ptrdiff_t>(cut));
  for (const int row : c.overlap ? std::vector<int>{2} : std::vector<int>{1, 2}) {
    size_t slice;
    ASSERT_TRUE(FindSlice(clean, 2, row, &slice, &end));
    damaged.insert(damaged.end(), clean.begin() + static_cast<ptrdiff_t>(slice),
                   clean.begin() + static_cast<ptrdiff_t>(end) - 2);
  }
  damaged.insert(damaged.end(), clean.begin() + static_cast<ptrdiff_t>(end), clean.end());
  const std::vector<Frame> reference = Decode(clean);
  const std::vector<Frame> patched = Decode(damaged);
  ASSERT_EQ(reference.size(), 3u);
  ASSERT_EQ(patched.size(), 2u);
  EXPECT_TRUE(SameRows(patched[1], reference[1], 0, patched[1].height));
}

const LaterSlicesCase kLaterSlicesCases[] = {
    {"Mpeg1AfterAPassedSlice", false, false},
    {"Mpeg2AfterAPassedSlice", true, false},
    {"Mpeg1OverASliceCutShort", false, true},
    {"Mpeg2OverASliceCutShort", true, true},
};

INSTANTIATE_TEST_SUITE_P(Damage, LaterSlicesTest, ::testing::ValuesIn(kLaterSlicesCases),
                         CaseName());

}  // namespace
}  // namespace kelm::test
