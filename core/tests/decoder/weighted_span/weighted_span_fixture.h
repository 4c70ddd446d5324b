// A small romanised Khmer lexicon in both model forms (owned maps and a
// dictionary image), for the weighted span decoder's tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vanterol/core/composer/composer_table.h"
#include "vanterol/core/decoder/live_config.h"
#include "vanterol/core/decoder/weighted_span/weighted_span.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"
#include "vanterol/core/roman_lookup/dict/side_index.h"

namespace vanterol_core::decoder::weighted_span::testing {

using roman_lookup::CorpusStats;
using roman_lookup::Entry;

inline std::vector<Entry> fixture_rows() {
  return {
      {"sok", "សុខ", 100, "km"},
      {"sabay", "សប្បាយ", 80, "km"},
      {"khmer", "ខ្មែរ", 120, "km"},
      {"srolanh", "ស្រឡាញ់", 60, "km"},
      {"knhom", "ខ្ញុំ", 150, "km"},
      {"chhnam", "ឆ្នាំ", 40, "km"},
      {"tov", "ទៅ", 90, "km"},
      {"phsar", "ផ្សារ", 30, "km"},
      {"nham", "ញ៉ាំ", 50, "km"},
      {"bay", "បាយ", 70, "km"},
      {"tuk", "ទឹក", 60, "km"},
      {"ptes", "ផ្ទះ", 40, "km"},
      {"sala", "សាលា", 30, "km"},
      {"rien", "រៀន", 45, "km"},
      {"min", "មិន", 100, "km"},
      {"te", "ទេ", 100, "km"},
      {"ban", "បាន", 110, "km"},
      {"mean", "មាន", 95, "km"},
      {"chea", "ជា", 90, "km"},
      {"laor", "ល្អ", 70, "km"},
      {"arkun", "អរគុណ", 85, "km"},
      {"somtos", "សុំទោស", 35, "km"},
      {"kampuchea", "កម្ពុជា", 50, "km"},
      {"phnompenh", "ភ្នំពេញ", 45, "km"},
      {"bong", "បង", 60, "km"},
      {"borng", "បង", 10, "km"},
      {"ko", "គោ", 20, "km"},
      {"ka", "ការ", 80, "km"},
      {"kar", "ការ", 5, "km"},
      {"srolan", "ស្រឡាន", 10, "km"},
      {"sokh", "សុខ", 3, "km"},
      {"soksabay", "សុខសប្បាយ", 20, "km"},
      {"kh", "ខ", 1, "km"},
      {"sa", "ស", 1, "km"},
  };
}

inline CorpusStats fixture_stats() {
  CorpusStats stats;
  // Word counts only of words that also have a surface count, or of no target:
  // the two model forms read a target's corpus frequency differently otherwise.
  stats.word_unigrams = {{"ខ្ញុំ", 500}, {"ទៅ", 300}, {"ស្រូវ", 40}};
  stats.surface_unigrams = {{"ខ្ញុំ", 400}, {"ទៅ", 250}, {"សុខ", 90}};
  stats.word_bigrams = {{{"ខ្ញុំ", "ទៅ"}, 30}};
  stats.tag_unigrams = {{"PRO", 100}, {"VB", 200}, {"NN", 300}};
  stats.tag_bigrams = {{{"PRO", "VB"}, 25}};
  stats.dominant_tags = {
      {"ខ្ញុំ", {"PRO", 100}}, {"ទៅ", {"VB", 80}}, {"ផ្សារ", {"NN", 30}}, {"សុខ", {"NN", 20}}};
  return stats;
}

// Both forms of one lexicon, the image form also with its side index (whose
// small grams are columns too, so that both kinds are read); the bytes live
// as long as this.
struct FixtureModels {
  std::vector<std::uint8_t> image_bytes;
  std::vector<std::uint8_t> side_bytes;
  SharedLegacyData owned;
  SharedLegacyData image;
  SharedLegacyData sided;
  composer::ComposerTable composer;
};

inline std::unique_ptr<FixtureModels> make_models(std::vector<Entry> rows,
                                                  const CorpusStats& stats) {
  auto models = std::make_unique<FixtureModels>();
  auto bytes = roman_lookup::write_dictionary_image(rows, stats);
  if (!bytes) return nullptr;
  models->image_bytes = std::move(*bytes);
  auto view = roman_lookup::DictionaryImageView::from_image(models->image_bytes);
  if (!view) return nullptr;
  models->owned = std::make_shared<const LegacyData>(
      LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
          rows, stats, {}, std::nullopt, roman_lookup::discard_stage));
  models->image = std::make_shared<const LegacyData>(
      LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
          rows, stats, {}, *view, roman_lookup::discard_stage));
  auto side = roman_lookup::write_side_index(models->image_bytes, *view, {}, 0.1);
  if (!side) return nullptr;
  models->side_bytes = std::move(*side);
  auto opened = roman_lookup::SideIndexView::open(
      models->side_bytes, models->image_bytes,
      view->section(roman_lookup::image_section::kEntries).size() / roman_lookup::kEntrySize);
  if (!opened) return nullptr;
  view->attach_side_index(*opened);
  models->sided = std::make_shared<const LegacyData>(
      LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
          rows, stats, {}, *view, roman_lookup::discard_stage));
  models->composer = composer::ComposerTable::from_entries(rows);
  return models;
}

// A budget that is enforced but cannot run out on any machine, however slow
// or busy: results tests must not depend on the wall clock.
inline constexpr std::size_t kBudgetThatCannotRunOut = 24ull * 60 * 60 * 1000;

// The live engine's settings, with the budget lifted (the budget tests set
// their own). The weighted decoder reads no mode, so they serve as they are.
inline DecoderConfig live_config() {
  DecoderConfig c = live_decoder_config(std::nullopt, std::nullopt);
  c.time_budget_ms = kBudgetThatCannotRunOut;
  return c;
}

}  // namespace vanterol_core::decoder::weighted_span::testing
