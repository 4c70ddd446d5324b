#include "vanterol/lexicon/build.h"

#include <gtest/gtest.h>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_verify.h"

namespace vanterol_lexicon {
namespace {

namespace rl = vanterol_core::roman_lookup;

Sources small_sources() {
  Sources s;
  s.words = {"ខ្ញុំ", "ទៅ", "សាលា", "រៀន", "ភ្នំពេញ", "អ្នក", "លក់", "អ្នកលក់"};
  s.counts = {{"ខ្ញុំ", 5000}, {"ទៅ", 3000}, {"សាលា", 120}, {"រៀន", 300}, {"អ្នក", 900},
              {"លក់", 40}};
  s.corpus_lines = {"ខ្ញុំទៅសាលារៀន។ ខ្ញុំទៅភ្នំពេញ", "ខ្ញុំទៅ ១២ អ្នកលក់", "ABC ខ្ញុំទៅ"};
  return s;
}

TEST(BuildBlobs, SmallSourcesGiveConsistentDeterministicBlobs) {
  auto blobs = build_blobs(small_sources(), BuildOptions{});
  ASSERT_TRUE(blobs.has_value()) << blobs.error();

  auto rows = rl::parse_compiled_lexicon(blobs->lexicon);
  ASSERT_TRUE(rows.has_value());
  auto stats = rl::parse_compiled_khpos_stats(blobs->corpus_stats);
  ASSERT_TRUE(stats.has_value());
  auto next = rl::parse_compiled_next_word_stats(blobs->next_word);
  ASSERT_TRUE(next.has_value());
  ASSERT_TRUE(rl::verify_dictionary_image(blobs->image).has_value());

  // The image holds exactly the shipped rows and statistics.
  auto view = rl::DictionaryImageView::from_image(blobs->image);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->section(rl::image_section::kEntries).size() / rl::kEntrySize, rows->size());
  EXPECT_EQ(view->section(rl::image_section::kCorpusWordBigrams).size() / rl::kBigramRecordSize,
            stats->word_bigrams.size());
  auto count = view->bigram_count(view->section(rl::image_section::kCorpusWordBigrams), "ខ្ញុំ", "ទៅ");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 4u);

  // Every word has a row; the frequent one leads with its usual spelling.
  EXPECT_EQ(rows->front().roman, "khnhom");
  EXPECT_EQ(rows->front().frequency, 5000u);
  EXPECT_EQ(next->context_counts.at("<s>"), 3u);
  const auto& after_start = next->followers.at("<s>");
  ASSERT_FALSE(after_start.empty());
  EXPECT_EQ(after_start.front(), (rl::WordCount{"ខ្ញុំ", 3}));
  EXPECT_FALSE(next->followers.count("<oth>"));  // seen once: pruned
  EXPECT_EQ(next->context_counts.at("<oth>"), 1u);

  auto again = build_blobs(small_sources(), BuildOptions{});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->lexicon, blobs->lexicon);
  EXPECT_EQ(again->corpus_stats, blobs->corpus_stats);
  EXPECT_EQ(again->next_word, blobs->next_word);
  EXPECT_EQ(again->image, blobs->image);
}

// The chat pairs of listed words are rows of the shipped lexicon; a pair
// with a part the list lacks is not.
TEST(BuildBlobs, ChatPairsOfListedWordsBecomeWords) {
  auto blobs = build_blobs(small_sources(), BuildOptions{});
  ASSERT_TRUE(blobs.has_value()) << blobs.error();
  auto rows = rl::parse_compiled_lexicon(blobs->lexicon);
  ASSERT_TRUE(rows.has_value());
  bool glued = false;
  for (const rl::Entry& row : *rows) {
    glued = glued || (row.roman == "khnhomtov" && row.target == "ខ្ញុំទៅ");
    EXPECT_NE(row.target, "ខ្ញុំមក");  // មក is not a word of these sources
  }
  EXPECT_TRUE(glued);
  EXPECT_GT(blobs->phrases.rows, 0u);
}

}  // namespace
}  // namespace vanterol_lexicon
