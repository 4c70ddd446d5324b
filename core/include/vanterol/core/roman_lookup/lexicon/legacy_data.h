// The lexicon model: lexicon rows, the legacy lookup's maps, target
// frequencies, the ranked lexicon, the fuzzy search index and the next-word
// statistics, built once per engine and read-only afterwards.
//
// Two modes, invisible to callers of the queries:
//  - image mode (built with a DictionaryImageView, as the live engine is):
//    only the rows, the search index and the next-word statistics are held in
//    memory; every query reads the image's precomputed sections in place;
//  - owned mode (no image): every map and the ranked lexicon are built in
//    memory and the queries read them.
//
// Readers share one model through SharedLegacyData. Texts handed out as
// std::string_view (query results, RankedEntryView fields) point into the
// model or into the image and are valid as long as the model.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vanterol/core/decoder/decoder_types.h"
#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/lexicon/lookup_memo.h"
#include "vanterol/core/roman_lookup/search_index/search_index.h"
#include "vanterol/core/roman_lookup/lexicon/types.h"

namespace vanterol_core::roman_lookup {

using decoder::HistoryMap;

// ---------------------------------------------------------------------------
// Build stages

using StageClock = std::chrono::steady_clock;
// Receives each build stage's label and its elapsed time, in stage order.
using StageLogger = std::function<void(std::string_view label, StageClock::duration elapsed)>;

// A logger that drops everything.
inline void discard_stage(std::string_view, StageClock::duration) {}

namespace stage_label {
inline constexpr std::string_view kBuildLookupMaps = "build_lookup_maps";
inline constexpr std::string_view kTargetFrequency = "target_frequency";
inline constexpr std::string_view kSortLookupMaps = "sort_lookup_maps";
inline constexpr std::string_view kNextWordContext = "next_word_context";
inline constexpr std::string_view kRankedLexicon = "ranked_lexicon";
// Sub-stages of kRankedLexicon, reported in owned mode only.
inline constexpr std::string_view kEntryFrequency = "ranked_lexicon.entry_frequency";
inline constexpr std::string_view kEntryIndexes = "ranked_lexicon.entry_indexes";
inline constexpr std::string_view kMoveCorpusStats = "ranked_lexicon.move_corpus_stats";
inline constexpr std::string_view kSearchIndex = "search_index";
inline constexpr std::string_view kAssemble = "assemble";
}  // namespace stage_label

// ---------------------------------------------------------------------------
// Lookup maps

// The legacy lookup's maps as the builder derives them from the rows.
struct LegacyLookupMaps {
  // The roman key of every row, in row order, repeats included.
  std::vector<std::string> roman_keys;
  // Roman key -> targets of its rows, in frequency order.
  TextListMap roman_targets;
  // normalize(roman key) -> targets of its rows, in frequency order.
  TextListMap normalized_targets;
  // Target -> normalised keys of its rows, in row order.
  TextListMap target_romans;
  // target_frequency_map of the rows without corpus statistics.
  StringCountMap target_frequency;
  // Roman key -> its normalised key, one pair per distinct roman key.
  TextToTextMap normalized_by_roman;
  // First 1, 2 and 3 characters of each distinct roman key's normalised key
  // -> the roman keys that have that prefix, shortest (in bytes) first, then
  // in ascending byte order.
  TextListMap prefix_romans;

  // Only `roman_keys` filled: what image mode needs.
  static LegacyLookupMaps roman_keys_only(std::span<const Entry> rows);
};

// Per target, the largest row value over its rows, where a row's value is
// max(row frequency, corpus count) and at least 1. The corpus count is the
// target's surface count if the corpus has one, else its word count, else 0;
// without `corpus` (nullptr) it is 0.
StringCountMap target_frequency_map(std::span<const Entry> rows, const CorpusStats* corpus);

// Frequency order: stable, by descending `frequency` (absent texts count 1),
// equal frequencies in ascending byte order.
void sort_by_frequency(std::vector<std::string>& texts, const StringCountMap& frequency);

// Puts every list of `roman_targets` and `normalized_targets` in frequency
// order under `frequency`.
void sort_lookup_maps_by_frequency(LegacyLookupMaps& maps, const StringCountMap& frequency);

// Length in characters of the longest previous word that has followers; 0
// when there is none.
std::size_t max_next_word_context_chars(const NextWordStats& stats);

// ---------------------------------------------------------------------------
// Ranked entries

// A read-only handle on one ranked lexicon entry, either an entry of the
// in-memory ranked lexicon or a record of the image's entries section. Cheap
// to copy; must not outlive the model it came from.
//
// In image form every accessor resolves the record now: an image fault
// (which the validated built-in image never has) throws
// vanterol_support::InvariantViolation with the accessor's fixed message and
// the image error as its cause.
class RankedEntryView {
 public:
  struct Owned {
    const RankedLexiconEntry* entry;
  };
  struct Image {
    std::uint32_t number;  // entry id
    const DictionaryImageView* view;
    std::size_t position;  // byte offset of the record in the entries section
  };

  explicit RankedEntryView(Owned owned) : form_(owned) {}
  explicit RankedEntryView(Image image) : form_(image) {}

