// Huge pages for what every key reads at random. A key reads a few bytes
// from each of hundreds of pages, of the built-in data and of the tables a
// thread keeps for its searches; on 4 KB pages each of them costs a page
// walk, which a busy machine's caches make dear.
//
// `move_onto_huge_pages(blob, hot)` moves each 2 MB stretch of `blob` that
// is at least half hot (the ranges `hot` names, offsets into `blob`) onto a
// huge page at the same addresses: the stretch is copied onto an anonymous
// huge page, which then takes its place, so that every pointer into the
// blob stays valid and reads the same bytes before, during and after the
// move, from any thread. Only stretches wholly within the blob move, and
// only out of a mapping that is not writable (the program's read-only
// data). A moved stretch's pages are then the only ones of its bytes: they
// must never be given back (MADV_DONTNEED would leave zeros), and they stay
// resident for the process's life. Returns how many stretches moved: none
// where that cannot be done (not Linux, transparent huge pages off, a
// writable mapping, a refused mapping), and the bytes then stay as they
// were.
//
// `HugePageAllocator` gives the large tables a thread keeps (sized by the
// number of documents or entries) memory out of huge pages, several tables
// to a page, so that they cost a few TLB entries where they cost hundreds.
// Blocks of kHugeBlockMin bytes or more are carved out of 2 MB-aligned
// regions that are asked for huge pages; freed blocks are kept for later
// tables, not given back to the system. Smaller blocks, and every block
// where huge pages cannot be had, come from operator new. Safe to use from
// several threads at once (one short lock per block).
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <vector>

#include "vanterol/support/bytes.h"

namespace vanterol_support {

struct ByteRange {
  std::size_t offset = 0;
  std::size_t size = 0;
};

std::size_t move_onto_huge_pages(Bytes blob, std::span<const ByteRange> hot);

inline constexpr std::size_t kHugeBlockMin = std::size_t{64} << 10;

void* allocate_on_huge_pages(std::size_t bytes);  // throws std::bad_alloc
void deallocate_on_huge_pages(void* block, std::size_t bytes) noexcept;

template <typename T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocate_on_huge_pages(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { deallocate_on_huge_pages(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace vanterol_support
