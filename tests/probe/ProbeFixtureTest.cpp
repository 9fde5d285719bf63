// SPDX-License-Identifier: GPL-2.0-or-later
// ProbeStream over real streams from tests/data: the stream's first headers
// (up to the first picture's coding extension), the whole stream in one
// packet, and packets that begin part-way into a stream. The expected values
// agree with ffprobe's size, frame rate, display aspect ratio, bit rate and
// interlacing for each stream, and with tests/data/README.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/probe/ProbeTestSupport.h"
#include "tests/support/Fixtures.h"

namespace kelm::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The largest size_t, which no stream offset reaches. The test replaces it with the stream's real
// size before doing any arithmetic with it.
constexpr size_t kToEnd = ~size_t{0};

// One stream, the byte range of it that is probed as a packet, and the result expected from that
// range alone. A row must keep begin no greater than end, and both within the stream, since the
// test builds its vectors from iterators at these offsets.
struct FixtureCase {
  const char* name;
  const char* fixture;
  size_t begin, end;  // the payload within the stream; the rest of it lies around the payload
  Expected expected;
};

// How a case shows in the test's name and messages (else its raw bytes,
// pointers included, which change from run to run).
void PrintTo(const FixtureCase& c, std::ostream* os) {
  *os << c.name << " (" << c.fixture << ", bytes " << c.begin << " to ";
  // Printed as a number, kToEnd would look like a huge and misleading offset, so it gets words of
  // its own.
  if (c.end == kToEnd) {
    *os << "the end)";
  } else {
    *os << c.end << ")";
  }
}

