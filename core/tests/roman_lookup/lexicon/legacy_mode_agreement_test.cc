// A model read from a dictionary image and one built in memory from the same
// rows answer alike, wherever the image's content rules and the in-memory
// build coincide: keys of lower-case letters and digits, frequencies of at
// least 1, the first row of each (target, language) holding the target's
// largest frequency, and a surface count for every target the corpus counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "roman_lookup/lexicon/legacy_test_support.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_lookup.h"
#include "vanterol/support/invariant.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {
namespace {

using ::testing::ElementsAre;
using testing::row;

// Khmer words (consonant + vowel sign, or two consonants).
std::string kh(int a, int b = -1) {
  // Both arguments are offsets from U+1780, so kh(1, 0x3B) gives U+1781 U+17BB as six UTF-8 bytes.
  // A negative b means one character only, while 0 would append U+1780.
  std::string s;
  vanterol_support::append_utf8(s, static_cast<char32_t>(0x1780 + a));
  if (b >= 0) vanterol_support::append_utf8(s, static_cast<char32_t>(0x1780 + b));
  return s;
}

// Rows of one target keep their largest frequency first, as with 900 before 40 for the first two.
// Each row has a non-empty key and so gets its own ranked entry, repeated rows included; the entry
// count is checked against the number of rows.
std::vector<Entry> agreement_rows() {
  return {
      row("khnhom", kh(1, 0x3B), 900),
      row("knhom", kh(1, 0x3B), 40),
      row("kh", kh(1), 300),
      row("k", kh(0), 50),
      row("ka", kh(0, 0x36), 120),
      row("ka", kh(0, 0x21), 120),  // equal frequency: target bytes decide
      row("kar", kh(0, 0x36), 120),
      row("ka", kh(2), 3),
      row("kaa", kh(0, 0x36), 120),
      row("tov", kh(0x11, 0x45), 700),
      row("tow", kh(0x11, 0x45), 10),
      row("tv", kh(0x11, 0x45), 2),
      row("tov", kh(0x11, 0x45), 700),  // a repeated row is listed twice
      row("n", kh(0x0E), 5),
      row("no", kh(0x13, 0x3C), 8),
      row("nou", kh(0x13, 0x3C), 8),
      row("nyom", kh(0x0E) + " " + kh(0x19), 30),  // two words
      row("sala", kh(0x1F, 0x36) + " " + kh(0x1B) + " " + kh(0x36), 60),  // three words
      row("sa", kh(0x1F, 0x36), 6),
      row("chhnam", kh(0x06, 0x0E), 400),
      row("chnam", kh(0x06, 0x0E), 20),
      row("jnam", kh(0x07, 0x0E), 4),
      row("pram1", kh(0x16, 0x61), 11),
      row("2", kh(0x62), 1),
      row("b2b", kh(0x14, 0x62), 1),
      row("mean", kh(0x18, 0x37), 500),
      row("mien", kh(0x18, 0x37), 25),
      row("man", kh(0x18, 0x36), 300),
      row("bong", kh(0x14, 0x44), 250),
      row("bang", kh(0x14, 0x44), 90),
      row("bong", "bong", 1),
      row("tthth", kh(0x12), 7),
      row("abab", kh(0x22, 0x14), 9),
      row("srolanh", kh(0x1F, 0x1A), 150),
      row("srolanh", kh(0x1F, 0x1A), 150),
      row("zzz", kh(0x30), 1),
  };
}

CorpusStats agreement_corpus() {
  CorpusStats corpus;
  // Surface counts above, below and equal to the row frequencies; every
  // target with a word count also has a surface count.
  corpus.surface_unigrams[kh(1, 0x3B)] = 5000;
  // Below the 700 of this target's first row; the count set before it, 5000, lies above its row's
  // 900.
  corpus.surface_unigrams[kh(0x11, 0x45)] = 100;
  // Equal to the frequency of the row "n".
  corpus.surface_unigrams[kh(0x0E)] = 5;
  corpus.surface_unigrams[kh(0x18, 0x37)] = 2000;
  // No row has this target, so it shows whether a count is still found for text outside the
  // lexicon.
  corpus.surface_unigrams["unused surface"] = 3;
  corpus.word_unigrams[kh(1, 0x3B)] = 7000;
  corpus.word_unigrams[kh(0x18, 0x37)] = 1;
  corpus.tag_unigrams["NN"] = 40;
  corpus.tag_unigrams["VB"] = 12;
  corpus.tag_bigrams[{"NN", "VB"}] = 3;
  corpus.dominant_tags[kh(1, 0x3B)] = {"PRO", 30};
  corpus.dominant_tags[kh(0x0E)] = {"NN", 3};
  // This is the second word of the "nyom" target, whose first word is tagged NN, so the entry can
  // have different first and last tags.
  corpus.dominant_tags[kh(0x19)] = {"VB", 2};
  // Last word of the three-word "sala" target. Its first word has no dominant tag, which covers a
  // missing first tag beside a present last one.
  corpus.dominant_tags[kh(0x36)] = {"AUX", 2};
  return corpus;
}

// Holds one model of each kind, built once for the suite from the same rows and shared by the
// tests, which only query them. Each comparison puts the image model's answer beside the in-memory
// one, so a failure shows that they differ, not which of them is wrong.
class ModeAgreement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto rows = agreement_rows();
    auto written = write_dictionary_image(rows, agreement_corpus());
    ASSERT_TRUE(written) << written.error().message();
    // The view and the image model point into these bytes, so they move to their final place on
    // the heap before the view is taken.
    image_bytes_ = new std::vector<std::uint8_t>(std::move(*written));
    auto view = DictionaryImageView::from_image({image_bytes_->data(), image_bytes_->size()});
    ASSERT_TRUE(view) << view.error().message();
    NextWordStats next;
    next.followers[kh(1, 0x3B)] = {{kh(0x11, 0x45), 9}};
    // image_model passes empty corpus statistics, so the corpus counts this model reports have to
    // come from the image. The follower statistics are handed to both models directly.
    image_ = new LegacyData(testing::image_model(rows, *view, next));
    owned_ = new LegacyData(testing::owned_model(rows, agreement_corpus(), next));
  }
  static void TearDownTestSuite() {
    // The image model goes before the bytes it reads. After a failed setup the pointers not yet
    // set are still null, and deleting those does nothing.
    delete image_;
    delete owned_;
    delete image_bytes_;
  }

  // Every text a query could be asked about: keys, their prefixes and a few
  // that the lexicon lacks.
  static std::set<std::string> probe_keys() {
    std::set<std::string> keys = {"", "q", "x", "zz", "ngg", "aa", "khnhomtov", "kaoh", "sk:kn",
                                  "Ka", "K", "sala "};
    for (const Entry& e : agreement_rows()) {
      // For "tov" this adds "t", "to" and "tov", and the next two lines add "tova" and "ov". The
      // set drops the duplicates that rows with shared prefixes produce.
      for (std::size_t n = 1; n <= e.roman.size(); ++n) keys.insert(e.roman.substr(0, n));
      keys.insert(e.roman + "a");
      if (e.roman.size() > 2) keys.insert(e.roman.substr(1));
    }
    for (const StarterLetter& s : starter_letters()) keys.emplace(s.roman);
    return keys;
  }
  static std::set<std::string> probe_targets() {
    // The last of these joins a letter that is a target by itself with a second copy, giving a
    // text that no row has.
    std::set<std::string> targets = {"", "absent", "unused surface", kh(0x0E, 0x0E)};
    for (const Entry& e : agreement_rows()) targets.insert(e.target);
    for (const StarterLetter& s : starter_letters()) targets.emplace(s.khmer);
    return targets;
  }

  // GoogleTest creates a new fixture object for each test, so state shared by the suite has to be
  // static.
  static std::vector<std::uint8_t>* image_bytes_;
  static LegacyData* image_;
  static LegacyData* owned_;
};

