/*
 * Opens a binary dictionary image, checks its layout, and then answers lookups by reading records
 * in place. Opening cuts the image into numbered sections through its directory and settles
 * whether strings still need a UTF-8 check on each read. A string id picks an offset and length
 * from the string refs section, and these point into the string bytes section. Key, unigram and
 * bigram lookups use hash slots when an attached side index has a fitting table, and otherwise
 * binary search the records. A key lookup yields a run of postings, which can then be read as
 * strings. Returned views point into the image's memory, so that memory must outlive them.
 */
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {

using vanterol_support::load_u32le;

namespace {

// Reported when an offset and length, or a run of postings, reach past the bytes they index.
constexpr const char* kOutOfBounds = "dictionary image section is out of bounds";
// Reported when a directory entry does not fit in the image, and handed out by
// `truncated_record_error`.
constexpr const char* kTruncated = "dictionary image payload is truncated";

// Pairs a section number with its record size, so one loop can check them all. The name only feeds
// the error text, as in "dictionary image entries section has partial record".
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

// These sections share one record size and one error message, so a bare section number is enough
// here.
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

// Every string of the table is valid UTF-8 when the bytes section is, and
// each string starts and ends on a character boundary: in valid UTF-8 a
// position is a boundary unless its byte is a continuation byte. Strings that
// run past the section fail on bounds before their bytes are looked at.
bool all_strings_valid_utf8(ImageBytes refs, ImageBytes bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // This must pass first: the boundary test below looks at single bytes and only proves a string
  // sound when the whole section is valid.
  if (!vanterol_support::is_valid_utf8(text)) return false;
  // The end of the section counts as a boundary, so a string may finish exactly there without a
  // byte being read past it.
  auto inside_char = [&](std::uint64_t at) {
    return at < bytes.size() && (bytes[static_cast<std::size_t>(at)] & 0xC0) == 0x80;
  };
  for (std::size_t at = 0; at + kStringRefSize <= refs.size(); at += kStringRefSize) {
    const std::uint64_t offset = load_u32le(refs.data() + at);
    const std::uint64_t length = load_u32le(refs.data() + at + 4);
    // Skipping a range that overruns the section does not accept it, since `string` repeats the
    // bounds test and returns the error. An empty string has no bytes to split, so its offset does
    // not matter.
    if (length == 0 || offset + length > bytes.size()) continue;
    // With bytes 61 C3 A9, a string at offset 1 of length 1 ends at position 2. That byte is A9, a
    // continuation byte, so the string would cut a character in half and the result is false.
    if (inside_char(offset) || inside_char(offset + length)) return false;
  }
  return true;
}

}  // namespace

// The index moves only when a whole posting is left, so once the run is used up, further calls
// keep returning nullopt. The position is worked out in 64 bits so that a large index does not
// wrap.
std::optional<std::uint32_t> DictionaryPostings::next() {
  const std::uint64_t at = static_cast<std::uint64_t>(index_) * kPostingSize;
  if (at + kPostingSize > run_.size()) return std::nullopt;
  ++index_;
  return load_u32le(run_.data() + at);
}

// Unwraps the bare error from what `parse_error` returns, for callers that need a `LexiconError`
// and not a failed result.
LexiconError truncated_record_error() { return parse_error(kTruncated).value(); }

// Section numbers start at 1. Entries are 12 bytes long and follow a 12-byte header, so section 3
// has its entry at 36, its offset at 40 and its length at 44.
LexiconResult<ImageBytes> section(ImageBytes image, std::uint32_t n) {
  if (n < 1 || n > kDictionarySectionCount) {
    return parse_error("dictionary image missing section " + std::to_string(n));
  }
  // The directory entry itself must be present before it can be read.
  const std::uint64_t entry = 12 + static_cast<std::uint64_t>(n - 1) * 12;
  if (entry + 12 > image.size()) return parse_error(kTruncated);
  const std::uint64_t offset = load_u32le(image.data() + entry + 4);
  const std::uint64_t length = load_u32le(image.data() + entry + 8);
  // Both values come from 32-bit fields but are added as 64-bit numbers, so a huge offset plus
  // length cannot wrap round and pass the test.
  if (offset + length > image.size()) return parse_error(kOutOfBounds);
  return image.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Does no UTF-8 scan, yet marks the strings as checked. The caller must already know that the
// string table is valid, because later reads rely on the flag and skip their own check.
LexiconResult<DictionaryImageView> DictionaryImageView::from_verified_image(ImageBytes image) {
  Sections sections{};
  for (std::uint32_t n = 1; n <= kDictionarySectionCount; ++n) {
    auto bytes = roman_lookup::section(image, n);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    sections[n - 1] = *bytes;
  }
  // The view is built before validation because the checks read the sections through it. It is
  // returned only if they pass.
  DictionaryImageView view(sections);
  if (auto ok = view.validate_record_sections(); !ok) return tl::unexpected(std::move(ok.error()));
  view.strings_checked_ = true;
  return view;
}

LexiconResult<DictionaryImageView> DictionaryImageView::from_image(ImageBytes image) {
  auto view = from_verified_image(image);
  if (view) {
    // Replaces the flag that `from_verified_image` set to true. A failed scan does not fail the
    // opening: the flag becomes false and `string` then checks each string as it is read, so sound
    // strings stay usable.
    view->strings_checked_ = all_strings_valid_utf8(view->section(image_section::kStringRefs),
                                                    view->section(image_section::kStringBytes));
  }
  return view;
}

LexiconResult<void> DictionaryImageView::validate_record_sections() const {
  for (const RecordSection& s : kRecordSections) {
    // An empty section passes, as zero leaves no remainder. Whole records here let the lookups
    // divide a section's size by its record size with nothing left over.
    if (section(s.number).size() % s.record_size != 0) {
      return parse_error(std::string("dictionary image ") + s.name + " section has partial record");
    }
  }
  for (std::uint32_t n : kPostingSections) {
    if (section(n).size() % kPostingSize != 0) {
      return parse_error("dictionary image postings section has partial record");
    }
  }
  // Composer nodes are the one section required to hold something; the others may be empty.
  if (section(image_section::kComposerNodes).empty()) {
    return parse_error("dictionary image composer nodes section is empty");
  }
  return {};
}

// Turns an id into text, with an error for the missing-string sentinel, an id past the refs table,
// a range outside the bytes section, or invalid UTF-8 where the opening scan did not vouch for the
// table.
LexiconResult<std::string_view> DictionaryImageView::string(std::uint32_t id) const {
  if (id == kMissingString) {
    return parse_error("dictionary image missing-string sentinel used as required string");
  }
  const ImageBytes refs = section(image_section::kStringRefs);
  // Widened before multiplying, so a large id gives a large position that fails the range test
  // instead of wrapping to a small one.
  const std::uint64_t at = static_cast<std::uint64_t>(id) * kStringRefSize;
  if (at + kStringRefSize > refs.size())
    return parse_error("dictionary image string id out of range");
  const std::uint64_t offset = load_u32le(refs.data() + at);
  const std::uint64_t length = load_u32le(refs.data() + at + 4);
  const ImageBytes bytes = section(image_section::kStringBytes);
  if (offset + length > bytes.size()) return parse_error(kOutOfBounds);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + offset,
                              static_cast<std::size_t>(length));
  if (!strings_checked_ && !vanterol_support::is_valid_utf8(text)) {
    return parse_error("dictionary image contains invalid UTF-8");
  }
  return text;
}

// Short path for the string reads made at each probe of a lookup. It tests the same bounds as
// `string` but builds no error itself; a failed test falls through to the call at the end.
LexiconResult<std::string_view> DictionaryImageView::key_string(std::uint32_t id) const {
  // A sound string of a checked image is read here; anything else takes
  // `string` and its errors.
  if (strings_checked_ && id != kMissingString) {
    const ImageBytes refs = section(image_section::kStringRefs);
    const std::uint64_t ref = std::uint64_t{id} * kStringRefSize;
    if (ref + kStringRefSize <= refs.size()) {
      const ImageBytes bytes = section(image_section::kStringBytes);
      const std::uint64_t offset = load_u32le(refs.data() + ref);
      const std::uint64_t length = load_u32le(refs.data() + ref + 4);
      if (offset + length <= bytes.size()) {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset,
                                static_cast<std::size_t>(length));
      }
    }
  }
  return string(id);
}

