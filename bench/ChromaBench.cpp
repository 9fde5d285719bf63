// SPDX-License-Identifier: GPL-2.0-or-later
// The per-frame cost of presenting 4:2:2 and 4:4:4 pictures as 4:2:0: both
// chroma planes of a 720 x 608 picture halved into the instance's planes,
// field by field (interlaced) and frame by frame (progressive). A 4:2:0
// picture costs nothing here: its frame points into the library's buffers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "decoder/ChromaPlanes.h"

namespace {

constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 608;

// args: 0 4:2:2, 1 4:4:4; 0 interlaced, 1 progressive.
void BM_HalveChroma(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  const bool progressive = state.range(1) != 0;
  const int32_t inWidth = full ? kWidth : kWidth / 2;
  std::vector<uint8_t> cb(static_cast<size_t>(inWidth) * kHeight);
  std::vector<uint8_t> cr(cb.size());
  for (size_t i = 0; i < cb.size(); ++i) {
    cb[i] = static_cast<uint8_t>(i * 7 + 3);
    cr[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  kelm::ChromaPlanes planes;
  if (!planes.Reserve(kWidth / 2, kHeight / 2)) {
    state.SkipWithError("no memory");
    return;
  }
  for (auto _ : state) {
    kelm::HalveChroma(cb.data(), inWidth, kHeight, progressive, planes.Cb(), kWidth / 2,
                      kHeight / 2);
    kelm::HalveChroma(cr.data(), inWidth, kHeight, progressive, planes.Cr(), kWidth / 2,
                      kHeight / 2);
    benchmark::DoNotOptimize(planes.Cb());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(full ? "4:4:4" : "4:2:2") +
                 (progressive ? " progressive" : " interlaced") + ", per frame");
}
BENCHMARK(BM_HalveChroma)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
