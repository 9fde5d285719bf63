// SPDX-License-Identifier: GPL-2.0-or-later
// The C++ and C views of the host records agree on every offset and size.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "host/HostRecords.h"
#include "host/HostRecordsLayout.h"

namespace {

// Macros expand the shared layout lists into C++ rows, offsets first, then sizes, which are
// matched by index against the C table.
struct Row {
  // std::string makes the comparisons check text, not pointers.
  std::string record, field;
  size_t value;
};

#define KELM_CXX_OFFSET_ROW(type, field, off) {#type, #field, offsetof(type, field)},
#define KELM_CXX_SIZE_ROW(type, size) {#type, "", sizeof(type)},

TEST(HostRecords, CAndCxxLayoutsAgree) {
  const Row cxx[] = {KELM_RECORD_LAYOUT(KELM_CXX_OFFSET_ROW) KELM_RECORD_SIZES(KELM_CXX_SIZE_ROW)};
  size_t count = 0;
  const KelmLayoutRow* c = KelmHostRecordsLayoutC(&count);
  // Fatal on mismatch, since the loop would otherwise index past the shorter table.
  ASSERT_EQ(count, sizeof cxx / sizeof cxx[0]);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(cxx[i].record, c[i].record);
    EXPECT_EQ(cxx[i].field, c[i].field);
    EXPECT_EQ(cxx[i].value, c[i].value) << cxx[i].record << "." << cxx[i].field;
  }
}

TEST(HostRecords, FourCCIsFirstCharacterInLowestByte) {
  // 'M' is 0x4D, the low byte; 'V' is 0x56, the high one.
  EXPECT_EQ(KELM_FOURCC('M', 'P', '2', 'V'), 0x5632504Du);
  EXPECT_EQ(KELM_FOURCC('M', 'P', '1', 'V'), 0x5631504Du);
}

}  // namespace
