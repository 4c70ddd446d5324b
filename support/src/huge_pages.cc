#include "vanterol/support/huge_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vanterol_support {

#if defined(__linux__) && defined(MADV_HUGEPAGE)

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

// "always" or "madvise": a region asked for huge pages gets them. Read once.
bool huge_pages_offered() {
  static const bool offered = [] {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return std::getline(setting, line) && line.find("[never]") == std::string::npos;
  }();
  return offered;
}

// `size` bytes (a multiple of kHuge) of new anonymous memory at a 2 MB
// boundary, or nullptr: mapped kHuge longer, the ends beyond trimmed.
std::uint8_t* map_aligned(std::size_t size, int protection) {
  void* raw = ::mmap(nullptr, size + kHuge, protection,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t at = (start + kHuge - 1) / kHuge * kHuge;
  if (at > start) ::munmap(raw, at - start);
  ::munmap(reinterpret_cast<void*>(at + size), start + kHuge - at);
  return reinterpret_cast<std::uint8_t*>(at);
}

// The protection of the one mapping that holds all of `blob`, when it is
// not writable (the program's read-only data): nothing when it is, or when
// the blob lies across mappings (a stretch of it already moved). Read from
// /proc/self/maps.
std::optional<int> read_only_protection_of(Bytes blob) {
  const auto start = reinterpret_cast<std::uintptr_t>(blob.data());
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) < 3 || start < from ||
        start >= to) {
      continue;
    }
    if (start + blob.size() > to || perms[0] != 'r' || perms[1] != '-') return std::nullopt;
    return PROT_READ | (perms[2] == 'x' ? PROT_EXEC : 0);
  }
  return std::nullopt;
}

// The hot bytes among [from, to) of the blob.
std::size_t hot_bytes(std::span<const ByteRange> hot, std::size_t from, std::size_t to) {
  std::size_t total = 0;
  for (const ByteRange& range : hot) {
    const std::size_t lo = std::max(from, range.offset);
    const std::size_t hi = std::min(to, range.offset + range.size);
    if (lo < hi) total += hi - lo;
  }
  return total;
}

// The 2 MB at `at` copied onto a huge page, which then takes their place
// with `protection`: one mremap swaps the pages, so a reader on another
// thread sees the old bytes or their copy, the same either way.
bool move_stretch(std::uint8_t* at, int protection) {
  std::uint8_t* copy = map_aligned(kHuge, PROT_READ | PROT_WRITE);
  if (copy == nullptr) return false;
  ::madvise(copy, kHuge, MADV_HUGEPAGE);
  std::memcpy(copy, at, kHuge);
  if (::mprotect(copy, kHuge, protection) != 0 ||
      ::mremap(copy, kHuge, kHuge, MREMAP_MAYMOVE | MREMAP_FIXED, at) == MAP_FAILED) {
    ::munmap(copy, kHuge);
    return false;
  }
  return true;
}

// 2 MB-aligned regions asked for huge pages, and their free blocks by
// address, so that a freed block joins its free neighbours.
class HugeBlockPool {
 public:
  void* take(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->second < bytes) continue;
      const auto [at, size] = *it;
      free_.erase(it);
      if (size > bytes) free_.emplace(at + bytes, size - bytes);
      return reinterpret_cast<void*>(at);
    }
    const std::size_t size = (bytes + kHuge - 1) / kHuge * kHuge;
    std::uint8_t* region = map_aligned(size, PROT_READ | PROT_WRITE);
    if (region == nullptr) return nullptr;
    ::madvise(region, size, MADV_HUGEPAGE);
    const auto at = reinterpret_cast<std::uintptr_t>(region);
    if (size > bytes) give(at + bytes, size - bytes);
    return region;
  }

  void put(void* block, std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    give(reinterpret_cast<std::uintptr_t>(block), bytes);
  }

 private:
  // Under the lock.
  void give(std::uintptr_t at, std::size_t size) {
    auto next = free_.lower_bound(at);
    if (next != free_.end() && at + size == next->first) {
      size += next->second;
      next = free_.erase(next);
    }
    if (next != free_.begin()) {
      if (auto before = std::prev(next); before->first + before->second == at) {
        before->second += size;
        return;
      }
    }
    free_.emplace(at, size);
  }

  std::mutex mutex_;
  std::map<std::uintptr_t, std::size_t> free_;
};

// Whole pages, so that no two tables share one.
std::size_t block_size(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

bool on_huge_pages(std::size_t bytes) { return bytes >= kHugeBlockMin && huge_pages_offered(); }

// The process's pool: never destroyed, as tables of threads that outlive
// static destruction may still give blocks back.
HugeBlockPool& block_pool() {
  static HugeBlockPool* const pool = new HugeBlockPool;
  return *pool;
}

}  // namespace

void* allocate_on_huge_pages(std::size_t bytes) {
  if (!on_huge_pages(bytes)) return ::operator new(bytes);
  void* block = block_pool().take(block_size(bytes));
  return block != nullptr ? block : throw std::bad_alloc();
}

void deallocate_on_huge_pages(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (!on_huge_pages(bytes)) return ::operator delete(block);
  block_pool().put(block, block_size(bytes));
}

std::size_t move_onto_huge_pages(Bytes blob, std::span<const ByteRange> hot) {
  if (blob.size() < kHuge || !huge_pages_offered()) return 0;
  const std::optional<int> protection = read_only_protection_of(blob);
  if (!protection) return 0;
  const auto start = reinterpret_cast<std::uintptr_t>(blob.data());
  std::size_t moved = 0;
  // Only stretches wholly within the blob: the bytes around it are other
  // data, whose pages their users may give back.
  for (std::uintptr_t at = (start + kHuge - 1) / kHuge * kHuge; at + kHuge <= start + blob.size();
       at += kHuge) {
    const std::size_t from = at - start;
    if (2 * hot_bytes(hot, from, from + kHuge) < kHuge) continue;
    if (!move_stretch(reinterpret_cast<std::uint8_t*>(at), *protection)) break;
    ++moved;
  }
  return moved;
}

#else

std::size_t move_onto_huge_pages(Bytes, std::span<const ByteRange>) { return 0; }

void* allocate_on_huge_pages(std::size_t bytes) { return ::operator new(bytes); }

void deallocate_on_huge_pages(void* block, std::size_t) noexcept { ::operator delete(block); }

#endif

}  // namespace vanterol_support
