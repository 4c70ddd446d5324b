// Large per-thread scratch tables backed by transparent huge pages. A key
// reads megabytes of such tables at places no one can foresee; on 4 KiB
// pages most of those reads miss the TLB, and on a busy machine the page
// walk itself misses the cache. So a thread that has sized its tables marks
// them for huge pages, and the kernel's background collapse moves them onto
// 2 MiB pages in place: contents and addresses stay as they are, and no key
// waits for it (a collapse asked for at once costs tens of milliseconds on
// a fragmented machine). A 2 MiB-aligned stretch that the tables reach is
// marked only when every page of it is resident already (the tables sized
// and zeroed, and whatever shares the stretch with them): a collapse fills
// the pages a stretch lacks, so nothing else may become resident. The call
// is a hint: a kernel without huge pages leaves the pages as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vanterol_support {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

struct ByteRange {
  const void* data = nullptr;
  std::size_t size = 0;
};

template <typename T, typename Allocator>
ByteRange byte_range(const std::vector<T, Allocator>& table) {
  return {table.data(), table.size() * sizeof(T)};
}

// The starts of the aligned stretches that some byte of the ranges lies in,
// ascending, each once; empty ranges reach none.
std::vector<std::uintptr_t> huge_page_stretches(std::span<const ByteRange> ranges);

// Marks each such stretch whose pages are all resident for huge pages;
// returns the bytes marked.
std::size_t back_with_huge_pages(std::span<const ByteRange> ranges);

}  // namespace vanterol_support
