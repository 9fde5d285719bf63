// Elementary stream input: the bytes as they are, cut into packets of the
// requested sizes, without time codes.
#include <algorithm>

#include "tools/input/Input.h"

namespace kelm::tools {

namespace {

constexpr uint8_t kSequenceHeader[] = {0x00, 0x00, 0x01, 0xB3};

class ElementaryInput : public Input {
 public:
  ElementaryInput(std::unique_ptr<ByteSource> source, const InputOptions& options)
      : source_(std::move(source)), sizer_(options) {}

  bool Next(InputPacket* packet) override {
    size_t want = sizer_.Next();
    buffer_.resize(want);
    size_t got = source_->Read(buffer_.data(), want);
    if (got == 0) return false;
    packet->data = buffer_.data();
    packet->size = got;
    packet->timeCode = KELM_NO_TIME;
    return true;
  }

  std::vector<uint8_t> ProbeBytes(size_t limit) override {
    size_t n = source_->Peek(limit);
    return std::vector<uint8_t>(source_->Head(), source_->Head() + n);
  }

  double Progress() const override {
    if (source_->Size() <= 0) return -1;
    return static_cast<double>(source_->Position()) / static_cast<double>(source_->Size());
  }

  std::string Error() const override {
    return source_->Failed() ? "cannot read " + source_->Name() : std::string();
  }

  std::string Description() const override { return "elementary stream"; }

 private:
  std::unique_ptr<ByteSource> source_;
  PacketSizer sizer_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

bool ClaimsElementary(const uint8_t* head, size_t size) {
  return size >= sizeof kSequenceHeader &&
         std::equal(kSequenceHeader, kSequenceHeader + sizeof kSequenceHeader, head);
}

bool ContainsSequenceHeader(const uint8_t* data, size_t size) {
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
