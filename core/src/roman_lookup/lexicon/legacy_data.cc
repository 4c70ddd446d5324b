// The lexicon model's builder and its lookup maps.
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "roman_lookup/lexicon/text_chars.h"
#include "roman_lookup/lexicon/white_space_words.h"
#include "vanterol/core/roman_lookup/dict/image_grams.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/core/roman_lookup/lexicon/ranked_lexicon.h"

namespace vanterol_core::roman_lookup {

namespace {

// Runs `fn` and reports its elapsed time under `label`.
template <typename Fn>
auto timed(const StageLogger& logger, std::string_view label, Fn&& fn) {
  const auto start = StageClock::now();
  // A void result cannot be held in a variable, so that case has its own branch. In both, the
  // logger runs only after `fn` returns, so a stage that throws is not reported.
  if constexpr (std::is_void_v<std::invoke_result_t<Fn>>) {
    fn();
    if (logger) logger(label, StageClock::now() - start);
  } else {
    auto result = fn();
    if (logger) logger(label, StageClock::now() - start);
    return result;
  }
}

// Adds without wrapping: the test subtracts from the maximum instead of adding to `count`, so it
// cannot overflow itself. With `count` at max - 1 and `by` 3, max - 1 is above max - 3 and the
// count stays at max.
void add_saturating(std::uint32_t& count, std::uint32_t by) {
  count = count > std::numeric_limits<std::uint32_t>::max() - by
              ? std::numeric_limits<std::uint32_t>::max()
              : count + by;
}

template <typename V>
std::vector<V>& list_under(TextKeyedMap<std::vector<V>>& map, std::string_view key) {
  // The search takes the view as it is, so a string is built only for a key that is not there yet.
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), std::vector<V>{}).first;
  return it->second;
}

// The row value: max(row frequency, corpus count), at least 1.
std::uint32_t row_value(const Entry& row, const CorpusStats* corpus) {
  std::uint32_t count = 0;
  if (corpus != nullptr) {
    // A surface count hides the word count even when it is smaller. With a row frequency of 5, a
    // surface count of 3 and a word count of 9, the value is 5; without the surface count it would
    // be 9.
    if (auto it = corpus->surface_unigrams.find(row.target); it != corpus->surface_unigrams.end()) {
      count = it->second;
    } else if (auto w = corpus->word_unigrams.find(row.target); w != corpus->word_unigrams.end()) {
      count = w->second;
    }
  }
  return std::max<std::uint32_t>({row.frequency, count, 1});
}

// The gram postings retrieval reads from memory in image mode: none, unless
// the image leaves them out and no side index holds them, and then those
// its entries' keys imply. An image whose entries cannot be read gives none;
// retrieval meets the fault where it reads the entry.
EntryIdListMap grams_in_memory(const std::optional<DictionaryImageView>& image) {
  EntryIdListMap out;
  if (!image || image_stores_grams(*image) || image->side_index()) return out;
  auto grams = image_grams(*image);
  if (!grams) return out;
  out.reserve(grams->size());
  for (const ImageGram& gram : *grams) {
    // The ids are copied into a vector of their own because `grams` ends with this call.
    out.emplace(gram.text, std::vector<std::size_t>(gram.entries.begin(), gram.entries.end()));
  }
  return out;
}

