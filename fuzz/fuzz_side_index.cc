// Side index reader on arbitrary bytes, opened against a small fixed image:
// opening may refuse but never crash, and whatever opens answers every
// query within its bytes. An odd first byte reseals the payload digest and
// stamps the image's size and digest, so that the structural checks behind
// them are reached too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"
#include "vanterol/core/roman_lookup/dict/side_index.h"

namespace {

using namespace vanterol_core::roman_lookup;
using vanterol_support::store_u32le;

using vanterol_fuzz::check;

const std::vector<std::uint8_t>& fixed_image() {
  static const std::vector<std::uint8_t> image = [] {
    const std::vector<Entry> rows = {{"sok", "សុខ", 100, "km"},
                                     {"sabay", "សប្បាយ", 80, "km"},
                                     {"khmer", "ខ្មែរ", 120, "km"},
                                     {"tov", "ទៅ", 90, "km"}};
    auto bytes = write_dictionary_image(rows, CorpusStats{});
    check(bytes.has_value());
    return *bytes;
  }();
  return image;
}

void store_u64(std::uint8_t* p, std::uint64_t v) {
  store_u32le(p, static_cast<std::uint32_t>(v));
  store_u32le(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& image = fixed_image();
  auto view = DictionaryImageView::from_image(image);
  check(view.has_value());
  const std::size_t entries = view->section(image_section::kEntries).size() / kEntrySize;

  std::vector<std::uint8_t> side(data + 1, data + size);
  if ((data[0] & 1) && side.size() >= kSideIndexHeaderSize) {
    store_u64(side.data() + 8, image.size());
    store_u64(side.data() + 16, side_index_image_digest(image).value_or(0));
    store_u64(side.data() + 24,
              side_index_digest(vanterol_support::Bytes(side).subspan(kSideIndexHeaderSize)));
  }
  auto opened = SideIndexView::open(side, image, entries);
  if (!opened) return 0;
  check(opened->entry_count() == entries);
  for (std::size_t id = 0; id < entries; ++id) {
    check(opened->id_at(opened->rank_of(id)) == id);
  }
  // Grams named by the input itself and by the image.
  std::vector<std::string> probes = {"so", "ok", "sk", "k:", "", "zz"};
  for (std::size_t at = 0; at + 2 <= side.size() && probes.size() < 64; at += 7) {
    probes.emplace_back(reinterpret_cast<const char*>(side.data() + at), 2);
  }
  for (const std::string& probe : probes) {
    const auto gram = opened->gram(probe);
    if (!gram) continue;
    std::uint64_t sum = 0;
    if (gram->is_column) {
      for (std::size_t r = 0; r < entries; ++r) sum += gram->column[r];
    } else {
      for (std::size_t i = 0; i + 4 <= gram->ranks.size(); i += 4) {
        const std::uint32_t v = vanterol_support::load_u32le(gram->ranks.data() + i);
        check((v & kSideRankMask) < entries && (v >> kSideRankBits) > 0);
        sum += v;
      }
    }
    volatile std::uint64_t sink = sum;
    (void)sink;
  }
  return 0;
}
