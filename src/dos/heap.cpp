/*
 * Hands out blocks from one region, with a size header in front of each. The free list is kept in
 * address order: allocate takes the first block large enough and splits it, and release puts a
 * block back in its place and joins it to free neighbours.
 */
#include "heap.h"

#include <cstdint>

namespace kdos {

void heap::init(void* begin, std::size_t size) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t start = (at + kAlign - 1) / kAlign * kAlign;
  free_ = nullptr;
  // Too small for one block: the list stays empty and allocate returns null.
  if (size < start - at + kMinBlock) return;
  const std::size_t usable = (size - (start - at)) / kAlign * kAlign;
  free_ = reinterpret_cast<block*>(start);
  free_->size = usable;
  free_->next = nullptr;
}

void* heap::allocate(std::size_t n) {
  if (n > static_cast<std::size_t>(-1) - kHeader - kAlign) return nullptr;
  // Header included, rounded up to 8: 10 bytes need 24.
  std::size_t need = (n + kHeader + kAlign - 1) / kAlign * kAlign;
  if (need < kMinBlock) need = kMinBlock;
  for (block** link = &free_; *link; link = &(*link)->next) {
    block* b = *link;
    if (b->size < need) continue;
    if (b->size - need >= kMinBlock) {
      // The rest stays free, in the same place in the list.
      block* rest = reinterpret_cast<block*>(reinterpret_cast<char*>(b) + need);
      rest->size = b->size - need;
      rest->next = b->next;
      *link = rest;
      // When the rest is too small to split off, this is skipped and the size still covers it, so
      // release returns the whole.
      b->size = need;
    } else {
      *link = b->next;
    }
    return reinterpret_cast<char*>(b) + kHeader;
  }
  return nullptr;
}

void heap::release(void* p) {
  if (!p) return;
  block* b = reinterpret_cast<block*>(static_cast<char*>(p) - kHeader);
  block* prev = nullptr;
  block* next = free_;
  while (next && next < b) {
    prev = next;
    next = next->next;
  }
  b->next = next;
  // The following block is joined first, so the join with the preceding one takes in all three.
  if (next && reinterpret_cast<char*>(b) + b->size == reinterpret_cast<char*>(next)) {
    b->size += next->size;
    b->next = next->next;
  }
  if (prev && reinterpret_cast<char*>(prev) + prev->size == reinterpret_cast<char*>(b)) {
    prev->size += b->size;
    prev->next = b->next;
  } else if (prev) {
    prev->next = b;
  } else {
    free_ = b;
  }
}

std::size_t heap::largest_free() const {
  std::size_t most = 0;
  for (const block* b = free_; b; b = b->next)
    if (b->size > most) most = b->size;
  return most >= kHeader ? most - kHeader : 0;
}

}  // namespace kdos