// Ranked lexicon of owned mode, its three sub-stages reported as they end.
RankedLexicon build_ranked_lexicon(std::span<const Entry> rows, CorpusStats corpus,
                                   const StageLogger& logger) {
  const std::size_t n = rows.size();
  RankedLexicon lexicon;
  lexicon.entries.reserve(n);
  lexicon.exact_keys.reserve(n);
  lexicon.alias_keys.reserve(2 * n);
  lexicon.gram_keys.reserve(4 * n);
  lexicon.word_unigrams.reserve(n);
  lexicon.word_bigrams.reserve(n / 4);
  std::vector<std::uint32_t> entry_frequencies;
  entry_frequencies.reserve(n);

  // Pushes one value for every row, including rows the index stage later skips, so that stage can
  // read the list by row number.
  timed(logger, stage_label::kEntryFrequency, [&] {
    // The first row of each (target, frequency language) fixes the pair's value.
    std::unordered_map<StringPair, std::uint32_t, StringPairHash, StringPairEqual> first_value;
    for (const Entry& row : rows) {
      const StringViewPair pair{row.target, row.frequency_lang};
      auto it = first_value.find(pair);
      if (it == first_value.end()) {
        // Later rows of the pair reuse this value even if theirs is higher: frequencies 5 then 9,
        // with no corpus count, give 5 for both rows. target_frequency_map differs here, as it
        // would keep 9.
        it = first_value.emplace(StringPair{row.target, row.frequency_lang}, row_value(row, &corpus))
                 .first;
      }
      entry_frequencies.push_back(it->second);

      // Starts afresh for each row, so no bigram joins the last word of one target to the first
      // word of the next.
      std::string_view previous;
      bool has_previous = false;
      for_each_white_space_word(row.target, [&](std::string_view word) {
        auto u = lexicon.word_unigrams.find(word);
        if (u == lexicon.word_unigrams.end()) u = lexicon.word_unigrams.emplace(word, 0).first;
        add_saturating(u->second, 1);
        // The first word has no predecessor. A target of three words a, b, c adds three unigrams
        // and the bigrams (a, b) and (b, c).
        if (has_previous) {
          const StringViewPair key{previous, word};
          auto b = lexicon.word_bigrams.find(key);
          if (b == lexicon.word_bigrams.end()) {
            b = lexicon.word_bigrams.emplace(StringPair{previous, word}, 0).first;
          }
          add_saturating(b->second, 1);
        }
        previous = word;
        has_previous = true;
      });
    }
  });

  timed(logger, stage_label::kEntryIndexes, [&] {
    for (std::size_t row = 0; row < n; ++row) {
      const Entry& entry = rows[row];
      std::string key = normalization::normalize(entry.roman);
      // A skipped row takes no id, so ids and row numbers can drift apart. If row 1 of three has
      // an empty key, row 2 becomes entry 1 but still takes its frequency from
      // entry_frequencies[2].
      if (key.empty()) continue;
      std::vector<std::string> aliases = normalization::roman_search_variants(entry.roman);
      // The key itself is dropped from its variants, so an entry is not listed as an alias of its
      // own exact key and its grams are not pushed twice for the same text.
      aliases.erase(std::remove(aliases.begin(), aliases.end(), key), aliases.end());
      auto [first_tag, last_tag] = boundary_tags_for_target(entry.target, corpus);
      // The position the entry takes when it is pushed at the end of this pass; nothing may be
      // added to `entries` in between, or the postings would point at the wrong entry.
      const std::size_t id = lexicon.entries.size();
      list_under(lexicon.exact_keys, key).push_back(id);
      for (const std::string& alias : aliases) {
        push_grams(lexicon.gram_keys, alias, id);
        list_under(lexicon.alias_keys, alias).push_back(id);
      }
      push_grams(lexicon.gram_keys, key, id);
      // `key` and `aliases` are moved out here, so all the filing under them has to come first.
      lexicon.entries.push_back(RankedLexiconEntry{
          .target = entry.target,
          .canonical_roman = entry.roman,
          .normalized_key = std::move(key),
          .alias_keys = std::move(aliases),
          .frequency = entry_frequencies[row],
          .frequency_lang = entry.frequency_lang,
          .first_tag = std::move(first_tag),
          .last_tag = std::move(last_tag),
      });
    }
  });

  // Has to be the last stage: row_value and boundary_tags_for_target read `corpus` in the two
  // before it, and its maps are given away here.
  timed(logger, stage_label::kMoveCorpusStats, [&] {
    lexicon.corpus_word_unigrams = std::move(corpus.word_unigrams);
    lexicon.corpus_word_bigrams = std::move(corpus.word_bigrams);
    lexicon.corpus_surface_unigrams = std::move(corpus.surface_unigrams);
    lexicon.tag_unigrams = std::move(corpus.tag_unigrams);
    lexicon.tag_bigrams = std::move(corpus.tag_bigrams);
  });
  return lexicon;
}

// The image's side index may carry the fuzzy search index, written by the
// data build; it is used only for exactly the keys it was written for.
const search_index::NgramSearchView* written_search_index(
    const std::optional<DictionaryImageView>& image) {
  if (image && image->side_index() && image->side_index()->fuzzy()) {
    return &*image->side_index()->fuzzy();
  }
  // No image, no side index and a side index without a fuzzy part all end here, and build_or_view
  // is then handed no written index.
  return nullptr;
}

}  // namespace