namespace {

// Compares where the spans lie, not what they contain. Equal contents at two addresses count as
// different, so a copied table does not match its section.
bool same_bytes(ImageBytes a, ImageBytes b) { return a.data() == b.data() && a.size() == b.size(); }

// First place to probe for section bytes that start at `data`.
std::size_t place_of(const std::uint8_t* data, std::size_t places) {
  // Multiplying spreads nearby addresses apart, and the shift by 58 keeps the top six bits, a
  // value from 0 to 63.
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 58) % places;
}

}  // namespace

// Stores the side index and builds a small open-addressed map from a section's bytes back to its
// number, as lookups receive a table's bytes and not its number. Until this is called, lookups use
// binary search.
void DictionaryImageView::attach_side_index(const SideIndexView& side) {
  side_index_ = side;
  // Zero marks an empty place, which is why the map holds section numbers from 1 and the code
  // subtracts 1 to index `sections_`.
  section_at_.fill(0);
  // 29 sections in 64 places: every probe ends at an empty place.
  static_assert(kDictionarySectionCount < kPlaces);
  for (std::uint32_t n = 1; n <= kDictionarySectionCount; ++n) {
    const ImageBytes own = sections_[n - 1];
    std::size_t at = place_of(own.data(), kPlaces);
    while (section_at_[at] != 0 && !same_bytes(sections_[section_at_[at] - 1], own)) {
      at = (at + 1) % kPlaces;
    }
    // A place already filled at this point holds a section with the same bytes. Keeping it leaves
    // the lowest number in the map, and `key_slots` depends on that when it scans upwards.
    if (section_at_[at] == 0) section_at_[at] = static_cast<std::uint8_t>(n);
  }
}

