// SPDX-License-Identifier: GPL-2.0-or-later
// Elementary stream input: the bytes as they are, cut into packets of the
// requested sizes, without time codes.
#include <algorithm>

#include "tools/input/Input.h"

namespace kelm::tools {

namespace {

// Recognises MPEG video by its sequence header start code and passes the bytes on unparsed. The
// claim functions look for the code at the start of the peeked bytes or anywhere in them;
// OpenElementary then wraps the same source, so Next delivers those peeked bytes first. Packet
// boundaries come from PacketSizer and may fall inside a start code.
constexpr uint8_t kSequenceHeader[] = {0x00, 0x00, 0x01, 0xB3};

class ElementaryInput : public Input {
 public:
  ElementaryInput(std::unique_ptr<ByteSource> input, const InputOptions& options)
      : source(std::move(input)), sizer(options) {}

  bool Next(InputPacket* packet) override {
    size_t want = sizer.Next();
    buffer.resize(want);
    size_t got = source->Read(buffer.data(), want);
    // Zero means the end or a read error, which Error tells apart. The last packet may be short:
    // 100000 bytes at the default size give 65536, then 34464.
    if (got == 0) return false;
    packet->data = buffer.data();
    packet->size = got;
    packet->timeCode = KELM_NO_TIME;
    return true;
  }

  std::vector<uint8_t> ProbeBytes(size_t limit) override {
    // Peek may move or reallocate the buffer, so Head is called only afterwards.
    size_t n = source->Peek(limit);
    return std::vector<uint8_t>(source->Head(), source->Head() + n);
  }

  double Progress() const override {
    if (source->Size() <= 0) return -1;
    return static_cast<double>(source->Position()) / static_cast<double>(source->Size());
  }

  std::string Error() const override {
    return source->Failed() ? "cannot read " + source->Name() : std::string();
  }

  std::string Description() const override { return "elementary stream"; }

 private:
  std::unique_ptr<ByteSource> source;
  PacketSizer sizer;
  std::vector<uint8_t> buffer;
};

}  // namespace

bool ClaimsElementary(const uint8_t* head, size_t size) {
  // The size is tested first because std::equal reads up to four bytes of head without a bound of
  // its own.
  return size >= sizeof kSequenceHeader &&
         std::equal(kSequenceHeader, kSequenceHeader + sizeof kSequenceHeader, head);
}

bool ContainsSequenceHeader(const uint8_t* data, size_t size) {
  // Without a match std::search returns the end, as it also does for fewer than four bytes.
  return std::search(data, data + size, kSequenceHeader,
                     kSequenceHeader + sizeof kSequenceHeader) != data + size;
}

bool ClaimsElementaryBySearch(const uint8_t* head, size_t size) {
  return ContainsSequenceHeader(head, size);
}

InputStatus OpenElementary(std::unique_ptr<ByteSource> source, const InputOptions& options,
                           std::unique_ptr<Input>* input, std::string* /*error*/) {
  *input = std::make_unique<ElementaryInput>(std::move(source), options);
  return InputStatus::kOk;
}

}  // namespace kelm::tools