// Keeps the highest row value of each target, whatever the row's frequency language. Without a
// corpus that is the highest row frequency, raised to at least 1.
StringCountMap target_frequency_map(std::span<const Entry> rows, const CorpusStats* corpus) {
  StringCountMap frequency;
  for (const Entry& row : rows) {
    const std::uint32_t value = row_value(row, corpus);
    auto it = frequency.find(row.target);
    if (it == frequency.end()) {
      frequency.emplace(row.target, value);
    } else if (value > it->second) {
      it->second = value;
    }
  }
  return frequency;
}

// Moves each text into a pair with its frequency, sorts the pairs and moves the texts back. A text
// missing from the map counts as 1, the same floor row_value gives.
void sort_by_frequency(std::vector<std::string>& texts, const StringCountMap& frequency) {
  if (texts.size() < 2) return;
  // Look each frequency up once, not once per comparison.
  std::vector<std::pair<std::uint32_t, std::string>> decorated;
  decorated.reserve(texts.size());
  for (std::string& text : texts) {
    const auto it = frequency.find(text);
    decorated.emplace_back(it == frequency.end() ? 1u : it->second, std::move(text));
  }
  std::stable_sort(decorated.begin(), decorated.end(), [](const auto& a, const auto& b) {
    return legacy_target_before(a.first, a.second, b.first, b.second);
  });
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = std::move(decorated[i].second);
}

void sort_lookup_maps_by_frequency(LegacyLookupMaps& maps, const StringCountMap& frequency) {
  for (auto& [key, targets] : maps.roman_targets) sort_by_frequency(targets, frequency);
  for (auto& [key, targets] : maps.normalized_targets) sort_by_frequency(targets, frequency);
}

// Measured in characters, not bytes, and 0 when there are no followers.
std::size_t max_next_word_context_chars(const NextWordStats& stats) {
  std::size_t longest = 0;
  for (const auto& [previous, followers] : stats.followers) {
    longest = std::max(longest, text_chars::count(previous));
  }
  return longest;
}

// One key per row in row order, repeats included, just as build_lookup_maps fills the same field;
// the other maps stay empty.
LegacyLookupMaps LegacyLookupMaps::roman_keys_only(std::span<const Entry> rows) {
  LegacyLookupMaps maps;
  maps.roman_keys.reserve(rows.size());
  for (const Entry& row : rows) maps.roman_keys.push_back(row.roman);
  return maps;
}

LegacyLookupMaps LegacyData::build_lookup_maps(std::span<const Entry> rows) {
  LegacyLookupMaps maps;
  // Row frequencies only. The owned build sorts the lists again once it has the values that
  // include the corpus.
  maps.target_frequency = target_frequency_map(rows, nullptr);
  for (const Entry& row : rows) {
    std::string key = normalization::normalize(row.roman);
    list_under(maps.roman_targets, row.roman).push_back(row.target);
    list_under(maps.normalized_targets, key).push_back(row.target);
    // `key` is moved here, so it must be filed under normalized_targets first. Repeated rows leave
    // repeated items in all three lists.
    list_under(maps.target_romans, row.target).push_back(std::move(key));
  }
  sort_lookup_maps_by_frequency(maps, maps.target_frequency);

  std::vector<std::string_view> romans;
  romans.reserve(maps.roman_targets.size());
  for (const auto& [roman, targets] : maps.roman_targets) romans.push_back(roman);
  // Fixes the order inside each prefix list, which would otherwise follow the map's walk. It
  // matters because ranked_candidates reads such a list from the front and stops when its key list
  // is full.
  std::sort(romans.begin(), romans.end(), shorter_spelling_before);
  maps.normalized_by_roman.reserve(romans.size());
  for (std::string_view roman : romans) {
    std::string key = normalization::normalize(roman);
    std::size_t end = 0;
    // Files the roman under the first one, two and three characters of its key: "kha" goes under
    // "k", "kh" and "kha", while "ka" stops after two. The limit has to match kPrefixChars in the
    // lookup, which searches for a prefix of at most that length.
    for (std::size_t n = 1; n <= 3; ++n) {
      if (end >= key.size()) break;  // fewer than n characters
      end += text_chars::char_size_at(key, end);
      list_under(maps.prefix_romans, std::string_view(key).substr(0, end)).emplace_back(roman);
    }
    maps.normalized_by_roman.emplace(std::string(roman), std::move(key));
  }

  maps.roman_keys.reserve(rows.size());
  for (const Entry& row : rows) maps.roman_keys.push_back(row.roman);
  return maps;
}

