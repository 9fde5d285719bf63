// SPDX-License-Identifier: GPL-2.0-or-later
// The module as the hostile-host tests load it, and one decoder instance
// driven like a host whose every frame is checked against the record's
// contract.
#ifndef KELM_TESTS_ROBUSTNESS_HOSTILESESSION_H
#define KELM_TESTS_ROBUSTNESS_HOSTILESESSION_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/HostRecords.h"
#include "tests/support/Fixtures.h"
#include "tests/support/HostDriver.h"

namespace kelm::test {

using TimeFn = std::function<TimeCode(size_t index)>;

class Module {
 public:
  static const Module& Get() {
    static const Module module;
    return module;
  }
  // The registry entries up to the all-zero one.
  const std::vector<const DecoderInfo*>& Entries() const { return entries_; }
  EntryPoints Api() const { return EntryPointsOf(*entries_.front()); }

 private:
  Module() {
    handle_ = dlopen(KELM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    auto get = reinterpret_cast<GetDecoderInfoArrayFn>(dlsym(handle_, "GetDecoderInfoArray"));
    if (get == nullptr) return;
    static const DecoderInfo kZero = {};
    for (const DecoderInfo* e = get(); std::memcmp(e, &kZero, sizeof kZero) != 0; ++e) {
      entries_.push_back(e);
    }
  }
  void* handle_ = nullptr;
  std::vector<const DecoderInfo*> entries_;
};

// One decoder instance driven like a host: every payload is pushed from a
// heap block of exactly its size, and every frame pulled is checked
// against the record's contract and remembered.
class Session {
 public:
  explicit Session(const EntryPoints& api, MediaFormat format = MakeFormat(0, 0, 25.0))
      : api_(api), handle_(api.create(&format)) {}
  ~Session() { Destroy(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  DecoderHandle handle() const { return handle_; }
  const std::vector<Delivered>& frames() const { return frames_; }

  int32_t Push(const uint8_t* bytes, size_t n, TimeCode t) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[n == 0 ? 1 : n]);
    if (n > 0) std::memcpy(block.get(), bytes, n);
    MediaPacket packet = MakePacket(block.get(), static_cast<uint32_t>(n), t);
    return api_.push(handle_, &packet);
  }

  // Pushes `stream` in packets of `packetSize` bytes, pulling after each;
  // `after` runs after every packet.
  void PushStream(const std::vector<uint8_t>& stream, size_t packetSize,
                  const TimeFn& time = nullptr, const std::function<void()>& after = nullptr) {
    size_t index = 0;
    for (size_t pos = 0; pos < stream.size(); pos += packetSize, ++index) {
      const size_t n = std::min(packetSize, stream.size() - pos);
      Push(stream.data() + pos, n, time ? time(index) : KELM_NO_TIME);
      Drain();
      if (after) after();
    }
  }

  void PushEnd() {
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
    Push(kEnd, sizeof kEnd, KELM_NO_TIME);
    Drain();
  }

  void Drain() {
    const size_t before = frames_.size();
    PullAll(api_, handle_, &frames_);
    for (size_t i = before; i < frames_.size(); ++i) CheckRecord(frames_[i]);
  }

  void Flush() { api_.flush(handle_); }
  void Forget() { frames_.clear(); }

  void Destroy() {
    if (handle_ != nullptr) api_.destroy(handle_);
    handle_ = nullptr;
  }

 private:
  void CheckRecord(const Delivered& d) {
    const VideoFrame& f = *d.record;
    if (record_ == nullptr) record_ = d.record;
    EXPECT_EQ(d.record, record_) << "every pull returns the one record";
    EXPECT_NE(d.luma, nullptr);
    EXPECT_GT(f.width, 0);
    EXPECT_GT(f.height, 0);
    EXPECT_GE(d.strides[0], f.width);
    EXPECT_EQ(d.strides[1], (d.strides[0] + 1) / 2);
    EXPECT_EQ(d.strides[2], d.strides[1]);
    EXPECT_EQ(d.displayTime, d.startTime);
    EXPECT_EQ(f.reserved, 0);
    EXPECT_EQ(f.header0, 2);
    EXPECT_EQ(f.header1, 1);
    EXPECT_EQ(f.header2, 2);
  }

  EntryPoints api_;
  DecoderHandle handle_;
  const VideoFrame* record_ = nullptr;
  std::vector<Delivered> frames_;
};

// The frames a well-behaved host gets: 4,096-byte packets without time
// codes, a sequence end code at the end.
inline const std::vector<Delivered>& Baseline(const std::string& fixture) {
  static std::map<std::string, std::vector<Delivered>> cache;
  auto it = cache.find(fixture);
  if (it == cache.end()) {
    DecodeOptions options;
    options.packetSize = 4096;
    it = cache.emplace(fixture, DecodeStream(Module::Get().Api(), ReadFixture(fixture), options))
             .first;
  }
  return it->second;
}

}  // namespace kelm::test

#endif  // KELM_TESTS_ROBUSTNESS_HOSTILESESSION_H
