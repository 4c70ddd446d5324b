// Read operations of the lexicon model, each with its image and owned path.
#include <limits>

#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/bytes.h"
#include "vanterol/support/invariant.h"

namespace vanterol_core::roman_lookup {

namespace sec = image_section;
using vanterol_support::throw_invariant;

namespace {

// Answers the lexicon's read queries from one of two sources: a dictionary image when one is
// present, otherwise the owned maps and entry list. Key queries yield texts, counts or entry ids,
// and ranked_entry turns an id into a RankedEntryView, which holds either a pointer to an owned
// entry or a position in the image and resolves its fields on demand. In image mode, list lookups
// and target frequency absorb faults into a default, while entry fields and the tag and corpus
// counts throw through throw_invariant. Texts come back as views, so the source has to outlive
// them.
constexpr const char* kTruncated = "dictionary image payload is truncated";

// The posting values of a key, widened to entry ids, over `ids`; nothing on
// any fault.
void image_entry_ids(const DictionaryImageView& image, std::uint32_t keys, std::string_view key,
                     std::vector<std::size_t>& ids) {
  // Clearing first means that an absent key or a fault leaves the list empty, even when the caller
  // reuses a buffer from an earlier query.
  ids.clear();
  // Only the key section's number is passed in; its values are taken from the section numbered one
  // higher, so the two must stay adjacent when sections are renumbered.
  auto found = image.lookup_key(image.section(keys), image.section(keys + 1), key);
  if (!found || !*found) return;
  ids.reserve((*found)->size());
  while (auto id = (*found)->next()) ids.push_back(*id);
}

std::vector<std::string_view> image_string_values(const DictionaryImageView& image,
                                                  std::uint32_t keys, std::string_view key) {
  // Relies on the same pairing of adjacent sections as image_entry_ids. A fault and an absent key
  // both end as an empty list, so callers cannot tell them apart.
  auto found = image.lookup_string_values(image.section(keys), image.section(keys + 1), key);
  if (!found || !*found) return {};
  return std::move(**found);
}

// Builds views without copying characters, so the result must not outlive the texts behind the
// map.
std::vector<std::string_view> owned_list(const TextListMap& map, std::string_view key) {
  const auto it = map.find(key);
  if (it == map.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void owned_ids(const EntryIdListMap& map, std::string_view key, std::vector<std::size_t>& ids) {
  const auto it = map.find(key);
  if (it == map.end()) {
    ids.clear();
  } else {
    // assign replaces whatever the buffer held and can reuse its capacity, which is the gain over
    // returning a new vector.
    ids.assign(it->second.begin(), it->second.end());
  }
}

// An absent key counts as 0 here, unlike target frequencies, where absence reads as 1.
std::uint32_t owned_count(const StringCountMap& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

// Section 18 by target text; 1 for an absent target and for any fault.
std::uint32_t image_target_frequency(const DictionaryImageView& image, std::string_view target) {
  auto found = image.find_unigram(image.section(sec::kLegacyTargetFrequencies), target);
  return found && *found ? **found : 1;
}

// Reads the fields of one image entry for the accessors below. It keeps a reference to the view's
// Image, so it is built as a temporary for a single call and must not be stored.
struct ImageEntry {
  const RankedEntryView::Image& at;

  // A field that cannot be read throws, with `what` naming it in the error, so a damaged record
  // never passes for a real value.
  std::uint32_t field(std::size_t index, const char* what) const {
    auto value = image_record_field(at.view->section(sec::kEntries), at.number, kEntrySize, index);
    if (!value) throw_invariant(what, value.error().message());
    return *value;
  }
  // The record holds a string id, not the text, so this takes two steps: read the id, then resolve
  // it in the image. Either step can throw.
  std::string_view text(std::size_t index, const char* what) const {
    auto resolved = at.view->string(field(index, what));
    if (!resolved) throw_invariant(what, resolved.error().message());
    return *resolved;
  }
  std::optional<std::string_view> optional_text(std::size_t index, const char* what) const {
    // The marker for a missing string has to be tested before resolving, because text() would
    // treat it as an ordinary string id.
    if (field(index, what) == kMissingString) return std::nullopt;
    return text(index, what);
  }
};

}  // namespace

// --- RankedEntryView -------------------------------------------------------

std::string_view RankedEntryView::target() const {
  // Each accessor tries the owned form first and otherwise takes the image form with std::get, so
  // a third form added to the variant would throw std::bad_variant_access here until it is
  // handled.
  if (const auto* owned = std::get_if<Owned>(&form_)) return owned->entry->target;
  return ImageEntry{std::get<Image>(form_)}.text(entry_field::kTarget,
                                                 "dictionary image entry target");
}

std::string_view RankedEntryView::canonical_roman() const {
  if (const auto* owned = std::get_if<Owned>(&form_)) return owned->entry->canonical_roman;
  return ImageEntry{std::get<Image>(form_)}.text(entry_field::kCanonicalRoman,
                                                 "dictionary image entry canonical_roman");
}

std::string_view RankedEntryView::normalized_key() const {
  if (const auto* owned = std::get_if<Owned>(&form_)) return owned->entry->normalized_key;
  return ImageEntry{std::get<Image>(form_)}.text(entry_field::kNormalizedKey,
                                                 "dictionary image entry normalized_key");
}

std::uint32_t RankedEntryView::frequency() const {
  if (const auto* owned = std::get_if<Owned>(&form_)) return owned->entry->frequency;
  // The number sits in the record itself, so one field read is enough and no string is resolved.
  return ImageEntry{std::get<Image>(form_)}.field(entry_field::kFrequency,
                                                  "dictionary image entry frequency");
}

std::string_view RankedEntryView::frequency_lang() const {
  if (const auto* owned = std::get_if<Owned>(&form_)) return owned->entry->frequency_lang;
  return ImageEntry{std::get<Image>(form_)}.text(entry_field::kFrequencyLang,
                                                 "dictionary image entry frequency_lang");
}

std::optional<std::string_view> RankedEntryView::first_tag() const {
  if (const auto* owned = std::get_if<Owned>(&form_)) {
    // An unset owned tag and the image's missing-string marker both come out as nullopt, so
    // callers need not know which form they hold.
    if (!owned->entry->first_tag) return std::nullopt;
    return std::string_view(*owned->entry->first_tag);
  }
  return ImageEntry{std::get<Image>(form_)}.optional_text(entry_field::kFirstTag,
                                                          "dictionary image entry first_tag");
}

std::optional<std::string_view> RankedEntryView::last_tag() const {
  if (const auto* owned = std::get_if<Owned>(&form_)) {
    if (!owned->entry->last_tag) return std::nullopt;
    return std::string_view(*owned->entry->last_tag);
  }
  return ImageEntry{std::get<Image>(form_)}.optional_text(entry_field::kLastTag,
                                                          "dictionary image entry last_tag");
}

// In image form the keys are reached in two hops: the entry's number selects a pair (first, count)
// in the refs section, and that pair selects a run of string ids in the postings section. A pair
// of (5, 3) reads postings 5, 6 and 7 and returns their texts in that order.
std::vector<std::string_view> RankedEntryView::alias_keys() const {
  if (const auto* owned = std::get_if<Owned>(&form_)) {
    return {owned->entry->alias_keys.begin(), owned->entry->alias_keys.end()};
  }
  constexpr const char* kWhat = "dictionary image entry alias_keys";
  const Image& at = std::get<Image>(form_);
  const ImageBytes refs = at.view->section(sec::kEntryAliasRefs);
  // Widened before multiplying, so a large entry number cannot wrap in 32 bits and land on another
  // entry's pair.
  const std::uint64_t pair_at = static_cast<std::uint64_t>(at.number) * kAliasRefSize;
  if (pair_at + kAliasRefSize > refs.size()) {
    throw_invariant(kWhat, "dictionary image entry alias id out of range");
  }
  // Both halves are held in 64 bits because first + count can pass the 32-bit limit; a wrapped sum
  // could slip through the bounds check below.
  const std::uint64_t first = vanterol_support::load_u32le(refs.data() + pair_at);
  const std::uint64_t count = vanterol_support::load_u32le(refs.data() + pair_at + 4);
  const ImageBytes postings = at.view->section(sec::kEntryAliasPostings);
  // Bounds first, so a forged count never sizes the list.
  if ((first + count) * kPostingSize > postings.size()) throw_invariant(kWhat, kTruncated);
  std::vector<std::string_view> keys;
  keys.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = first; i < first + count; ++i) {
    auto key = at.view->string(vanterol_support::load_u32le(postings.data() + i * kPostingSize));
    // One id that does not resolve fails the whole call; a shortened list is never returned.
    if (!key) throw_invariant(kWhat, key.error().message());
    keys.push_back(*key);
  }
  return keys;
}

// --- LegacyData queries ----------------------------------------------------

RankedEntryView LegacyData::ranked_entry(std::size_t id) const {
  if (dictionary_image) {
    const ImageBytes entries_section = dictionary_image->section(sec::kEntries);
    // Ids beyond 32 bits cannot name an image entry; they must not wrap onto one.
    const std::uint64_t position = static_cast<std::uint64_t>(id) * kEntrySize;
    // The id test comes first because the multiplication above can wrap for a huge id; such an id
    // is rejected before its position is compared.
    if (id > std::numeric_limits<std::uint32_t>::max() ||
        position + kEntrySize > entries_section.size()) {
      throw_invariant("dictionary image entry must resolve",
                      "dictionary image entry id out of range");
    }
    // The narrowing cast loses nothing after the check above. The view keeps the image's address,
    // so it must not be used once the image is replaced or destroyed.
    return RankedEntryView(RankedEntryView::Image{static_cast<std::uint32_t>(id), &*dictionary_image,
                                                  static_cast<std::size_t>(position)});
  }
  // Valid ids run from 0 to size - 1, so an empty lexicon rejects every id.
  if (id >= ranked_lexicon.entries.size()) {
    throw_invariant("ranked lexicon entry must resolve", "ranked lexicon entry id out of range");
  }
  // The view points at the element itself, so anything that relocates or removes entries leaves it
  // dangling.
  return RankedEntryView(RankedEntryView::Owned{&ranked_lexicon.entries[id]});
}

// The key is looked up as given; a caller with raw text has to normalize it first, for example
// through normalized_for_roman.
std::vector<std::string_view> LegacyData::exact_targets(std::string_view normalized_key) const {
  if (dictionary_image) {
    return image_string_values(*dictionary_image, sec::kLegacyNormalizedKeys, normalized_key);
  }
  return owned_list(normalized_targets, normalized_key);
}

std::vector<std::string_view> LegacyData::romans_for_target(std::string_view target) const {
  if (dictionary_image) return image_string_values(*dictionary_image, sec::kLegacyTargetKeys, target);
  return owned_list(target_romans, target);
}

void LegacyData::romans_for_target(std::string_view target,
                                   std::vector<std::string_view>& out) const {
  if (dictionary_image) {
    const DictionaryImageView& image = *dictionary_image;
    const std::uint32_t keys = sec::kLegacyTargetKeys;
    auto found = image.read_string_values(image.section(keys), image.section(keys + 1), target, out);
    // Emptying the buffer on a fault makes this overload agree with the returning one, which also
    // gives an empty list then.
    if (!found) out.clear();
    return;
  }
  const auto it = target_romans.find(target);
  if (it == target_romans.end()) {
    out.clear();
  } else {
    out.assign(it->second.begin(), it->second.end());
  }
}

std::string LegacyData::normalized_for_roman(std::string_view roman) const {
  // The stored form takes precedence in owned mode, even where it differs from what normalize
  // would give. Image mode, and a roman that is not stored, compute it instead: an unstored "Sok"
  // becomes "sok".
  if (!dictionary_image) {
    if (auto it = normalized_by_roman.find(roman); it != normalized_by_roman.end()) {
      return it->second;
    }
  }
  return normalization::normalize(roman);
}

std::uint32_t LegacyData::target_frequency_for(std::string_view target) const {
  if (dictionary_image) return image_target_frequency(*dictionary_image, target);
  const auto it = target_frequency.find(target);
  // The default matches the image path, so an unknown target weighs the same in both modes.
  return it == target_frequency.end() ? 1 : it->second;
}

// Wraps the overload that fills a caller's buffer; repeated lookups can call that one directly and
// keep their allocation.
std::vector<std::size_t> LegacyData::ranked_exact_entry_ids(std::string_view key) const {
  std::vector<std::size_t> ids;
  ranked_exact_entry_ids(key, ids);
  return ids;
}

std::vector<std::size_t> LegacyData::ranked_alias_entry_ids(std::string_view key) const {
  std::vector<std::size_t> ids;
  ranked_alias_entry_ids(key, ids);
  return ids;
}

void LegacyData::ranked_exact_entry_ids(std::string_view key,
                                        std::vector<std::size_t>& out) const {
  // Returning here keeps the owned lookup below from overwriting the image's answer.
  if (dictionary_image) return image_entry_ids(*dictionary_image, sec::kExactKeys, key, out);
  owned_ids(ranked_lexicon.exact_keys, key, out);
}

void LegacyData::ranked_alias_entry_ids(std::string_view key,
                                        std::vector<std::size_t>& out) const {
  if (dictionary_image) return image_entry_ids(*dictionary_image, sec::kAliasKeys, key, out);
  owned_ids(ranked_lexicon.alias_keys, key, out);
}

std::uint32_t LegacyData::tag_unigram_count(std::string_view tag) const {
  if (dictionary_image) {
    auto count = dictionary_image->unigram_count(dictionary_image->section(sec::kTagUnigrams), tag);
    // A fault throws instead of reading as 0, which would be indistinguishable from a tag that was
    // never counted.
    if (!count) throw_invariant("dictionary image tag unigram count", count.error().message());
    return *count;
  }
  return owned_count(ranked_lexicon.tag_unigrams, tag);
}

std::uint32_t LegacyData::corpus_surface_unigram_count(std::string_view word) const {
  if (dictionary_image) {
    auto count = dictionary_image->unigram_count(
        dictionary_image->section(sec::kCorpusSurfaceUnigrams), word);
    // Follows the rule of tag_unigram_count: a failed read is an error, not a count of 0.
    if (!count) {
      throw_invariant("dictionary image corpus surface unigram count", count.error().message());
    }
    return *count;
  }
  return owned_count(ranked_lexicon.corpus_surface_unigrams, word);
}

}  // namespace vanterol_core::roman_lookup