// Finds the hash slots for a table, or null when there is no side index, the bytes are not one of
// this view's sections, or no slots fit. Null is not an error: callers fall back to binary search.
const SideKeyTable* DictionaryImageView::key_slots(ImageBytes table,
                                                   std::size_t record_size) const {
  if (!side_index_) return nullptr;
  // The probing must follow the same steps as `attach_side_index`, or a stored section could be
  // missed.
  std::size_t at = place_of(table.data(), kPlaces);
  while (section_at_[at] != 0 && !same_bytes(sections_[section_at_[at] - 1], table)) {
    at = (at + 1) % kPlaces;
  }
  if (section_at_[at] == 0) return nullptr;
  // The lowest section with these bytes, then any later one with the same.
  for (std::uint32_t n = section_at_[at]; n <= kDictionarySectionCount; ++n) {
    if (!same_bytes(sections_[n - 1], table)) continue;
    const SideKeyTable* slots = side_index_->key_table(n);
    // Slots made for another table of the section's number are not used.
    if (slots != nullptr && slots->records == table.size() / record_size) return slots;
  }
  return nullptr;
}

// Walks the slots for a hash and returns the index of the first record that `matches` accepts, or
// nullopt. An error from `matches` ends the search and is passed on.
template <typename Matches>
LexiconResult<std::optional<std::size_t>> DictionaryImageView::hashed_record(
    const SideKeyTable& slots, ImageBytes table, std::size_t record_size, std::uint64_t hash,
    const Matches& matches) const {
  // Opening saw an empty slot in every table, so the probes end.
  for (std::uint32_t probe = 0; probe < slots.count; ++probe) {
    const std::uint32_t candidate = slots.candidate(hash, probe);
    // An empty slot ends the chain, so the key is absent.
    if (candidate == 0) break;
    // This value names no record, but the chain goes on past it.
    if (candidate == UINT32_MAX) continue;
    // Slots hold the record index plus one, which frees zero to mean empty: candidate 5 is record
    // 4.
    const std::size_t record = candidate - 1;
    auto matched = matches(table.data() + record * record_size);
    if (!matched) return tl::unexpected(std::move(matched.error()));
    if (*matched) return std::optional<std::size_t>(record);
  }
  return std::optional<std::size_t>{};
}

