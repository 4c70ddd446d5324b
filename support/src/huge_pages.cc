#include "vanterol/support/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace vanterol_support {

namespace {

// Whether every page of the stretch at `start` is mapped and resident.
bool wholly_resident(std::uintptr_t start) {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0 || kHugePageBytes % static_cast<std::size_t>(page) != 0) return false;
  const std::size_t pages = kHugePageBytes / static_cast<std::size_t>(page);
  // One byte per page; 512 for 4 KiB pages.
  std::array<unsigned char, 4096> resident{};
  if (pages > resident.size()) return false;
  if (::mincore(reinterpret_cast<void*>(start), kHugePageBytes, resident.data()) != 0) return false;
  return std::all_of(resident.begin(), resident.begin() + static_cast<std::ptrdiff_t>(pages),
                     [](unsigned char r) { return (r & 1) != 0; });
}

}  // namespace

std::vector<std::uintptr_t> huge_page_stretches(std::span<const ByteRange> ranges) {
  constexpr std::uintptr_t kMask = kHugePageBytes - 1;
  std::vector<std::uintptr_t> starts;
  for (const ByteRange& r : ranges) {
    if (r.size == 0) continue;
    const auto begin = reinterpret_cast<std::uintptr_t>(r.data);
    const std::uintptr_t last = begin + (r.size - 1);
    for (std::uintptr_t at = begin & ~kMask; at <= (last & ~kMask); at += kHugePageBytes) {
      starts.push_back(at);
    }
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

std::size_t back_with_huge_pages(std::span<const ByteRange> ranges) {
  std::size_t marked = 0;
  for (const std::uintptr_t start : huge_page_stretches(ranges)) {
    if (wholly_resident(start) &&
        ::madvise(reinterpret_cast<void*>(start), kHugePageBytes, MADV_HUGEPAGE) == 0) {
      marked += kHugePageBytes;
    }
  }
  return marked;
}

}  // namespace vanterol_support
