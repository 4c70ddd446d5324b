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
// small grams are columns too, so that both kinds are read), and an image
// that leaves its gram postings out, with its side index and without; the
// bytes live as long as this.
struct FixtureModels {
  std::vector<std::uint8_t> image_bytes;
  std::vector<std::uint8_t> side_bytes;
  std::vector<std::uint8_t> lean_bytes;
  std::vector<std::uint8_t> lean_side_bytes;
  SharedLegacyData owned;
  SharedLegacyData image;
  SharedLegacyData sided;
  SharedLegacyData lean;
  SharedLegacyData lean_sided;
  composer::ComposerTable composer;
};

// `rows` in image mode over `bytes`, with a side index written into `side`
// when it is given.
inline SharedLegacyData image_model(const std::vector<Entry>& rows, const CorpusStats& stats,
                                    const std::vector<std::uint8_t>& bytes,
                                    std::vector<std::uint8_t>* side) {
  auto view = roman_lookup::DictionaryImageView::from_image(bytes);
  if (!view) return nullptr;
  if (side) {
    auto written = roman_lookup::write_side_index(bytes, *view, {}, 0.1);
    if (!written) return nullptr;
    *side = std::move(*written);
    auto opened = roman_lookup::SideIndexView::open(
        *side, bytes,
        view->section(roman_lookup::image_section::kEntries).size() / roman_lookup::kEntrySize);
    if (!opened) return nullptr;
    view->attach_side_index(*opened);
  }
  return std::make_shared<const LegacyData>(
      LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
          rows, stats, {}, *view, roman_lookup::discard_stage));
}

inline std::unique_ptr<FixtureModels> make_models(std::vector<Entry> rows,
                                                  const CorpusStats& stats) {
  auto models = std::make_unique<FixtureModels>();
  auto bytes = roman_lookup::write_dictionary_image(rows, stats);
  auto lean = roman_lookup::write_dictionary_image(rows, stats, roman_lookup::ImageGrams::kLeftOut);
  if (!bytes || !lean) return nullptr;
  models->image_bytes = std::move(*bytes);
  models->lean_bytes = std::move(*lean);
  models->owned = std::make_shared<const LegacyData>(
      LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
          rows, stats, {}, std::nullopt, roman_lookup::discard_stage));
  models->image = image_model(rows, stats, models->image_bytes, nullptr);
  models->sided = image_model(rows, stats, models->image_bytes, &models->side_bytes);
  models->lean = image_model(rows, stats, models->lean_bytes, nullptr);
  models->lean_sided = image_model(rows, stats, models->lean_bytes, &models->lean_side_bytes);
  if (!models->image || !models->sided || !models->lean || !models->lean_sided) return nullptr;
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
