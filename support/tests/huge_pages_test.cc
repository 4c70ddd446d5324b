#include "vanterol/support/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#if defined(__linux__)
// Ten megabytes of the test program's read-only data, each word its own
// (index times a large odd number), the way the built-in blobs are embedded.
asm(R"(
  .section .rodata
  .balign 4096
  .globl huge_pages_test_blob
huge_pages_test_blob:
  .set word, 0
  .rept 10 * 1024 * 1024 / 4
  .long (word * 2654435761) & 0xFFFFFFFF
  .set word, word + 1
  .endr
  .text
)");
extern "C" const std::uint8_t huge_pages_test_blob[];
#endif

namespace vanterol_support {
namespace {

// Tables of sizes on both sides of kHugeBlockMin, all alive at once, each
// filled with its own pattern: no block overlaps another and each keeps
// what was written into it, through growth too.
TEST(HugePageAllocator, LiveTablesKeepTheirOwnContents) {
  // Five of 400 KB share a 2 MB region, each carved out of what the one
  // before left.
  std::vector<std::size_t> sizes = {1, 1000, kHugeBlockMin / 4 - 1, kHugeBlockMin / 4,
                                    700'000, 1'500'000};
  sizes.insert(sizes.end(), 12, 100'000);
  std::vector<HugePageVector<std::uint32_t>> tables;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    tables.emplace_back(sizes[i]);
    std::iota(tables.back().begin(), tables.back().end(), static_cast<std::uint32_t>(i << 24));
  }
  tables[2].resize(sizes[2] * 3, 7);  // moves it to a block of the pool
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    for (std::size_t k = 0; k < sizes[i]; ++k) {
      ASSERT_EQ(tables[i][k], static_cast<std::uint32_t>((i << 24) + k)) << i << " at " << k;
    }
  }
  EXPECT_EQ(tables[2].back(), 7u);
}

long peak_resident_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A freed table's memory serves the next one: a thread that sizes its tables
// again and again holds what one set of them needs, not what all did.
TEST(HugePageAllocator, FreedBlocksServeLaterTables) {
  const long before = peak_resident_kb();
  for (int round = 0; round < 60; ++round) {
    HugePageVector<std::uint8_t> table(3 << 20, static_cast<std::uint8_t>(round));
    ASSERT_EQ(table[table.size() / 2], static_cast<std::uint8_t>(round));
  }
  EXPECT_LT(peak_resident_kb() - before, 64 * 1024);  // 60 rounds unreused: 180 MB
}

#if defined(__linux__)
bool huge_pages_offered() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  return std::getline(setting, line) && line.find("[never]") == std::string::npos;
}

// The inode of the mapping that holds `p`: zero for anonymous memory.
std::optional<unsigned long> inode_at(std::uintptr_t p) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0, offset = 0, inode = 0;
    unsigned major_id = 0, minor_id = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %x:%x %lu", &from, &to, perms, &offset,
                    &major_id, &minor_id, &inode) == 7 &&
        p >= from && p < to) {
      return inode;
    }
  }
  return std::nullopt;
}

constexpr std::uintptr_t kStretch = std::uintptr_t{2} << 20;

// A hot stretch of the program's read-only bytes becomes anonymous memory at
// its own addresses, its bytes unchanged; a cold one stays the program
// file's, and so do the hot bytes at either end of the blob, in stretches
// only partly its own. Moved once, the blob lies across mappings and is not
// moved again.
TEST(MoveOntoHugePages, HotStretchesMoveInPlaceWithTheirContents) {
  if (!huge_pages_offered()) GTEST_SKIP() << "transparent huge pages are off";
  // Two whole stretches from `first`, with three quarters of a stretch of
  // the blob on either side of them, within the test's ten megabytes.
  const auto base = reinterpret_cast<std::uintptr_t>(huge_pages_test_blob);
  const std::uintptr_t first = (base + kStretch * 3 / 4 + kStretch - 1) / kStretch * kStretch;
  const Bytes blob(reinterpret_cast<const std::uint8_t*>(first - kStretch * 3 / 4),
                   kStretch * 7 / 2);
  const std::vector<std::uint8_t> before(blob.begin(), blob.end());
  const std::optional<unsigned long> file = inode_at(first);
  ASSERT_TRUE(file.has_value() && *file != 0);

  EXPECT_EQ(move_onto_huge_pages(blob, {}), 0u);
  EXPECT_EQ(inode_at(first), file);

  // Hot: the head, the first whole stretch and the tail.
  const std::vector<ByteRange> hot = {{0, kStretch * 7 / 4}, {kStretch * 11 / 4, kStretch * 3 / 4}};
  EXPECT_EQ(move_onto_huge_pages(blob, hot), 1u);
  EXPECT_TRUE(std::equal(blob.begin(), blob.end(), before.begin(), before.end()));
  EXPECT_EQ(inode_at(first), 0u);
  EXPECT_EQ(inode_at(first + kStretch - 1), 0u);
  EXPECT_EQ(inode_at(first - 1), file);
  EXPECT_EQ(inode_at(first + kStretch), file);
  EXPECT_EQ(inode_at(first + 2 * kStretch), file);
  const std::vector<ByteRange> whole = {{0, blob.size()}};
  EXPECT_EQ(move_onto_huge_pages(blob, whole), 0u);
}
#endif

// Writable bytes are never moved (they could change under the copy), nor
// blobs too short for a stretch.
TEST(MoveOntoHugePages, WritableOrShortBytesStayAsTheyAre) {
  std::vector<std::uint8_t> heap(5 << 20, 1);
  const std::vector<ByteRange> hot = {{0, heap.size()}};
  EXPECT_EQ(move_onto_huge_pages(heap, hot), 0u);
  std::fill(heap.begin(), heap.end(), 2);  // still writable
  EXPECT_EQ(heap[heap.size() / 2], 2);

  static const std::uint8_t kSmall[64] = {1, 2, 3};
  EXPECT_EQ(move_onto_huge_pages(kSmall, hot), 0u);
  EXPECT_EQ(move_onto_huge_pages({}, hot), 0u);
}

}  // namespace
}  // namespace vanterol_support
