// SPDX-License-Identifier: GPL-2.0-or-later
// The queue's layout: the ring's fields in declaration order, the virtual
// slots in order.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "stream/BufferStream.h"
#include "stream/CSingleLock.h"
#include "stream/TimeCodeBufferStream.h"
#include "tests/stream/RingPeer.h"

namespace kelm::test {
namespace {

TEST(BufferStream, FieldsInDeclarationOrder) {
  RingPeer ring;
  const std::vector<const void*> a = ring.FieldAddresses();
  for (size_t i = 1; i < a.size(); ++i) {
    EXPECT_LT(reinterpret_cast<uintptr_t>(a[i - 1]), reinterpret_cast<uintptr_t>(a[i])) << i;
  }
}

#if defined(__GNUC__)
// The slot of a virtual member function in the Itanium C++ ABI: a pointer
// to it holds 1 + its byte offset in the table; slots 0 and 1 are the
// destructors.
template <typename F>
ptrdiff_t VirtualSlot(F f) {
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof(F) == sizeof(Rep), "Itanium member function pointer");
  std::memcpy(&rep, &f, sizeof rep);
  if ((rep.ptr & 1) == 0) return -1;  // not virtual
  return ptrdiff_t((rep.ptr - 1) / sizeof(void*));
}

TEST(BufferStream, VirtualSlotsInOrder) {
  static_assert(std::has_virtual_destructor<BufferStream>::value, "");
  static_assert(std::has_virtual_destructor<TimeCodeBufferStream>::value, "");
  static_assert(std::has_virtual_destructor<CSingleLock>::value, "");
  EXPECT_EQ(VirtualSlot(&BufferStream::Available), 2);
  EXPECT_EQ(VirtualSlot(&TimeCodeBufferStream::Available), 2);
  EXPECT_EQ(VirtualSlot(&TimeCodeBufferStream::Reset), 3);
  EXPECT_EQ(VirtualSlot(&BufferStream::Read), -1);
  EXPECT_EQ(VirtualSlot(&BufferStream::Write), -1);
  EXPECT_EQ(VirtualSlot(&TimeCodeBufferStream::Put), -1);
  EXPECT_EQ(VirtualSlot(&TimeCodeBufferStream::Take), -1);
}
#endif

}  // namespace
}  // namespace kelm::test
