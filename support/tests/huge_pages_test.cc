#include "vanterol/support/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#if defined(__linux__)
// Six megabytes of the test program's read-only data, each word its own
// (index times a large odd number), the way the built-in blobs are embedded.
asm(R"(
  .section .rodata
  .balign 4096
  .globl huge_pages_test_blob
huge_pages_test_blob:
  .set word, 0
  .rept 6 * 1024 * 1024 / 4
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

// The program's own bytes come back at a new place, whole and unchanged:
// the stretches mostly hot copied, the others mapped again from the file at
// their offsets, from a blob that starts inside a page.
TEST(PlaceOnHugePages, ProgramBytesMoveWithTheirContents) {
  if (!huge_pages_offered()) GTEST_SKIP() << "transparent huge pages are off";
  const Bytes blob(huge_pages_test_blob + 100, (6 << 20) - 200);
  const std::vector<ByteRange> hot = {{1 << 20, 2 << 20}, {(4 << 20) + 4096, 1 << 20}};
  const Bytes placed = place_on_huge_pages(blob, hot);
  ASSERT_NE(placed.data(), blob.data());
  ASSERT_EQ(placed.size(), blob.size());
  EXPECT_EQ(std::memcmp(placed.data(), blob.data(), blob.size()), 0);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(placed.data()) % 4096, 100u);
}
#endif

TEST(PlaceOnHugePages, BytesNotOfTheProgramFileStayInPlace) {
  const std::vector<std::uint8_t> heap(5 << 20, 1);
  const std::vector<ByteRange> hot = {{0, heap.size()}};
  const Bytes placed = place_on_huge_pages(heap, hot);
  EXPECT_EQ(placed.data(), heap.data());
  EXPECT_EQ(placed.size(), heap.size());

  static const std::uint8_t kSmall[64] = {1, 2, 3};
  EXPECT_EQ(place_on_huge_pages(kSmall, hot).data(), kSmall);
  EXPECT_TRUE(place_on_huge_pages({}, hot).empty());
}

}  // namespace
}  // namespace vanterol_support