LexiconResult<std::optional<std::size_t>> DictionaryImageView::hashed_key_record(
    const SideKeyTable& slots, ImageBytes table, std::size_t record_size,
    std::string_view key) const {
  return hashed_record(slots, table, record_size, side_key_hash(key),
                       [&](const std::uint8_t* record) -> LexiconResult<bool> {
                         auto stored = key_string(load_u32le(record));
                         if (!stored) return tl::unexpected(std::move(stored.error()));
                         // Different keys can share a hash, so the stored text decides. The
                         // record's first field is the string id of its key.
                         return *stored == key;
                       });
}

// Returns the key's postings, or nullopt if the key is absent. The binary search needs the records
// sorted in `compare_image_keys` order.
LexiconResult<std::optional<DictionaryPostings>> DictionaryImageView::lookup_key(
    ImageBytes keys, ImageBytes postings, std::string_view key) const {
  const auto postings_of = [&](const std::uint8_t* record)
      -> LexiconResult<std::optional<DictionaryPostings>> {
    const std::uint64_t start = load_u32le(record + 4);
    const std::uint64_t count = load_u32le(record + 8);
    const std::uint64_t begin = start * kPostingSize;
    // Start and count are in postings, not bytes: start 10 with count 3 covers postings 10, 11 and
    // 12. A count of zero gives an empty run, which is still a found key.
    const std::uint64_t end = (start + count) * kPostingSize;
    if (end > postings.size()) return parse_error(kOutOfBounds);
    return DictionaryPostings(
        postings.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
  };
  if (const SideKeyTable* slots = key_slots(keys, kKeyRecordSize)) {
    auto found = hashed_key_record(*slots, keys, kKeyRecordSize, key);
    if (!found) return tl::unexpected(std::move(found.error()));
    if (!*found) return std::optional<DictionaryPostings>{};
    return postings_of(keys.data() + **found * kKeyRecordSize);
  }
  std::size_t lo = 0;
  std::size_t hi = keys.size() / kKeyRecordSize;
  // Only whole records are probed (mid < hi <= whole records), so their
  // fields are read directly.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint8_t* record = keys.data() + mid * kKeyRecordSize;
    auto stored = key_string(load_u32le(record));
    // An unreadable key stops the search with an error, since without its text there is no telling
    // which half to keep.
    if (!stored) return tl::unexpected(std::move(stored.error()));
    const int c = compare_image_keys(*stored, key);
    if (c > 0) {
      hi = mid;
    } else if (c < 0) {
      lo = mid + 1;
    } else {
      return postings_of(record);
    }
  }
  return std::optional<DictionaryPostings>{};
}

// Returns nullopt for an absent key, while a key with no postings gives an empty vector.
LexiconResult<std::optional<std::vector<std::string_view>>>
DictionaryImageView::lookup_string_values(ImageBytes keys, ImageBytes postings,
                                          std::string_view key) const {
  std::vector<std::string_view> texts;
  auto found = read_string_values(keys, postings, key, texts);
  if (!found) return tl::unexpected(std::move(found.error()));
  if (!*found) return std::optional<std::vector<std::string_view>>{};
  return std::optional<std::vector<std::string_view>>(std::move(texts));
}

// Returns whether the key was found and fills `out` with its strings. `out` is emptied first, so a
// caller can reuse one vector, and it is empty again after an error, never half filled.
LexiconResult<bool> DictionaryImageView::read_string_values(
    ImageBytes keys, ImageBytes postings, std::string_view key,
    std::vector<std::string_view>& out) const {
  out.clear();
  auto found = lookup_key(keys, postings, key);
  if (!found) return tl::unexpected(std::move(found.error()));
  if (!found->has_value()) return false;
  // `next` advances the run, so the loop works on its own copy.
  DictionaryPostings run = **found;
  out.reserve(run.size());
  while (auto id = run.next()) {
    auto text = string(*id);
    if (!text) {
      out.clear();
      return tl::unexpected(std::move(text.error()));
    }
    out.push_back(*text);
  }
  return true;
}