std::vector<std::uint8_t>* ModeAgreement::image_bytes_ = nullptr;
LegacyData* ModeAgreement::image_ = nullptr;
LegacyData* ModeAgreement::owned_ = nullptr;

// Guards the other tests: if both models ran in the same mode, their agreement would prove
// nothing.
TEST_F(ModeAgreement, TheFixtureReallyHasBothModes) {
  ASSERT_TRUE(image_->is_image_mode());
  ASSERT_FALSE(owned_->is_image_mode());
  EXPECT_TRUE(image_->roman_targets.empty());
  EXPECT_EQ(owned_->ranked_lexicon.entries.size(), agreement_rows().size());
}

TEST_F(ModeAgreement, RankedEntriesAgreeFieldByField) {
  // Ids are compared pairwise, so both models must also number their entries in the same order.
  // The count itself is the first id past the end, and both must reject it.
  const std::size_t count = owned_->ranked_lexicon.entries.size();
  for (std::size_t id = 0; id < count; ++id) {
    const RankedEntryView a = image_->ranked_entry(id);
    const RankedEntryView b = owned_->ranked_entry(id);
    EXPECT_EQ(a.target(), b.target()) << id;
    EXPECT_EQ(a.canonical_roman(), b.canonical_roman()) << id;
    EXPECT_EQ(a.normalized_key(), b.normalized_key()) << id;
    EXPECT_EQ(a.frequency(), b.frequency()) << id;
    EXPECT_EQ(a.frequency_lang(), b.frequency_lang()) << id;
    EXPECT_EQ(a.first_tag(), b.first_tag()) << id;
    EXPECT_EQ(a.last_tag(), b.last_tag()) << id;
    EXPECT_EQ(a.alias_keys(), b.alias_keys()) << id;
  }
  EXPECT_THROW(image_->ranked_entry(count), vanterol_support::InvariantViolation);
  EXPECT_THROW(owned_->ranked_entry(count), vanterol_support::InvariantViolation);
}

