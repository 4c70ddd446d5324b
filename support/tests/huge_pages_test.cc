#include "vanterol/support/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vanterol_support {
namespace {

constexpr std::uintptr_t kBase = std::uintptr_t{1} << 32;
constexpr std::uintptr_t kHuge = kHugePageBytes;

ByteRange at(std::uintptr_t offset, std::size_t size) {
  return {reinterpret_cast<const void*>(kBase + offset), size};
}

TEST(HugePages, StretchesAreEachAlignedPageSomeByteLiesIn) {
  struct Case {
    const char* what;
    std::vector<ByteRange> ranges;
    std::vector<std::uintptr_t> starts;  // from kBase
  };
  const Case cases[] = {
      {"one byte", {at(5, 1)}, {0}},
      {"exactly one page", {at(0, kHuge)}, {0}},
      {"one byte past it", {at(0, kHuge + 1)}, {0, kHuge}},
      {"across a boundary", {at(kHuge - 1, 2)}, {0, kHuge}},
      {"empty", {at(kHuge, 0)}, {}},
      {"overlapping, out of order", {at(3 * kHuge, 10), at(kHuge, 2 * kHuge + 1), at(kHuge, 1)},
       {kHuge, 2 * kHuge, 3 * kHuge}},
  };
  for (const Case& c : cases) {
    std::vector<std::uintptr_t> expected;
    for (std::uintptr_t s : c.starts) expected.push_back(kBase + s);
    EXPECT_EQ(huge_page_stretches(c.ranges), expected) << c.what;
  }
}

// Whether the mapping holding `at` is marked for huge pages ("hg" among the
// flags /proc/self/smaps lists for it).
bool marked_for_huge_pages(const void* at) {
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &begin, &end) == 2) {
      inside = begin <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

// Two aligned stretches of fresh memory: the first written whole, the second
// on one page. Asked for both, the call may mark the first (keeping what it
// holds) but not the second, whose collapse would make the rest of it
// resident.
TEST(HugePages, MarksOnlyWhatIsResidentAndKeepsItsBytes) {
  const std::size_t mapped = 3 * kHugePageBytes;
  void* const map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto aligned = (reinterpret_cast<std::uintptr_t>(map) + kHuge - 1) & ~(kHuge - 1);
  auto* const first = reinterpret_cast<unsigned char*>(aligned);
  unsigned char* const second = first + kHugePageBytes;
  for (std::size_t i = 0; i < kHugePageBytes; ++i) first[i] = static_cast<unsigned char>(i * 7);
  second[0] = 1;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

  const ByteRange tables[] = {{first + 100, kHugePageBytes - 200}, {second, page}};
  const std::size_t marked = back_with_huge_pages(tables);

  EXPECT_LE(marked, kHugePageBytes);
  EXPECT_EQ(marked_for_huge_pages(first), marked == kHugePageBytes);
  EXPECT_FALSE(marked_for_huge_pages(second));
  bool kept = true;
  for (std::size_t i = 0; i < kHugePageBytes; ++i) {
    kept = kept && first[i] == static_cast<unsigned char>(i * 7);
  }
  EXPECT_TRUE(kept);
  EXPECT_EQ(second[0], 1);
  ::munmap(map, mapped);
}

}  // namespace
}  // namespace vanterol_support