// Builds the model in one of two modes. With an image, the lookup maps, target frequencies and
// ranked entries stay empty; without one, they are all built from `entries`. The stages run in a
// fixed order because later ones consume what earlier ones read, and each is reported in both
// modes, even when it has nothing to do.
LegacyData LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
    std::vector<Entry> entries, CorpusStats corpus_stats, NextWordStats next_word_stats,
    std::optional<DictionaryImageView> dictionary_image, const StageLogger& logger) {
  const bool image_mode = dictionary_image.has_value();

  LegacyLookupMaps maps = timed(logger, stage_label::kBuildLookupMaps, [&] {
    return image_mode ? LegacyLookupMaps::roman_keys_only(entries) : build_lookup_maps(entries);
  });

  StringCountMap target_frequency = timed(logger, stage_label::kTargetFrequency, [&] {
    // Reads `corpus_stats`, so it has to come before the ranked lexicon stage, which moves the
    // statistics away.
    return image_mode ? StringCountMap{} : target_frequency_map(entries, &corpus_stats);
  });

  timed(logger, stage_label::kSortLookupMaps, [&] {
    if (!image_mode) sort_lookup_maps_by_frequency(maps, target_frequency);
  });

  const std::size_t context_chars = timed(logger, stage_label::kNextWordContext, [&] {
    return roman_lookup::max_next_word_context_chars(next_word_stats);
  });

  RankedLexicon ranked = timed(logger, stage_label::kRankedLexicon, [&] {
    if (image_mode) {
      // Taking the statistics into a local frees them when this stage ends, before the search
      // index is built, instead of at the end of the whole build.
      CorpusStats dropped = std::move(corpus_stats);
      RankedLexicon grams_only;
      grams_only.gram_keys = grams_in_memory(dictionary_image);
      return grams_only;
    }
    return build_ranked_lexicon(entries, std::move(corpus_stats), logger);
  });

  search_index::SearchIndex index = timed(logger, stage_label::kSearchIndex, [&] {
    // from_roman_keys_and_dictionary_image passes the same three numbers; change them in both
    // places or the two ways of building will search differently.
    return search_index::SearchIndex::build_or_view(std::span<const std::string>(maps.roman_keys),
                                                    1, 2, 3, written_search_index(dictionary_image));
  });

  return timed(logger, stage_label::kAssemble, [&] {
    LegacyData data;
    // Moved only now, since the earlier stages read the rows through spans of this vector.
    data.entries = std::move(entries);
    data.roman_targets = std::move(maps.roman_targets);
    data.normalized_targets = std::move(maps.normalized_targets);
    data.target_romans = std::move(maps.target_romans);
    // Takes the values that include corpus counts; the row-only map in `maps` is dropped, along
    // with its roman_keys.
    data.target_frequency = std::move(target_frequency);
    data.normalized_by_roman = std::move(maps.normalized_by_roman);
    data.prefix_romans = std::move(maps.prefix_romans);
    data.search_index = std::move(index);
    data.ranked_lexicon = std::move(ranked);
    data.next_word_stats = std::move(next_word_stats);
    data.max_next_word_context_chars = context_chars;
    data.dictionary_image = dictionary_image;
    return data;
  });
}

// Image mode without rows: the caller supplies the roman keys, and `entries` and the owned maps
// stay empty. ranked_candidates sees that dictionary_image is set and reads targets from the image
// instead.
LegacyData LegacyData::from_roman_keys_and_dictionary_image(
    std::span<const std::string_view> roman_keys, NextWordStats next_word_stats,
    DictionaryImageView dictionary_image) {
  LegacyData data;
  // Measured before next_word_stats is moved into the model below.
  data.max_next_word_context_chars = roman_lookup::max_next_word_context_chars(next_word_stats);
  data.dictionary_image = std::move(dictionary_image);
  // Reads the model's own image, as the parameter has just been moved from.
  data.ranked_lexicon.gram_keys = grams_in_memory(data.dictionary_image);
  data.search_index = search_index::SearchIndex::build_or_view(
      roman_keys, 1, 2, 3, written_search_index(data.dictionary_image));
  data.next_word_stats = std::move(next_word_stats);
  return data;
}

}  // namespace vanterol_core::roman_lookup
