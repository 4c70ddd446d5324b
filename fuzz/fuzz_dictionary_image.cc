// Dictionary image reader and verifier on arbitrary bytes: neither may crash,
// and on an image that verifies, every stored key and count must be found.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_verify.h"

namespace {

using namespace vanterol_core::roman_lookup;
using vanterol_support::load_u32le;

constexpr std::uint32_t kKeyTables[] = {4, 6, 8, 10, 12, 14, 16};
constexpr std::uint32_t kUnigramTables[] = {18, 21, 23, 25, 26};
constexpr std::uint32_t kBigramTables[] = {22, 24, 27};

using vanterol_fuzz::check;

// Lookups with keys taken from the input itself; any answer but a crash is fine.
void probe(const DictionaryImageView& view, std::string_view key) {
  for (std::uint32_t n : kKeyTables) {
    if (auto found = view.lookup_key(view.section(n), view.section(n + 1), key);
        found && found->has_value()) {
      DictionaryPostings p = **found;
      while (auto v = p.next()) (void)view.string(*v);
    }
    (void)view.lookup_string_values(view.section(n), view.section(n + 1), key);
  }
  for (std::uint32_t n : kUnigramTables) (void)view.unigram_count(view.section(n), key);
  for (std::uint32_t n : kBigramTables) (void)view.bigram_count(view.section(n), key, key);
}

// On a verified image the tables are sorted, so every record must be found.
void check_verified(const DictionaryImageView& view) {
  for (std::uint32_t n : kKeyTables) {
    const ImageBytes keys = view.section(n);
    for (std::size_t i = 0; i + kKeyRecordSize <= keys.size(); i += kKeyRecordSize) {
      auto key = view.string(load_u32le(keys.data() + i));
      check(key.has_value());
      auto found = view.lookup_key(keys, view.section(n + 1), *key);
      check(found.has_value() && found->has_value());
      check((*found)->size() == load_u32le(keys.data() + i + 8));
      check(view.lookup_string_values(keys, view.section(n + 1), *key).has_value() ||
            n <= 8);  // sections 5, 7 and 9 hold entry ids, not string ids
    }
  }
  for (std::uint32_t n : kUnigramTables) {
    const ImageBytes table = view.section(n);
    for (std::size_t i = 0; i + kUnigramRecordSize <= table.size(); i += kUnigramRecordSize) {
      auto count = view.unigram_count(table, *view.string(load_u32le(table.data() + i)));
      check(count.has_value() && *count == load_u32le(table.data() + i + 4));
    }
  }
  for (std::uint32_t n : kBigramTables) {
    const ImageBytes table = view.section(n);
    for (std::size_t i = 0; i + kBigramRecordSize <= table.size(); i += kBigramRecordSize) {
      auto count = view.bigram_count(table, *view.string(load_u32le(table.data() + i)),
                                     *view.string(load_u32le(table.data() + i + 4)));
      check(count.has_value() && *count == load_u32le(table.data() + i + 8));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ImageBytes image(data, size);
  const bool verified = verify_dictionary_image(image).has_value();
  auto view = DictionaryImageView::from_image(image);
  check(view.has_value() || !verified);
  if (!view) return 0;

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  probe(*view, text.substr(size > 8 ? size - 8 : 0));
  probe(*view, "");
  for (std::uint32_t id = 0; id < 64; ++id) {
    if (auto s = view->string(id)) probe(*view, *s);
  }
  (void)view->string(kMissingString);
  if (verified) check_verified(*view);
  return 0;
}