// An absent word and a stored count of zero both give 0; `find_unigram` tells them apart.
LexiconResult<std::uint32_t> DictionaryImageView::unigram_count(ImageBytes table,
                                                                std::string_view word) const {
  auto found = find_unigram(table, word);
  if (!found) return tl::unexpected(std::move(found.error()));
  return found->value_or(0u);
}

LexiconResult<std::optional<std::uint32_t>> DictionaryImageView::find_unigram(
    ImageBytes table, std::string_view word) const {
  if (const SideKeyTable* slots = key_slots(table, kUnigramRecordSize)) {
    auto found = hashed_key_record(*slots, table, kUnigramRecordSize, word);
    if (!found) return tl::unexpected(std::move(found.error()));
    if (!*found) return std::optional<std::uint32_t>{};
    return std::optional<std::uint32_t>(
        load_u32le(table.data() + **found * kUnigramRecordSize + 4));
  }
  std::size_t lo = 0;
  std::size_t hi = table.size() / kUnigramRecordSize;
  while (lo < hi) {
    // With 5 records the first probe is record 2. If its key sorts after the word, records 0 and 1
    // remain; if before, records 3 and 4.
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint8_t* record = table.data() + mid * kUnigramRecordSize;
    auto stored = key_string(load_u32le(record));
    if (!stored) return tl::unexpected(std::move(stored.error()));
    const int c = compare_image_keys(*stored, word);
    if (c > 0) {
      hi = mid;
    } else if (c < 0) {
      lo = mid + 1;
    } else {
      return std::optional<std::uint32_t>(load_u32le(record + 4));
    }
  }
  return std::optional<std::uint32_t>{};
}

// Looks up a pair of words and returns 0 when it is absent. A record holds the first word's id,
// the second word's id at byte 4 and the count at byte 8.
LexiconResult<std::uint32_t> DictionaryImageView::bigram_count(ImageBytes table,
                                                               std::string_view first,
                                                               std::string_view second) const {
  if (const SideKeyTable* slots = key_slots(table, kBigramRecordSize)) {
    auto found = hashed_record(*slots, table, kBigramRecordSize, side_key_hash(first, second),
                               [&](const std::uint8_t* record) -> LexiconResult<bool> {
                                 auto stored_first = key_string(load_u32le(record));
                                 if (!stored_first) {
                                   return tl::unexpected(std::move(stored_first.error()));
                                 }
                                 auto stored_second = key_string(load_u32le(record + 4));
                                 if (!stored_second) {
                                   return tl::unexpected(std::move(stored_second.error()));
                                 }
                                 // Both words must match in order, so (a, b) does not find (b, a).
                                 return *stored_first == first && *stored_second == second;
                               });
    if (!found) return tl::unexpected(std::move(found.error()));
    if (!*found) return 0u;
    return load_u32le(table.data() + **found * kBigramRecordSize + 8);
  }
  std::size_t lo = 0;
  std::size_t hi = table.size() / kBigramRecordSize;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint8_t* record = table.data() + mid * kBigramRecordSize;
    auto stored_first = key_string(load_u32le(record));
    if (!stored_first) return tl::unexpected(std::move(stored_first.error()));
    auto stored_second = key_string(load_u32le(record + 4));
    if (!stored_second) return tl::unexpected(std::move(stored_second.error()));
    int c = compare_image_keys(*stored_first, first);
    // The second word decides only when the first words are equal, so the table must be sorted by
    // first word and then by second.
    if (c == 0) c = compare_image_keys(*stored_second, second);
    if (c > 0) {
      hi = mid;
    } else if (c < 0) {
      lo = mid + 1;
    } else {
      return load_u32le(record + 8);
    }
  }
  return 0u;
}

}  // namespace vanterol_core::roman_lookup
