// The heap of the DOS runtime: first fit over one region of memory, the
// free blocks in a list in address order so that neighbours are joined
// again when released. Pure, so that it is tested on every system.
#pragma once

#include <cstddef>

namespace kdos {

class heap {
 public:
  // The heap takes the SIZE bytes at BEGIN.
  void init(void* begin, std::size_t size);
  // N bytes aligned to 8, or null when no free block holds them.
  void* allocate(std::size_t n);
  // Gives back what allocate gave (null is ignored).
  void release(void* p);
  // The largest allocation that would succeed now.
  std::size_t largest_free() const;

 private:
  struct block {
    std::size_t size;  // the whole block, its header included
    block* next;       // the next free block (free blocks only)
  };
  static constexpr std::size_t kAlign = 8;
  static constexpr std::size_t kHeader = (sizeof(std::size_t) + kAlign - 1) / kAlign * kAlign;
  static constexpr std::size_t kMinBlock = (sizeof(block) + kAlign - 1) / kAlign * kAlign;
  block* free_ = nullptr;
};

}  // namespace kdos