  bool is_image() const { return form_.index() == 1; }
  const std::variant<Owned, Image>& form() const { return form_; }

  std::string_view target() const;
  std::string_view canonical_roman() const;
  std::string_view normalized_key() const;
  std::uint32_t frequency() const;
  std::string_view frequency_lang() const;
  std::optional<std::string_view> first_tag() const;
  std::optional<std::string_view> last_tag() const;
  std::vector<std::string_view> alias_keys() const;

 private:
  std::variant<Owned, Image> form_;
};

// ---------------------------------------------------------------------------
// The model

struct LegacyData {
  // Fields in serialised order (the first eleven; the image is never saved).
  std::vector<Entry> entries;           // the rows as given (none from roman keys alone)
  TextListMap roman_targets;            // owned mode only
  TextListMap normalized_targets;       // owned mode only
  TextListMap target_romans;            // owned mode only
  StringCountMap target_frequency;      // owned mode only, corpus counts included
  TextToTextMap normalized_by_roman;    // owned mode only
  TextListMap prefix_romans;            // owned mode only
  search_index::SearchIndex search_index;  // over the rows' roman keys, both modes
  RankedLexicon ranked_lexicon;         // owned mode only
  NextWordStats next_word_stats;
  std::size_t max_next_word_context_chars = 0;
  std::optional<DictionaryImageView> dictionary_image;  // present exactly in image mode
  LookupMemo lookup_memo;  // recent lookups; not serialised, empty in every copy

  // Builds the model, timing each stage and reporting it to `logger`:
  // build_lookup_maps, target_frequency, sort_lookup_maps, next_word_context,
  // ranked_lexicon (preceded in owned mode by its three sub-stages),
  // search_index, assemble. With an image, the lookup maps, the target
  // frequencies and the ranked lexicon stay empty and the corpus statistics
  // are dropped unread. Accepts every input.
  static LegacyData from_entries_with_stats_stage_logger_and_dictionary_image(
      std::vector<Entry> entries, CorpusStats corpus_stats, NextWordStats next_word_stats,
      std::optional<DictionaryImageView> dictionary_image, const StageLogger& logger);

  // Image mode from the rows' roman keys alone, in row order: the model the
  // builder makes from those rows and this image, less the rows themselves,
  // which no query of image mode reads (the embedded data keeps them in its
  // blob). Accepts every input.
  static LegacyData from_roman_keys_and_dictionary_image(
      std::span<const std::string_view> roman_keys, NextWordStats next_word_stats,
      DictionaryImageView dictionary_image);

  // Every lookup map of the rows (owned mode), frequencies without corpus.
  static LegacyLookupMaps build_lookup_maps(std::span<const Entry> rows);

  bool is_image_mode() const { return dictionary_image.has_value(); }

  // --- Queries. Lookups that feed candidate lists answer an image fault as
  // if nothing were found; accessors of entries and counts that the caller
  // knows to exist throw vanterol_support::InvariantViolation instead.
  // Keys are matched byte for byte: pass normalised keys where the tables
  // hold them.

  // Ranked entry `id`; an id past the last entry is an invariant violation.
  RankedEntryView ranked_entry(std::size_t id) const;
  // Targets filed under a normalised key, best first.
  std::vector<std::string_view> exact_targets(std::string_view normalized_key) const;
  // Normalised keys of the rows of `target`, in row order.
  std::vector<std::string_view> romans_for_target(std::string_view target) const;
  // The same keys written over `out`, whose room is kept.
  void romans_for_target(std::string_view target, std::vector<std::string_view>& out) const;
  // The normalised form of a roman key.
  std::string normalized_for_roman(std::string_view roman) const;
  // The target's frequency; 1 for a text that is not a target.
  std::uint32_t target_frequency_for(std::string_view target) const;
  // Ranked entry ids under an exact (normalised) key / an alias key, ascending.
  std::vector<std::size_t> ranked_exact_entry_ids(std::string_view key) const;
  std::vector<std::size_t> ranked_alias_entry_ids(std::string_view key) const;
  // The same ids written over `out`, whose room is kept, so that a caller
  // that asks for many keys allocates once.
  void ranked_exact_entry_ids(std::string_view key, std::vector<std::size_t>& out) const;
  void ranked_alias_entry_ids(std::string_view key, std::vector<std::size_t>& out) const;
  // Corpus counts; 0 when absent.
  std::uint32_t tag_unigram_count(std::string_view tag) const;
  std::uint32_t corpus_surface_unigram_count(std::string_view word) const;

  // --- The legacy lookup: at most `limit` Khmer candidates for a romanised
  // input, best first (the fixed answers for digits, a lone period and
  // keycap characters ignore the limit). A plain ASCII input comes back as
  // typed as the last candidate. Never fails.
  std::vector<std::string> suggest_with_limit(std::string_view input, const HistoryMap& history,
                                              std::size_t limit) const;

 private:
  // The lookup's candidates for a normalised key, before the history order.
  RankedCandidates ranked_candidates(const std::string& key, std::size_t limit) const;
};

using SharedLegacyData = std::shared_ptr<const LegacyData>;

}  // namespace vanterol_core::roman_lookup
