// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/input/Input.h"

namespace kelm::tools {

namespace {

// In order: the first module that claims the input takes it. A stream that
// starts with a sequence header is elementary whatever else might match;
// anything else goes to the container prober; a container that this run
// cannot read is refused; what is left is still taken as elementary when a
// sequence header turns up early on.
constexpr InputKind kInputKinds[] = {
    {"elementary stream", ClaimsElementary, OpenElementary},
#ifdef KELM_DECODE_HAVE_CONTAINERS
    {"container", ClaimsContainer, OpenContainer},
#endif
    {"unreadable container", ClaimsUnreadableContainer, RefuseContainer},
    {"elementary stream", ClaimsElementaryBySearch, OpenElementary},
};

}  // namespace

InputStatus OpenInput(const std::string& path, const InputOptions& options,
                      std::unique_ptr<Input>* input, std::string* error) {
  auto source = std::make_unique<ByteSource>();
  if (!source->Open(path, error)) return InputStatus::kUnreadable;
  size_t n = source->Peek(kDetectBytes);
  if (source->Failed()) {
    *error = "cannot read " + source->Name();
    return InputStatus::kUnreadable;
  }
  if (n == 0) {
    *error = source->Name() + " is empty: no MPEG video in it";
    return InputStatus::kNoVideo;
  }
  for (const InputKind& kind : kInputKinds) {
    if (kind.claims(source->Head(), n)) {
      return kind.open(std::move(source), options, input, error);
    }
  }
  *error = "no MPEG-1/2 video found in " + source->Name();
  return InputStatus::kNoVideo;
}

PacketSizer::PacketSizer(const InputOptions& chosen) : options(chosen), random(chosen.seed) {}

size_t PacketSizer::Next() {
  if (!options.randomSizes) return options.packetSize;
  return 1 + static_cast<size_t>(random() % kMaxRandomPacket);
}

}  // namespace kelm::tools