// The last item of each row joins the expected lines in stream order, one SeqLine for each
// sequence header and one ExtLine for each sequence extension in the range. The MPEG-1 rows
// therefore have no ExtLine, and mpeg2-end-then-gop.m2v, with sequence headers at 0 and 17762, has
// two pairs when probed whole. Where headers differ, the last one decides the other values:
// mpeg2-size-change.m2v gives 352x288 from its head but 176x144 as a whole.
const std::vector<FixtureCase>& Cases() {
  // Built on the first call, because the suite's instantiation below asks for the rows during
  // static initialization. The rates are written as fractions: 25025 / 1001 is exactly 25, and
  // 30000 / 1001 appears as "29.97" in the lines. The lines carry the bit rate in thousands,
  // rounded down, so 104857200 becomes 104857. The three rows at the end start part-way into a
  // stream; the one from byte 12 begins behind the sequence header and so expects only an
  // extension line with zero size, rate and bit rate.
  static const std::vector<FixtureCase> cases = {
      {"Mpeg1BM1vWhole",
       "mpeg1-b.m1v",
       0,
       kToEnd,
       {352, 288, 0, 0, std::nullopt, 104857200, 25025.0 / 1001.0, kMp1v,
        SeqLine(352, 288, "25.00", 104857) + SeqLine(352, 288, "25.00", 104857) +
            SeqLine(352, 288, "25.00", 104857)}},
      {"Mpeg1BM1vHead",
       "mpeg1-b.m1v",
       0,
       28,
       {352, 288, 0, 0, std::nullopt, 104857200, 25025.0 / 1001.0, kMp1v,
        SeqLine(352, 288, "25.00", 104857)}},
      {"Mpeg21080M2vWhole",
       "mpeg2-1080.m2v",
       0,
       kToEnd,
       {1920, 1080, 16, 9, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(1920, 1080, "25.00", 104857) + ExtLine(1920, 1080, "25.00", 104857)}},
      {"Mpeg21080M2vHead",
       "mpeg2-1080.m2v",
       0,
       47,
       {1920, 1080, 16, 9, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(1920, 1080, "25.00", 104857) + ExtLine(1920, 1080, "25.00", 104857)}},
      {"Mpeg2420ProgressiveOddM2vWhole",
       "mpeg2-420-progressive-odd.m2v",
       0,
       kToEnd,
       {250, 142, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(250, 142, "25.00", 104857) + ExtLine(250, 142, "25.00", 104857)}},
      {"Mpeg2420ProgressiveOddM2vHead",
       "mpeg2-420-progressive-odd.m2v",
       0,
       47,
       {250, 142, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(250, 142, "25.00", 104857) + ExtLine(250, 142, "25.00", 104857)}},
      {"Mpeg2ClosedGopLeadingBM2vWhole",
       "mpeg2-closed-gop-leading-b.m2v",
       0,
       kToEnd,
       {176, 144, 4, 3, 0, 5000000, 25025.0 / 1001.0, kMp2v,
        SeqLine(176, 144, "25.00", 5000) + ExtLine(176, 144, "25.00", 5000) +
            SeqLine(176, 144, "25.00", 5000) + ExtLine(176, 144, "25.00", 5000) +
            SeqLine(176, 144, "25.00", 5000) + ExtLine(176, 144, "25.00", 5000) +
            SeqLine(176, 144, "25.00", 5000) + ExtLine(176, 144, "25.00", 5000)}},
      {"Mpeg2ClosedGopLeadingBM2vHead",
       "mpeg2-closed-gop-leading-b.m2v",
       0,
       47,
       {176, 144, 4, 3, 0, 5000000, 25025.0 / 1001.0, kMp2v,
        SeqLine(176, 144, "25.00", 5000) + ExtLine(176, 144, "25.00", 5000)}},
      {"Mpeg2ClosedGopM2vWhole",
       "mpeg2-closed-gop.m2v",
       0,
       kToEnd,
       {352, 288, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857) +
            SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857) +
            SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857)}},
      {"Mpeg2ClosedGopM2vHead",
       "mpeg2-closed-gop.m2v",
       0,
       47,
       {352, 288, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857)}},
      {"Mpeg2EndThenGopM2vWhole",
       "mpeg2-end-then-gop.m2v",
       0,
       kToEnd,
       {352, 288, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857) +
            SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857)}},
      {"Mpeg2EndThenGopM2vHead",
       "mpeg2-end-then-gop.m2v",
       0,
       47,
       {352, 288, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857)}},
      {"Mpeg2FieldsM2vWhole",
       "mpeg2-fields.m2v",
       0,
       kToEnd,
       {352, 288, 4, 3, -1, 5000000, 25025.0 / 1001.0, kMp2v,
        SeqLine(352, 288, "25.00", 5000) + ExtLine(352, 288, "25.00", 5000)}},
      {"Mpeg2FieldsM2vHead",
       "mpeg2-fields.m2v",
       0,
       47,
       {352, 288, 4, 3, -1, 5000000, 25025.0 / 1001.0, kMp2v,
        SeqLine(352, 288, "25.00", 5000) + ExtLine(352, 288, "25.00", 5000)}},
      {"Mpeg2Interlaced576M2vWhole",
       "mpeg2-interlaced-576.m2v",
       0,
       kToEnd,
       {720, 576, 0, 0, -1, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(720, 576, "25.00", 104857) + ExtLine(720, 576, "25.00", 104857)}},
      {"Mpeg2Interlaced576M2vHead",
       "mpeg2-interlaced-576.m2v",
       0,
       47,
       {720, 576, 0, 0, -1, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(720, 576, "25.00", 104857) + ExtLine(720, 576, "25.00", 104857)}},
      {"Mpeg2OpenGopM2vWhole",
       "mpeg2-open-gop.m2v",
       0,
       kToEnd,
       {352, 288, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857) +
            SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857) +
            SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857)}},
      {"Mpeg2OpenGopM2vHead",
       "mpeg2-open-gop.m2v",
       0,
       47,
       {352, 288, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857)}},
      {"Mpeg2SizeChangeM2vWhole",
       "mpeg2-size-change.m2v",
       0,
       kToEnd,
       {176, 144, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857) +
            SeqLine(176, 144, "25.00", 104857) + ExtLine(176, 144, "25.00", 104857)}},
      {"Mpeg2SizeChangeM2vHead",
       "mpeg2-size-change.m2v",
       0,
       47,
       {352, 288, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(352, 288, "25.00", 104857) + ExtLine(352, 288, "25.00", 104857)}},
      {"Mpeg2TelecineM2vWhole",
       "mpeg2-telecine.m2v",
       0,
       kToEnd,
       {352, 480, 4, 3, 0, 2000000, 30000.0 / 1001.0, kMp2v,
        SeqLine(352, 480, "29.97", 2000) + ExtLine(352, 480, "29.97", 2000)}},
      {"Mpeg2TelecineM2vHead",
       "mpeg2-telecine.m2v",
       0,
       59,
       {352, 480, 4, 3, 0, 2000000, 30000.0 / 1001.0, kMp2v,
        SeqLine(352, 480, "29.97", 2000) + ExtLine(352, 480, "29.97", 2000)}},
      {"SampleM2vWhole",
       "sample.m2v",
       0,
       kToEnd,
       {720, 576, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(720, 576, "25.00", 104857) + ExtLine(720, 576, "25.00", 104857) +
            SeqLine(720, 576, "25.00", 104857) + ExtLine(720, 576, "25.00", 104857)}},
      {"SampleM2vHead",
       "sample.m2v",
       0,
       47,
       {720, 576, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(720, 576, "25.00", 104857) + ExtLine(720, 576, "25.00", 104857)}},
      {"Mpeg2Interlaced576FromExtension",
       "mpeg2-interlaced-576.m2v",
       12,
       47,
       {0, 0, std::nullopt, std::nullopt, -1, 0, std::nullopt, kMp2v, ExtLine(0, 0, "0.00", 0)}},
      {"SampleM2vMiddle",
       "sample.m2v",
       80000,
       90000,
       {720, 576, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(720, 576, "25.00", 104857) + ExtLine(720, 576, "25.00", 104857)}},
      {"Mpeg2SizeChangeSecondSequence",
       "mpeg2-size-change.m2v",
       16000,
       kToEnd,
       {176, 144, 0, 0, 0, 104857200, 25025.0 / 1001.0, kMp2v,
        SeqLine(176, 144, "25.00", 104857) + ExtLine(176, 144, "25.00", 104857)}},
  };
  return cases;
}

