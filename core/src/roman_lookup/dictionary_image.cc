/*
 * Reads a binary dictionary image in place: a directory of sections, tables of fixed-size records,
 * and a pool of UTF-8 strings that records refer to by id. from_image cuts the image into sections
 * and checks that table sizes are whole multiples of their record sizes. Lookups then
 * binary-search a table, resolving string ids as they go, and return a posting run or a count.
 * Ids, offsets and text are checked only when a lookup reaches them, so a lookup can still fail on
 * an image that was accepted. Returned string views point into the image bytes, which must outlive
 * them.
 */
#include "vanterol/core/roman_lookup/dictionary_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {

using vanterol_support::load_u32le;

namespace {

constexpr const char* kOutOfBounds = "dictionary image section is out of bounds";
constexpr const char* kTruncated = "dictionary image payload is truncated";

// Ties a section number to the record size its length must be a multiple of; the name only appears
// in the error message.
struct RecordSection {
  std::uint32_t number;
  std::size_t record_size;
  const char* name;
};

// The record sections in the order validation reports them.
constexpr RecordSection kRecordSections[] = {
    {image_section::kStringRefs, kStringRefSize, "string refs"},
    {image_section::kEntries, kEntrySize, "entries"},
    {image_section::kExactKeys, kKeyRecordSize, "exact keys"},
    {image_section::kAliasKeys, kKeyRecordSize, "alias keys"},
    {image_section::kGramKeys, kKeyRecordSize, "gram keys"},
    {image_section::kLegacyRomanKeys, kKeyRecordSize, "legacy roman keys"},
    {image_section::kLegacyNormalizedKeys, kKeyRecordSize, "legacy normalized keys"},
    {image_section::kLegacyTargetKeys, kKeyRecordSize, "legacy target keys"},
    {image_section::kLegacyPrefixKeys, kKeyRecordSize, "legacy prefix keys"},
    {image_section::kLegacyTargetFrequencies, kUnigramRecordSize, "legacy target frequencies"},
    {image_section::kEntryAliasRefs, kAliasRefSize, "entry alias refs"},
    {image_section::kWordUnigrams, kUnigramRecordSize, "word unigrams"},
    {image_section::kWordBigrams, kBigramRecordSize, "word bigrams"},
    {image_section::kCorpusWordUnigrams, kUnigramRecordSize, "corpus word unigrams"},
    {image_section::kCorpusWordBigrams, kBigramRecordSize, "corpus word bigrams"},
    {image_section::kCorpusSurfaceUnigrams, kUnigramRecordSize, "corpus surface unigrams"},
    {image_section::kTagUnigrams, kUnigramRecordSize, "tag unigrams"},
    {image_section::kTagBigrams, kBigramRecordSize, "tag bigrams"},
    {image_section::kComposerNodes, kComposerNodeSize, "composer nodes"},
    {image_section::kComposerEdges, kComposerEdgeSize, "composer edges"},
};

// These sections are flat arrays of ids without record structure, so they share one size check and
// one message.
constexpr std::uint32_t kPostingSections[] = {
    image_section::kExactPostings,
    image_section::kAliasPostings,
    image_section::kGramPostings,
    image_section::kLegacyRomanPostings,
    image_section::kLegacyNormalizedPostings,
    image_section::kLegacyTargetPostings,
    image_section::kLegacyPrefixPostings,
    image_section::kEntryAliasPostings,
};

}  // namespace

// Hands out the next id and moves on, or returns nullopt at the end of the run. The position is
// computed in 64 bits so a large index cannot wrap, and leftover bytes too few for a posting end
// the run.
std::optional<std::uint32_t> DictionaryPostings::next() {
  const std::uint64_t at = static_cast<std::uint64_t>(index_) * kPostingSize;
  if (at + kPostingSize > run_.size()) return std::nullopt;
  ++index_;
  return load_u32le(run_.data() + at);
}