TEST_F(ModeAgreement, KeyQueriesAgree) {
  std::set<std::string> keys = probe_keys();
  // The probes contain hardly any alias keys, so those of each entry are added; otherwise the
  // alias query would mostly compare empty lists.
  for (const auto& e : owned_->ranked_lexicon.entries) {
    keys.insert(e.alias_keys.begin(), e.alias_keys.end());
  }
  for (const std::string& key : keys) {
    EXPECT_EQ(image_->exact_targets(key), owned_->exact_targets(key)) << key;
    EXPECT_EQ(image_->normalized_for_roman(key), owned_->normalized_for_roman(key)) << key;
    EXPECT_EQ(image_->ranked_exact_entry_ids(key), owned_->ranked_exact_entry_ids(key)) << key;
    EXPECT_EQ(image_->ranked_alias_entry_ids(key), owned_->ranked_alias_entry_ids(key)) << key;
  }
}

TEST_F(ModeAgreement, TargetAndCountQueriesAgree) {
  for (const std::string& target : probe_targets()) {
    EXPECT_EQ(image_->romans_for_target(target), owned_->romans_for_target(target)) << target;
    EXPECT_EQ(image_->target_frequency_for(target), owned_->target_frequency_for(target))
        << target;
    EXPECT_EQ(image_->corpus_surface_unigram_count(target),
              owned_->corpus_surface_unigram_count(target))
        << target;
  }
  // PRO is a dominant tag in the corpus but has no unigram count, unlike NN and VB.
  for (const char* tag : {"NN", "VB", "PRO", "", "XX"}) {
    EXPECT_EQ(image_->tag_unigram_count(tag), owned_->tag_unigram_count(tag)) << tag;
  }
  EXPECT_EQ(image_->tag_unigram_count("NN"), 40u);  // not both trivially zero
}

TEST_F(ModeAgreement, SuggestionsAgree) {
  HistoryMap none;
  // The history mixes two targets with "ka", which is a typed key and not a target.
  HistoryMap some{{kh(0x11, 0x45), 2}, {kh(0, 0x21), 1}, {"ka", 1}};
  std::set<std::string> inputs = probe_keys();
  // Adds digits, punctuation, capitals, trailing spaces and near misses of real keys, such as
  // "tovv" for "tov".
  for (const char* extra : {"12", ".", "~", "Khnhom", "KA", "ka ", "ka  ", "bong", "b_2",
                            "srolan", "meen", "chhnamm", "tovv"}) {
    inputs.insert(extra);
  }
  // Each input runs eight times, with four limits and two histories. The final check needs more
  // multi-candidate answers than there are inputs, so the models cannot pass by agreeing on empty
  // lists.
  std::size_t non_trivial = 0;
  for (const std::string& input : inputs) {
    for (std::size_t limit : {0, 1, 3, 15}) {
      for (const HistoryMap* history : {&none, &some}) {
        const auto a = image_->suggest_with_limit(input, *history, limit);
        EXPECT_EQ(a, owned_->suggest_with_limit(input, *history, limit))
            << "'" << input << "' limit " << limit;
        if (a.size() > 1) ++non_trivial;
      }
    }
  }
  EXPECT_GT(non_trivial, inputs.size());  // most inputs find several candidates
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