class ProbeFixture : public testing::TestWithParam<FixtureCase> {};

// Splits the stream into the bytes before the payload, the payload and the bytes after it, probes
// the payload with the other two around it, and checks the outcome against the row once for each
// fill value.
TEST_P(ProbeFixture, ReadsTheStreamsHeaders) {
  const FixtureCase& c = GetParam();
  const Bytes stream = ReadFixture(c.fixture);
  // Stops here if the fixture gave no bytes, since the offsets below would mean nothing.
  ASSERT_FALSE(stream.empty());
  const size_t end = c.end == kToEnd ? stream.size() : c.end;
  // Must come before the vectors are built: an iterator past the stream's end is undefined
  // behaviour, so a fixture shorter than its row expects has to fail here instead.
  ASSERT_LE(end, stream.size());
  // With the row for bytes 12 to 47, this holds 12 bytes, the payload 35, and after the rest of
  // the stream. The sequence header then lies directly in front of the payload, yet the row
  // expects nothing from it.
  const Bytes before(stream.begin(), stream.begin() + std::ptrdiff_t(c.begin));
  const Bytes payload(stream.begin() + std::ptrdiff_t(c.begin),
                      stream.begin() + std::ptrdiff_t(end));
  const Bytes after(stream.begin() + std::ptrdiff_t(end), stream.end());
  // The same fill goes to the run and to the check, so the two must be changed together.
  for (uint8_t fill : kFills) {
    // The cast matters: a uint8_t would be streamed as a character, not as a hex number.
    SCOPED_TRACE(testing::Message() << "fill 0x" << std::hex << int(fill));
    ExpectProbeResult(RunProbe(payload, fill, true, before, after), c.expected, fill);
  }
}

// The row's name becomes the last part of the test's name, so GoogleTest needs it to be unique and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Streams, ProbeFixture, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FixtureCase>& row) {
                           return row.param.name;
                         });

// There are no expected values here: RunReferenceProbe's result for the same packet is the
// standard. The generator has a fixed seed and the standard defines its output, so the cuts are
// the same in each run. It is shared by the streams, so adding or reordering fixtures moves the
// cuts in those that follow.
TEST(ProbeFixtures, PacketsCutAnywhereAgreeWithPlainSearch) {
  // Each stream cut into packets at random positions, as a host hands them
  // over; every packet probed on its own.
  std::mt19937 rng(43038);
  // With an empty list the loop would not run and the test would pass without comparing anything.
  ASSERT_FALSE(StreamFixtures().empty());
  for (const std::string& name : StreamFixtures()) {
    SCOPED_TRACE(name);
    const Bytes stream = ReadFixture(name);
    size_t pos = 0;
    while (pos < stream.size()) {
      // Between 1 and 4096 bytes, cut down to what is left: with 100 bytes remaining, a draw of
      // 4096 gives 100. The 1 keeps pos moving, without which the loop might not end. The template
      // argument is spelled out because rng() need not return size_t.
      const size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % 4096);
      const Bytes packet(stream.begin() + std::ptrdiff_t(pos),
                         stream.begin() + std::ptrdiff_t(pos + n));
      // Both probes get the same packet and the same fill, so a difference between them comes from
      // the probing itself.
      const ProbeRun run = RunProbe(packet, kFills[0]);
      const ProbeRun reference = RunReferenceProbe(packet, kFills[0]);
      // A mismatch ends the test at once. The offset in the message and the stream's name in the
      // trace identify the packet.
      ASSERT_EQ(run.out, reference.out) << "packet at " << pos;
      ASSERT_EQ(run.bitRate, reference.bitRate) << "packet at " << pos;
      // Compares the whole structure byte by byte, padding included, so both runs must also agree
      // in bytes that neither probe writes.
      ASSERT_EQ(0, std::memcmp(&run.format, &reference.format, sizeof(VideoFormat)))
          << "packet at " << pos;
      // The next packet begins where this one ended, so the packets cover the stream without gaps
      // or overlap. A header that straddles a cut is whole in neither packet, and both probes must
      // treat its pieces alike.
      pos += n;
    }
  }
}

}  // namespace
}  // namespace kelm::test
