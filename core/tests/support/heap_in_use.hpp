#pragma once
// What a test holds from the allocator, for checks that a reader's memory does not follow the size
// of its input: read it before the work and at its progress calls, and compare the largest.
#include <malloc.h>

#include <cstddef>

namespace wd::testsupport {

// Bytes the program holds from the allocator now (small blocks and mapped large ones).
inline std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace wd::testsupport