// This is the order the key and count tables must be sorted in, because the binary searches below
// depend on it. Bytes decide first, then the shorter key comes first: "ab" sorts before "abc", and
// "b" after both.
int compare_image_keys(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  // An empty view may carry a null pointer, which memcmp must not be given even for zero bytes.
  if (common != 0) {
    // memcmp compares as unsigned char.
    const int c = std::memcmp(a.data(), b.data(), common);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Reads one 32-bit field; field counts 4-byte words, not bytes. With record_size 12, index 2 and
// field 1, the record starts at 24, the value is read at 28, and the table must hold at least 36
// bytes.
LexiconResult<std::uint32_t> image_record_field(ImageBytes table, std::uint64_t index,
                                                std::size_t record_size, std::size_t field) {
  const std::uint64_t record_start = index * record_size;
  const std::uint64_t at = record_start + field * 4;
  // The whole record must lie in the table, not just the field.
  if (index > table.size() || record_start + record_size > table.size() ||
      at + 4 > record_start + record_size) {
    return parse_error(kTruncated);
  }
  return load_u32le(table.data() + at);
}

// Finds section n, counted from 1, through the directory. An empty section is valid and yields an
// empty span.
LexiconResult<ImageBytes> section(ImageBytes image, std::uint32_t n) {
  if (n < 1 || n > kDictionarySectionCount) {
    return parse_error("dictionary image missing section " + std::to_string(n));
  }
  // The directory entry itself must be present before it can be read.
  const std::uint64_t entry = 12 + static_cast<std::uint64_t>(n - 1) * 12;
  if (entry + 12 > image.size()) return parse_error(kTruncated);
  // Both values are widened to 64 bits, so the sum of two large 32-bit numbers cannot wrap and
  // slip past the bounds check.
  const std::uint64_t offset = load_u32le(image.data() + entry + 4);
  const std::uint64_t length = load_u32le(image.data() + entry + 8);
  if (offset + length > image.size()) return parse_error(kOutOfBounds);
  return image.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Resolves every section before building the view, so a bad directory entry is reported ahead of
// any record size problem. The view holds subspans of the image, not copies.
LexiconResult<DictionaryImageView> DictionaryImageView::from_image(ImageBytes image) {
  Sections sections{};
  for (std::uint32_t n = 1; n <= kDictionarySectionCount; ++n) {
    auto bytes = roman_lookup::section(image, n);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    sections[n - 1] = *bytes;
  }
  DictionaryImageView view(sections);
  if (auto ok = view.validate_record_sections(); !ok) return tl::unexpected(std::move(ok.error()));
  return view;
}

// The searches take size divided by record size as the record count, which is exact only because
// partial records are refused here.
LexiconResult<void> DictionaryImageView::validate_record_sections() const {
  for (const RecordSection& s : kRecordSections) {
    if (section(s.number).size() % s.record_size != 0) {
      return parse_error(std::string("dictionary image ") + s.name + " section has partial record");
    }
  }
  for (std::uint32_t n : kPostingSections) {
    if (section(n).size() % kPostingSize != 0) {
      return parse_error("dictionary image postings section has partial record");
    }
  }
  if (section(image_section::kComposerNodes).empty()) {
    return parse_error("dictionary image composer nodes section is empty");
  }
  return {};
}

// Turns a string id into text in two steps: the id picks an offset and length in the refs table,
// and those pick bytes in the string pool. UTF-8 is checked on each call, since from_image does
// not look at the text.
LexiconResult<std::string_view> DictionaryImageView::string(std::uint32_t id) const {
  if (id == kMissingString) {
    return parse_error("dictionary image missing-string sentinel used as required string");
  }
  const ImageBytes refs = section(image_section::kStringRefs);
  const std::uint64_t at = static_cast<std::uint64_t>(id) * kStringRefSize;
  if (at + kStringRefSize > refs.size())
    return parse_error("dictionary image string id out of range");
  const std::uint64_t offset = load_u32le(refs.data() + at);
  const std::uint64_t length = load_u32le(refs.data() + at + 4);
  const ImageBytes bytes = section(image_section::kStringBytes);
  if (offset + length > bytes.size()) return parse_error(kOutOfBounds);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + offset,
                              static_cast<std::size_t>(length));
  if (!vanterol_support::is_valid_utf8(text)) {
    return parse_error("dictionary image contains invalid UTF-8");
  }
  return text;
}

// Binary search over keys sorted by compare_image_keys. Each record holds a string id, the index
// of its first posting and a posting count. A key that is not there gives an empty optional, while
// damaged data gives an error, so callers must tell the two apart.
LexiconResult<std::optional<DictionaryPostings>> DictionaryImageView::lookup_key(
    ImageBytes keys, ImageBytes postings, std::string_view key) const {
  std::size_t lo = 0;
  std::size_t hi = keys.size() / kKeyRecordSize;
  while (lo < hi) {
    // Written this way rather than as (lo + hi) / 2 so the sum cannot overflow.
    const std::size_t mid = lo + (hi - lo) / 2;
    auto key_id = image_record_field(keys, mid, kKeyRecordSize, 0);
    if (!key_id) return tl::unexpected(std::move(key_id.error()));
    auto stored = string(*key_id);
    if (!stored) return tl::unexpected(std::move(stored.error()));
    const int c = compare_image_keys(*stored, key);
    if (c > 0) {
      hi = mid;
    } else if (c < 0) {
      lo = mid + 1;
    } else {
      auto start = image_record_field(keys, mid, kKeyRecordSize, 1);
      if (!start) return tl::unexpected(std::move(start.error()));
      auto count = image_record_field(keys, mid, kKeyRecordSize, 2);
      if (!count) return tl::unexpected(std::move(count.error()));
      // start and count are in postings, not bytes: start 5 and count 3 cover postings 5, 6 and 7.
      // Widening before adding keeps the sum from wrapping in 32 bits.
      const std::uint64_t begin = static_cast<std::uint64_t>(*start) * kPostingSize;
      const std::uint64_t end = (static_cast<std::uint64_t>(*start) + *count) * kPostingSize;
      if (end > postings.size()) return parse_error(kOutOfBounds);
      return DictionaryPostings(
          postings.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    }
  }
  return std::optional<DictionaryPostings>{};
}

// Looks the key up, then reads each posting as a string id and resolves it, keeping posting order.
// One bad id fails the whole call instead of returning a shortened list.
LexiconResult<std::optional<std::vector<std::string_view>>>
DictionaryImageView::lookup_string_values(ImageBytes keys, ImageBytes postings,
                                          std::string_view key) const {
  auto found = lookup_key(keys, postings, key);
  if (!found) return tl::unexpected(std::move(found.error()));
  if (!found->has_value()) return std::optional<std::vector<std::string_view>>{};
  DictionaryPostings run = **found;
  std::vector<std::string_view> texts;
  texts.reserve(run.size());
  while (auto id = run.next()) {
    auto text = string(*id);
    if (!text) return tl::unexpected(std::move(text.error()));
    texts.push_back(*text);
  }
  return std::optional<std::vector<std::string_view>>(std::move(texts));
}

// Same search as lookup_key, but the count sits in the record itself, so no postings are involved.
// A word that is not in the table counts as 0 and is not an error.
LexiconResult<std::uint32_t> DictionaryImageView::unigram_count(ImageBytes table,
                                                                std::string_view word) const {
  std::size_t lo = 0;
  std::size_t hi = table.size() / kUnigramRecordSize;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    auto id = image_record_field(table, mid, kUnigramRecordSize, 0);
    if (!id) return tl::unexpected(std::move(id.error()));
    auto stored = string(*id);
    if (!stored) return tl::unexpected(std::move(stored.error()));
    const int c = compare_image_keys(*stored, word);
    if (c > 0) {
      hi = mid;
    } else if (c < 0) {
      lo = mid + 1;
    } else {
      return image_record_field(table, mid, kUnigramRecordSize, 1);
    }
  }
  return 0u;
}

// The table must be sorted by first word and then by second, both in compare_image_keys order.
// Both words are resolved at each probe, so a bad second id fails the search even when the first
// word alone would have decided it.
LexiconResult<std::uint32_t> DictionaryImageView::bigram_count(ImageBytes table,
                                                               std::string_view first,
                                                               std::string_view second) const {
  std::size_t lo = 0;
  std::size_t hi = table.size() / kBigramRecordSize;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    auto first_id = image_record_field(table, mid, kBigramRecordSize, 0);
    if (!first_id) return tl::unexpected(std::move(first_id.error()));
    auto second_id = image_record_field(table, mid, kBigramRecordSize, 1);
    if (!second_id) return tl::unexpected(std::move(second_id.error()));
    auto stored_first = string(*first_id);
    if (!stored_first) return tl::unexpected(std::move(stored_first.error()));
    auto stored_second = string(*second_id);
    if (!stored_second) return tl::unexpected(std::move(stored_second.error()));
    int c = compare_image_keys(*stored_first, first);
    // The second word matters only when the first ones are equal: ("a", "z") sorts before ("b",
    // "a").
    if (c == 0) c = compare_image_keys(*stored_second, second);
    if (c > 0) {
      hi = mid;
    } else if (c < 0) {
      lo = mid + 1;
    } else {
      return image_record_field(table, mid, kBigramRecordSize, 2);
    }
  }
  return 0u;
}

}  // namespace vanterol_core::roman_lookup
