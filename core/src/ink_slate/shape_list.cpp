/*
 * Hands out revision numbers from one atomic counter, starting at 1, and instantiates the list for
 * ShapeItem.
 */
#include "ink_slate/shape_list.hpp"

#include <atomic>

#include "ink_slate/records.hpp"

namespace wd::ink_slate {

std::uint64_t next_list_revision() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

template class BlockList<ShapeItem>;

}  // namespace wd::ink_slate
