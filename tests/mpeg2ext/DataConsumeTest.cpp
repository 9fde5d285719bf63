// SPDX-License-Identifier: GPL-2.0-or-later
// mpeg2_data_comsume: the unparsed bytes of the block last handed over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mpeg2ext/LibrarySession.h"
#include "tests/mpeg2ext/StreamScan.h"
#include "tests/support/Fixtures.h"

namespace kelm::test {
namespace {

// 0 when no block is held: after mpeg2_init and after either reset, even
// where the parser had stopped in the middle of a block.
TEST(DataComsume, IsZeroWithoutABlock) {
  const Bytes stream = ReadFixture("mpeg2-telecine.m2v");
  ASSERT_FALSE(stream.empty());
  LibrarySession session;
  EXPECT_EQ(mpeg2_data_comsume(session.decoder()), 0);
  for (const int fullReset : {0, 1}) {
    session.SetInput(stream);
    ASSERT_EQ(session.RunUntil(STATE_SLICE), STATE_SLICE);
    ASSERT_GT(mpeg2_data_comsume(session.decoder()), 0);
    mpeg2_reset(session.decoder(), fullReset);
    EXPECT_EQ(mpeg2_data_comsume(session.decoder()), 0) << "full_reset " << fullReset;
  }
}

struct Blocks {
  std::string fixture;
  size_t chunk;  // 0: the whole stream in one block
};

std::ostream& operator<<(std::ostream& out, const Blocks& b) {
  return out << b.fixture << " in blocks of " << b.chunk;
}

class DataComsumeAtStops : public testing::TestWithParam<Blocks> {};

// Each stream (with a sequence end code behind it) in blocks of `chunk`
// bytes. At the end of each picture (STATE_SLICE_1ST, STATE_SLICE) and at
// STATE_END, in a block of n bytes in which the start code that stopped the
// parser ends at byte k, the result is n - k - 1; at STATE_BUFFER it is 0;
// at every state it equals mpeg2_getpos.
TEST_P(DataComsumeAtStops, CountsTheBytesBehindTheStopCode) {
  const Bytes stream = Join({ReadFixture(GetParam().fixture), kSequenceEnd});
  const std::vector<PictureRecord> pictures = FindPictures(stream);
  ASSERT_FALSE(pictures.empty());
  LibrarySession session;
  session.SetInput(stream, GetParam().chunk);
  size_t ended = 0;
  size_t lastStop = 0;
  int ends = 0;
  session.Run([&](mpeg2_state_t state) {
    mpeg2dec_t* decoder = session.decoder();
    const int remaining = mpeg2_data_comsume(decoder);
    EXPECT_EQ(remaining, mpeg2_getpos(decoder)) << "at " << StateName(state);
    if (state == STATE_BUFFER) {
      EXPECT_EQ(remaining, 0);
    }
    if (state != STATE_SLICE_1ST && state != STATE_SLICE && state != STATE_END) return false;
    if (state == STATE_END) {
      ++ends;
    } else {
      if (ended >= pictures.size()) {
        ADD_FAILURE() << "more pictures ended than the stream holds";
        return true;
      }
      lastStop = pictures[ended++].stopCodeByte;
    }
    const size_t n = session.blockEnd() - session.blockStart();
    EXPECT_GE(lastStop, session.blockStart());
    EXPECT_LT(lastStop, session.blockEnd());
    const size_t k = lastStop - session.blockStart();
    EXPECT_EQ(remaining, static_cast<int>(n - k - 1))
        << "picture " << ended - 1 << " at " << StateName(state) << ", n " << n << ", k " << k;
    return false;
  });
  EXPECT_EQ(ended, pictures.size());
  EXPECT_GE(ends, 1);
}

std::vector<Blocks> AllBlocks() {
  std::vector<Blocks> out;
  for (const std::string& fixture : StreamFixtures()) {
    // The library skips this stream's GOP 2, which follows a sequence end
    // code without a sequence header, so its picture ends are not all the
    // stream's; the tests of mpeg2_reset_sequence cover it.
    if (fixture == "mpeg2-end-then-gop.m2v") continue;
    for (size_t chunk : {size_t{0}, size_t{4096}, size_t{188}, size_t{1}}) {
      out.push_back({fixture, chunk});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DataComsumeAtStops, testing::ValuesIn(AllBlocks()),
                         [](const testing::TestParamInfo<Blocks>& p) {
                           return ParamName(p.param.fixture, p.param.chunk);
                         });

}  // namespace
}  // namespace kelm::test
