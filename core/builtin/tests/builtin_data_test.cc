#include "vanterol/core/builtin_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_verify.h"
#include "vanterol/core/khmer_text/khmer_cluster.h"

namespace vanterol_core {
namespace {

namespace rl = roman_lookup;

bool inside(vanterol_support::Bytes part, vanterol_support::Bytes whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(BuiltinData, ImageVerifiesAndIsViewedInPlace) {
  const vanterol_support::Bytes image = builtin::dictionary_image();
  ASSERT_GE(image.size(), rl::kDictionaryHeaderSize);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 4, "KDI1"));
  ASSERT_TRUE(rl::verify_dictionary_image(image).has_value());

  auto view = rl::default_dictionary_image();
  ASSERT_TRUE(view.has_value()) << view.error().display();
  for (std::uint32_t n = 1; n <= rl::kDictionarySectionCount; ++n) {
    EXPECT_TRUE(inside(view->section(n), image)) << "section " << n;
  }
  // Verified, so its strings are read without a check per string.
  EXPECT_TRUE(view->strings_checked());
}

// The hot parts of the image and the side index move onto huge pages with
// their bytes unchanged, and pages given back after a check read the same
// bytes again, in every blob (a moved stretch's pages are never given back:
// they would read zeros), and so do the bytes around a range that starts
// and ends inside a page.
TEST(BuiltinData, MovedAndReleasedPagesReadTheSameBytes) {
  const std::vector<vanterol_support::Bytes> blobs = {
      builtin::compiled_lexicon(), builtin::next_word_stats(), builtin::dictionary_image(),
      builtin::side_index()};
  std::vector<std::vector<std::uint8_t>> before;
  for (const vanterol_support::Bytes blob : blobs) before.emplace_back(blob.begin(), blob.end());
  const std::size_t moved = builtin::place_hot_data();
  EXPECT_EQ(builtin::place_hot_data(), moved);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const vanterol_support::Bytes blob = blobs[i];
    builtin::release_pages(blob.subspan(1, blob.size() - 2));
    builtin::release_pages(blob.first(0));
    builtin::release_pages(blob);
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), before[i].begin(), before[i].end())) << i;
  }
  auto view = rl::default_dictionary_image();
  ASSERT_TRUE(view.has_value()) << view.error().display();
  EXPECT_TRUE(view->side_index().has_value());
}

// The embedded side index belongs to the embedded image: a stale one would
// be dropped silently and retrieval would compute its tables at every build.
TEST(BuiltinData, SideIndexOpensForTheImageAndIsReadInPlace) {
  auto view = rl::default_dictionary_image();
  ASSERT_TRUE(view.has_value()) << view.error().display();
  const std::size_t entries = view->section(rl::image_section::kEntries).size() / rl::kEntrySize;
  auto side = rl::SideIndexView::open(builtin::side_index(), builtin::dictionary_image(), entries);
  ASSERT_TRUE(side.has_value()) << side.error().display();
  ASSERT_TRUE(view->side_index().has_value());
  EXPECT_EQ(view->side_index()->entry_count(), entries);
  const auto gram = view->side_index()->gram("sk");
  ASSERT_TRUE(gram.has_value());
  EXPECT_TRUE(gram->is_column);
  EXPECT_TRUE(inside({gram->column, entries}, builtin::side_index()));
}

TEST(BuiltinData, StatisticsParseWithTheirSpecialTokens) {
  auto stats = rl::CorpusStats::from_default_data();
  ASSERT_TRUE(stats.has_value()) << stats.error().display();
  EXPECT_FALSE(stats->word_unigrams.empty());
  EXPECT_FALSE(stats->word_bigrams.empty());
  EXPECT_FALSE(stats->surface_unigrams.empty());
  // No part-of-speech data is available for the built-in corpus.
  EXPECT_TRUE(stats->tag_unigrams.empty());
  EXPECT_TRUE(stats->tag_bigrams.empty());
  EXPECT_TRUE(stats->dominant_tags.empty());

  auto next = rl::NextWordStats::from_default_data();
  ASSERT_TRUE(next.has_value()) << next.error().display();
  for (const char* token : {"<s>", "<num>", "<unk>"}) {
    EXPECT_TRUE(next->followers.count(token)) << token;
  }
  EXPECT_EQ(next->ranked_contexts.size(), next->context_counts.size());
}

TEST(BuiltinData, LexiconRowsAreOrderedAndMatchTheImage) {
  auto rows = rl::parse_compiled_lexicon(builtin::compiled_lexicon());
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  EXPECT_GE(rows->size(), 100000u);
  // Each spelling costs the image about 410 bytes (and the side index about
  // 210), and the image has room for about this many within its 80 MB.
  EXPECT_LE(rows->size(), 175000u);

  std::unordered_set<std::string> pairs;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const rl::Entry& e = (*rows)[i];
    ASSERT_EQ(e.frequency_lang, "km");
    ASSERT_GE(e.frequency, 1u);
    ASSERT_TRUE(pairs.insert(e.roman + '\0' + e.target).second) << e.roman << " " << e.target;
    if (i > 0) {
      const rl::Entry& p = (*rows)[i - 1];
      ASSERT_TRUE(p.frequency > e.frequency ||
                  (p.frequency == e.frequency && std::tie(p.roman, p.target) < std::tie(e.roman, e.target)))
          << "row " << i;
    }
  }

  // Every row with a key has its entry, and a common word is found by its
  // usual spelling.
  auto view = rl::default_dictionary_image();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->section(rl::image_section::kEntries).size() / rl::kEntrySize, rows->size());
  auto targets = view->lookup_string_values(view->section(rl::image_section::kLegacyRomanKeys),
                                            view->section(rl::image_section::kLegacyRomanPostings),
                                            "khnhom");
  ASSERT_TRUE(targets.has_value());
  ASSERT_TRUE(targets->has_value());
  EXPECT_EQ((**targets).front(), "ខ្ញុំ");
}

// Whatever the engine can offer comes from these: the lexicon's targets and
// the words the next-word statistics predict.
TEST(BuiltinData, EveryOfferedWordIsWellFormedKhmer) {
  auto rows = rl::parse_compiled_lexicon(builtin::compiled_lexicon());
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  std::size_t malformed = 0;
  for (const rl::Entry& e : *rows) {
    if (auto fault = khmer_text::find_khmer_cluster_fault(e.target); fault && ++malformed <= 10) {
      ADD_FAILURE() << e.roman << " -> " << e.target << ": " << khmer_text::khmer_fault_name(fault->kind);
    }
  }
  EXPECT_EQ(malformed, 0u);

  auto next = rl::NextWordStats::from_default_data();
  ASSERT_TRUE(next.has_value()) << next.error().display();
  malformed = 0;
  for (const auto& [previous, followers] : next->followers) {
    for (const rl::WordCount& follower : followers) {
      if (!khmer_text::is_well_formed_khmer(follower.first) && ++malformed <= 10) {
        ADD_FAILURE() << previous << " -> " << follower.first;
      }
    }
  }
  EXPECT_EQ(malformed, 0u);
}

}  // namespace
}  // namespace vanterol_core
