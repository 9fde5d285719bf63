// SPDX-License-Identifier: GPL-2.0-or-later
// Input modules: each turns a byte source into packets of MPEG-1/2 video
// elementary stream with time codes. OpenInput picks the module by content
// from the constant table in Input.cpp.
#ifndef KELM_TOOLS_INPUT_INPUT_H
#define KELM_TOOLS_INPUT_INPUT_H

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/HostRecords.h"
#include "tools/input/ByteSource.h"

namespace kelm::tools {

// One packet for PushPacket. `data` stays valid until the next Next().
struct InputPacket {
  const uint8_t* data = nullptr;
  size_t size = 0;
  TimeCode timeCode = KELM_NO_TIME;
};

// The time stamps that container packets carry to the decoder.
enum class TimeStampChoice {
  kPts,  // each packet's presentation time stamp
  kDts,  // each packet's decoding time stamp
  // The decoding time stamp, except that the first packet (and the first
  // after Restart) carries its presentation time stamp. The decoder gives a
  // frame the time code of the oldest packet whose bytes it consumed, and a
  // reference picture is shown when the next one has been decoded, so these
  // are the time codes that make its frames start at their display times.
  kDisplay,
};

// How elementary streams are cut into packets (containers keep their own).
struct InputOptions {
  size_t packetSize = 65536;
  bool randomSizes = false;  // sizes 1 to kMaxRandomPacket from a seeded PRNG
  uint32_t seed = 0;
  // Containers: which time stamp each packet is pushed with.
  TimeStampChoice timeStamps = TimeStampChoice::kDisplay;
};

constexpr size_t kMaxRandomPacket = 128 * 1024;

class Input {
 public:
  virtual ~Input() = default;
  // The next packet; false at the end of the input or on a read error
  // (then Error() is not empty).
  virtual bool Next(InputPacket* packet) = 0;
  // Bytes to probe the stream's format from, at most about `limit` long:
  // the stream's first bytes, or a container's first video packet.
  virtual std::vector<uint8_t> ProbeBytes(size_t limit) = 0;
  // How far through the input, 0 to 1; negative when unknown.
  virtual double Progress() const = 0;
  virtual std::string Error() const = 0;
  // "elementary stream", or the container format's name.
  virtual std::string Description() const = 0;
  // The decoder was flushed: what comes next starts afresh.
  virtual void Restart() {}
};

enum class InputStatus { kOk, kUnreadable, kNoVideo };

struct InputKind {
  const char* name;
  // Whether this module takes a source whose first bytes are `head`.
  bool (*claims)(const uint8_t* head, size_t size);
  // Opens the module over `source`, which has been peeked but not read.
  InputStatus (*open)(std::unique_ptr<ByteSource> source, const InputOptions& options,
                      std::unique_ptr<Input>* input, std::string* error);
};

// How many bytes the detection looks at (as many as libavformat's own
// prober reads at most).
constexpr size_t kDetectBytes = 1024 * 1024;

// Opens `path` ("-": standard input) with the first module in the table that
// claims it.
InputStatus OpenInput(const std::string& path, const InputOptions& options,
                      std::unique_ptr<Input>* input, std::string* error);

// Whether a sequence header start code (00 00 01 B3) is in data[0, size).
bool ContainsSequenceHeader(const uint8_t* data, size_t size);

// The modules, defined in their own files.
bool ClaimsElementary(const uint8_t* head, size_t size);
bool ClaimsElementaryBySearch(const uint8_t* head, size_t size);
InputStatus OpenElementary(std::unique_ptr<ByteSource> source, const InputOptions& options,
                           std::unique_ptr<Input>* input, std::string* error);
// The kind of container whose first bytes are `head` ("MPEG transport
// stream", "MPEG program stream", "Matroska", ...), told by its signature
// alone; null for anything else, elementary streams included.
const char* ContainerSignature(const uint8_t* head, size_t size);
// Whether this run can read containers; when not, *why says why.
bool ContainerInputAvailable(std::string* why);
// A container that this run cannot read is refused (kNoVideo, with its
// kind in the message) rather than searched for a sequence header and
// decoded as an elementary stream, which would give garbage.
bool ClaimsUnreadableContainer(const uint8_t* head, size_t size);
InputStatus RefuseContainer(std::unique_ptr<ByteSource> source, const InputOptions& options,
                            std::unique_ptr<Input>* input, std::string* error);
#ifdef KELM_DECODE_HAVE_CONTAINERS
// Loads the container libraries when called first (LoadAvLibraries).
bool ClaimsContainer(const uint8_t* head, size_t size);
InputStatus OpenContainer(std::unique_ptr<ByteSource> source, const InputOptions& options,
                          std::unique_ptr<Input>* input, std::string* error);
#endif

// The sizes that the elementary stream module cuts packets to, one per call:
// fixed, or pseudo-random from a Mersenne Twister (whose output, unlike the
// standard distributions, is the same on every platform).
class PacketSizer {
 public:
  explicit PacketSizer(const InputOptions& options);
  size_t Next();

 private:
  InputOptions options;
  std::mt19937 random;
};

}  // namespace kelm::tools

#endif  // KELM_TOOLS_INPUT_INPUT_H
