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
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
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

// The file a read-only mapping of the program holds `blob` from (the
// program itself or one of its libraries), open, and where in it the blob
// lies. Read from /proc/self/maps; the file opened by the path named there
// must be the one mapped (same device and inode), as a library replaced on
// disk since would map other bytes.
struct MappedFile {
  int fd = -1;
  std::size_t offset = 0;
};

std::optional<MappedFile> mapped_file_of(Bytes blob) {
  const auto start = reinterpret_cast<std::uintptr_t>(blob.data());
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0, offset = 0, inode = 0;
    unsigned major_id = 0, minor_id = 0;
    char perms[8] = {};
    int path_at = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %x:%x %lu %n", &from, &to, perms, &offset,
                    &major_id, &minor_id, &inode, &path_at) < 7 ||
        start < from || start >= to) {
      continue;
    }
    if (start + blob.size() > to || inode == 0 || path_at <= 0 || line[path_at] != '/') {
      return std::nullopt;
    }
    const int fd = ::open(line.c_str() + path_at, O_RDONLY | O_CLOEXEC);
    struct stat file {};
    if (fd < 0) return std::nullopt;
    if (::fstat(fd, &file) != 0 || file.st_ino != inode || major(file.st_dev) != major_id ||
        minor(file.st_dev) != minor_id) {
      ::close(fd);
      return std::nullopt;
    }
    return MappedFile{fd, offset + (start - from)};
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

// Gives back the pages wholly within [from, from + size).
void give_back(const std::uint8_t* from, std::size_t size) {
  const auto start = (reinterpret_cast<std::uintptr_t>(from) + kPage - 1) / kPage * kPage;
  const auto end = (reinterpret_cast<std::uintptr_t>(from) + size) / kPage * kPage;
  if (start < end) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

// The new mapping: stretch k of it covers the blob's bytes from
// k * kHuge - lead, where lead keeps each byte at its offset within its
// file page, as a file mapping needs.
class Placement {
 public:
  Placement(Bytes blob, std::size_t file_offset)
      : blob_(blob), lead_(file_offset % kPage), file_start_(file_offset - lead_) {}
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;
  ~Placement() {
    if (!kept_ && base_ != nullptr) ::munmap(base_, stretches() * kHuge);
  }

  std::size_t stretches() const { return (lead_ + blob_.size() + kHuge - 1) / kHuge; }

  bool reserve() {
    base_ = map_aligned(stretches() * kHuge, PROT_NONE);
    return base_ != nullptr;
  }

  // Stretch k copied onto a huge page, then made read-only.
  bool copy(std::size_t k) {
    std::uint8_t* at = base_ + k * kHuge;
    if (::mmap(at, kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
               0) == MAP_FAILED) {
      return false;
    }
    ::madvise(at, kHuge, MADV_HUGEPAGE);
    const auto [from, to] = bytes_of(k);
    std::memcpy(base_ + lead_ + from, blob_.data() + from, to - from);
    give_back(blob_.data() + from, to - from);
    return ::mprotect(at, kHuge, PROT_READ) == 0;
  }

  // Stretch k mapped again from the program file.
  bool map(std::size_t k, int file) {
    return ::mmap(base_ + k * kHuge, kHuge, PROT_READ, MAP_PRIVATE | MAP_FIXED, file,
                  static_cast<off_t>(file_start_ + k * kHuge)) != MAP_FAILED;
  }

  // The blob's bytes at their new place, kept for the process's life.
  Bytes keep() {
    kept_ = true;
    return {base_ + lead_, blob_.size()};
  }

  bool hot(std::span<const ByteRange> ranges, std::size_t k) const {
    const auto [from, to] = bytes_of(k);
    return 2 * hot_bytes(ranges, from, to) >= kHuge;
  }

 private:
  // The blob's bytes [from, to) that stretch k holds.
  std::pair<std::size_t, std::size_t> bytes_of(std::size_t k) const {
    return {k * kHuge > lead_ ? k * kHuge - lead_ : 0,
            std::min(blob_.size(), (k + 1) * kHuge - lead_)};
  }

  Bytes blob_;
  std::size_t lead_;
  std::size_t file_start_;
  std::uint8_t* base_ = nullptr;
  bool kept_ = false;
};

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

Bytes place_on_huge_pages(Bytes blob, std::span<const ByteRange> hot) {
  if (blob.size() < kHuge || !huge_pages_offered()) return blob;
  const std::optional<MappedFile> file = mapped_file_of(blob);
  if (!file) return blob;
  Placement placement(blob, file->offset);
  bool placed = placement.reserve();
  for (std::size_t k = 0; placed && k < placement.stretches(); ++k) {
    placed = placement.hot(hot, k) ? placement.copy(k) : placement.map(k, file->fd);
  }
  ::close(file->fd);
  return placed ? placement.keep() : blob;
}

#else

Bytes place_on_huge_pages(Bytes blob, std::span<const ByteRange>) { return blob; }

void* allocate_on_huge_pages(std::size_t bytes) { return ::operator new(bytes); }

void deallocate_on_huge_pages(void* block, std::size_t) noexcept { ::operator delete(block); }

#endif

}  // namespace vanterol_support
