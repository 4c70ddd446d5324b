#include "vanterol/core/roman_lookup/search_index/search_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vanterol/support/bytes.h"

namespace vanterol_core::roman_lookup::search_index {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using Texts = std::vector<std::string>;
using Hits = std::vector<ScoredKey>;

constexpr const char* kKindVariable = "VANTEROL_SEARCH_INDEX";
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

Texts romans_of(const Hits& hits) {
  Texts out;
  for (const auto& hit : hits) out.push_back(hit.second);
  return out;
}

// Digit-only keys share no n-gram with the letter keys of the fixtures.
std::vector<std::string> unrelated_keys(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::to_string(1000 + i));
  return out;
}

NgramSearchIndex ngram(const std::vector<std::string_view>& keys, bool use_similarity = true) {
  return NgramSearchIndex::build(keys, use_similarity, 2, 3);
}

// An index, the view written from it and that view opened in its bytes,
// which it points into: built in place, never copied.
struct WrittenView {
  explicit WrittenView(const std::vector<std::string_view>& keys, bool use_similarity = true)
      : index(ngram(keys, use_similarity)), bytes(write_ngram_view(index, keys_digest(keys))) {}
  WrittenView(const WrittenView&) = delete;
  WrittenView& operator=(const WrittenView&) = delete;

  NgramSearchIndex index;
  std::vector<std::uint8_t> bytes;
  std::optional<NgramSearchView> view = NgramSearchView::open(bytes);
};

// The three best of `query` over `owned` keep "ab" in the index, and the
// written view answers as the index does.
void expect_both_keep_ab(const std::vector<std::string>& owned, std::string_view query) {
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  const Hits want = index.get_with_size(query, 3);
  EXPECT_THAT(romans_of(want), Contains("ab"));
  EXPECT_EQ(view->get_with_size(query, 3), want);
}

SymSpellIndex symspell(const std::vector<std::string_view>& keys, std::uint8_t use_similarity = 1) {
  return SymSpellIndex::build(keys, use_similarity);
}

TEST(Similarity, EditDistanceOverCharacters) {
  EXPECT_EQ(similarity("", ""), 1.0);
  EXPECT_EQ(similarity("", "ab"), 0.0);
  EXPECT_EQ(similarity("kat", "kak"), 1.0 - 1.0 / 3.0);
  EXPECT_EQ(similarity("kitten", "sitting"), 1.0 - 3.0 / 7.0);
  EXPECT_EQ(similarity("abc", "abc"), 1.0);
  // KHA against KO: one substituted character, not one of three bytes.
  EXPECT_EQ(similarity("\xE1\x9E\x81", "\xE1\x9E\x82"), 0.0);
}

TEST(NgramCounts, PaddedWindowsInFirstOccurrenceOrder) {
  using Counts = std::vector<std::pair<std::string, std::size_t>>;
  EXPECT_EQ(ngram_counts("", 3), (Counts{{"---", 1}}));
  EXPECT_EQ(ngram_counts("", 2), (Counts{{"--", 1}}));
  EXPECT_EQ(ngram_counts("a", 3), (Counts{{"-a-", 1}}));
  EXPECT_EQ(ngram_counts("ab", 2), (Counts{{"-a", 1}, {"ab", 1}, {"b-", 1}}));
  EXPECT_EQ(ngram_counts("abab", 2), (Counts{{"-a", 1}, {"ab", 2}, {"ba", 1}, {"b-", 1}}));
  EXPECT_EQ(ngram_counts("\xE1\x9E\x81", 3), (Counts{{"-\xE1\x9E\x81-", 1}}));
  EXPECT_EQ(ngram_counts("ab", 5), (Counts{{"-ab--", 1}}));
  EXPECT_THAT(ngram_counts("ab", 0), IsEmpty());
}

TEST(NgramCounts, ManyDistinctGramsKeepOrderAndCounts) {
  // Enough distinct bigrams to leave the short-text path, each repeated once.
  std::string alphabet;
  for (char c = 'A'; c <= 'Z'; ++c) alphabet.push_back(c);
  for (char c = 'a'; c <= 'z'; ++c) alphabet.push_back(c);
  std::vector<std::pair<std::string, std::size_t>> expected = {{"-A", 1}};
  for (std::size_t i = 0; i + 1 < alphabet.size(); ++i)
    expected.push_back({alphabet.substr(i, 2), 2});
  expected.push_back({"zA", 1});
  expected.push_back({"z-", 1});
  EXPECT_EQ(ngram_counts(alphabet + alphabet, 2), expected);
}

TEST(DeleteKeys, SortedDistinctUpToTwoDeletions) {
  EXPECT_THAT(delete_keys("ab", 2), ElementsAre("", "a", "ab", "b"));
  EXPECT_THAT(delete_keys("ab", 1), ElementsAre("a", "ab", "b"));
  EXPECT_THAT(delete_keys("ab", 0), ElementsAre("ab"));
  EXPECT_THAT(delete_keys("abc", 5), ElementsAre("a", "ab", "abc", "ac", "b", "bc", "c"));
  EXPECT_THAT(delete_keys("aa", 2), ElementsAre("", "a", "aa"));
  EXPECT_THAT(delete_keys("", 2), ElementsAre(""));
  EXPECT_THAT(delete_keys("\xE1\x9E\x81\xE1\x9E\x82", 1),
              ElementsAre("\xE1\x9E\x81", "\xE1\x9E\x81\xE1\x9E\x82", "\xE1\x9E\x82"));
}

TEST(CharsWithout, SkipsOneOrTwoPositions) {
  const std::u32string chars = U"ab\u1781c";
  EXPECT_EQ(chars_without(chars, 1, false, 0),
            "a\xE1\x9E\x81"
            "c");
  EXPECT_EQ(chars_without(chars, 0, true, 3), "b\xE1\x9E\x81");
  EXPECT_EQ(chars_without(chars, 3, false, 0), "ab\xE1\x9E\x81");
  EXPECT_EQ(chars_without(chars, 9, false, 0),
            "ab\xE1\x9E\x81"
            "c");
}

TEST(NgramSearchIndex, BuildLayout) {
  const NgramSearchIndex index = ngram({"ka", "Ka", "kb"});
  EXPECT_EQ(index.min_gram_size, 2u);
  EXPECT_EQ(index.max_gram_size, 3u);
  EXPECT_TRUE(index.use_similarity);
  ASSERT_EQ(index.roman_by_key.size(), 2u);
  EXPECT_EQ(index.roman_by_key.at("ka"), "ka");
  EXPECT_EQ(index.roman_by_key.at("kb"), "kb");
  ASSERT_EQ(index.documents.size(), 2u);
  // "-k", "ka", "a-" at size 2; "-ka", "ka-" at size 3.
  EXPECT_THAT(index.documents.at(2),
              ElementsAre(Pair(std::sqrt(3.0), "ka"), Pair(std::sqrt(3.0), "kb")));
  EXPECT_THAT(index.documents.at(3),
              ElementsAre(Pair(std::sqrt(2.0), "ka"), Pair(std::sqrt(2.0), "kb")));
  EXPECT_THAT(index.postings.at("-k"), ElementsAre(Pair(0u, 1u), Pair(1u, 1u)));
  EXPECT_THAT(index.postings.at("-ka"), ElementsAre(Pair(0u, 1u)));
  EXPECT_THAT(index.postings.at("b-"), ElementsAre(Pair(1u, 1u)));
  EXPECT_EQ(index.postings.size(), 9u);
}

TEST(NgramSearchIndex, ExactKeyFirstAndCaseTwinsHidden) {
  // Many unrelated documents, so that few of them are reached by a query.
  std::vector<std::string_view> keys = {"Kat", "kak", "kat", "kan"};
  const std::vector<std::string> fillers = unrelated_keys(200);
  keys.insert(keys.end(), fillers.begin(), fillers.end());
  const NgramSearchIndex index = ngram(keys);
  const Hits hits = index.search("kak");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0], (ScoredKey{1.0, "kak"}));
  EXPECT_THAT(romans_of(index.search("kat")), ElementsAre("Kat", "kak", "kan"));
  EXPECT_THAT(romans_of(index.search("zzz")), IsEmpty());
}

TEST(NgramSearchIndex, TrigramHitsHideBigramHits) {
  const NgramSearchIndex index = ngram({"abcd", "xbcx"});
  // "xbcx" shares only the bigram "bc" with the query.
  EXPECT_THAT(romans_of(index.get_with_size("abcd", 2)), ElementsAre("abcd", "xbcx"));
  EXPECT_THAT(index.search("abcd"), ElementsAre(Pair(1.0, "abcd")));
}

TEST(NgramSearchIndex, FallsBackToBigramsThenToNothing) {
  // "abqqqqqq" shares the trigram "-ab" with the query but is too far in edit
  // distance; "zbxz" shares only the bigram "bx" and is close enough.
  const NgramSearchIndex index = ngram({"abqqqqqq", "zbxz"});
  EXPECT_THAT(index.get_with_size("abxy", 3), IsEmpty());
  EXPECT_THAT(index.search("abxy"), ElementsAre(Pair(0.5, "zbxz")));
  EXPECT_THAT(ngram({"abqqqqqq"}).search("abxy"), IsEmpty());
  EXPECT_THAT(ngram({}).search("abxy"), IsEmpty());
}

TEST(NgramSearchIndex, OnlyTheBestFiftyCosineMatchesAreRescored) {
  // "abd" has the best edit similarity to "abc" (2/3) but the lowest cosine
  // (1/3); each "abc" + two letters has cosine 0.52 and similarity 0.6.
  std::vector<std::string> owned = {"abd"};
  for (char a = 'e'; owned.size() < 51; ++a) {
    for (char b = 'e'; b <= 'z' && owned.size() < 51; ++b)
      owned.push_back(std::string("abc") + a + b);
  }
  std::vector<std::string_view> keys(owned.begin(), owned.end());
  const std::vector<std::string> fillers = unrelated_keys(1000);
  keys.insert(keys.end(), fillers.begin(), fillers.end());
  const Hits hits = ngram(keys).search("abc");
  ASSERT_EQ(hits.size(), 50u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i], (ScoredKey{1.0 - 2.0 / 5.0, owned[i + 1]}));
  }

  keys.erase(keys.begin() + 50);  // with fifty candidates in all, "abd" is re-scored and leads
  const Hits fewer = ngram(keys).search("abc");
  ASSERT_EQ(fewer.size(), 50u);
  EXPECT_EQ(fewer[0], (ScoredKey{1.0 - 1.0 / 3.0, "abd"}));
}

// The re-scoring of ASCII keys by bit vectors (queries of up to 64 letters)
// must give exactly the edit similarity: random keys and queries over a few
// letters, so that many distances are small and insertions, deletions and
// substitutions all occur, with queries of 63 to 66 letters and non-ASCII
// keys that take the character path.
TEST(NgramSearchIndex, RescoredScoresAreTheEditSimilarity) {
  unsigned seed = 3;
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const std::string letters = "abcd";
  const auto random_text = [&](std::size_t max_len) {
    std::string text;
    const std::size_t len = 1 + next() % max_len;
    for (std::size_t k = 0; k < len; ++k) text += letters[next() % letters.size()];
    return text;
  };
  std::vector<std::string> owned = {"ab\u1780cd", "\u1780\u1781", std::string(70, 'a'),
                                    std::string(64, 'b') + "a"};
  for (int i = 0; i < 400; ++i) owned.push_back(random_text(i < 300 ? 9 : 70));
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const NgramSearchIndex index = ngram(keys);
  std::vector<std::string> queries = {std::string(64, 'a'), std::string(63, 'b') + "a",
                                      std::string(66, 'a'), "ab", "a\u1780c"};
  for (int i = 0; i < 150; ++i) queries.push_back(random_text(i < 100 ? 10 : 70));
  std::size_t checked = 0;
  for (const std::string& q : queries) {
    for (const std::size_t n : {2, 3}) {
      for (const auto& [score, roman] : index.get_with_size(q, n)) {
        EXPECT_EQ(score, similarity(roman, q)) << q << " ~ " << roman;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000u);
}

// A hand-made index whose cosine scores are exact: the empty query has the
// single gram "---" with norm 1, so a document scores count / norm.
NgramSearchIndex crafted_cosine_index() {
  NgramSearchIndex index;
  index.use_similarity = false;
  index.documents[3] = {{100.0, "d0"}, {100.0, "d1"}, {100.0, "d2"}, {100.0, "d3"}};
  index.postings["---"] = {{3, 32}, {2, 40}, {1, 33}, {0, 40}};
  for (const char* key : {"d0", "d1", "d2", "d3"}) index.roman_by_key[key] = std::string("R") + key;
  return index;
}

TEST(NgramSearchIndex, CosineOrderTiesAndInclusiveFloor) {
  // 0.40 twice (doc 2 was reached first), then exactly 0.33; 0.32 falls away.
  EXPECT_THAT(crafted_cosine_index().search(""),
              ElementsAre(Pair(0.4, "Rd2"), Pair(0.4, "Rd0"), Pair(0.33, "Rd1")));
}

TEST(NgramSearchIndex, DamagedIndexIsSearchedSafely) {
  NgramSearchIndex index = crafted_cosine_index();
  index.postings["---"].push_back({99, 50});  // no such document
  index.roman_by_key.erase("d2");             // document without a roman key
  index.documents[kMax] = {{1.0, "d0"}};      // a gram size no build makes
  index.max_gram_size = kMax;
  index.min_gram_size = 0;
  EXPECT_THAT(index.search(""), ElementsAre(Pair(0.4, "Rd0"), Pair(0.33, "Rd1")));
  EXPECT_THAT(index.get_with_size("", kMax), IsEmpty());
  index.max_gram_size = 1;  // largest below smallest
  index.min_gram_size = 2;
  EXPECT_THAT(index.search(""), IsEmpty());
}

TEST(SymSpellIndex, BuildLayout) {
  const SymSpellIndex index = symspell({"ab", "AB", "b"});
  EXPECT_EQ(index.use_similarity, 1);
  EXPECT_EQ(index.max_edit_distance, 2u);
  ASSERT_EQ(index.items.size(), 2u);
  EXPECT_EQ(index.items[0].normalized_key, "ab");
  EXPECT_EQ(index.items[0].roman, "ab");
  EXPECT_EQ(index.items[1].normalized_key, "b");
  EXPECT_EQ(index.item_by_key.at("b"), 1u);
  EXPECT_THAT(index.deletes.at("b"), ElementsAre(0u, 1u));
  EXPECT_THAT(index.deletes.at(""), ElementsAre(0u, 1u));
  EXPECT_THAT(index.deletes.at("ab"), ElementsAre(0u));
  EXPECT_EQ(index.deletes.size(), 4u);
}

TEST(SymSpellIndex, OrderByScoreThenKeyThenRoman) {
  const SymSpellIndex index = symspell({"kan", "Kat", "kam", "kak", "kat", "abcd", "ab"});
  const double two_thirds = 1.0 - 1.0 / 3.0;
  // "ab" shares the delete key "" and scores 1 - 2/3, just above the floor.
  EXPECT_THAT(index.search("kat"),
              ElementsAre(Pair(1.0, "Kat"), Pair(two_thirds, "kak"), Pair(two_thirds, "kam"),
                          Pair(two_thirds, "kan"), Pair(1.0 - 2.0 / 3.0, "ab")));
  // Two deletions on the query side: "ab" is reached from "abcd" and scores 0.5.
  EXPECT_THAT(index.search("abcd"), ElementsAre(Pair(1.0, "abcd"), Pair(0.5, "ab")));
  EXPECT_THAT(index.search("zzzz"), IsEmpty());
}

TEST(SymSpellIndex, ItemsOfOneKeyAreOrderedByTheirRoman) {
  // A build indexes one item per normalised key, but a decoded cache may hold
  // two: they tie on score and key, and their roman spellings order them
  // whatever their item order.
  SymSpellIndex index = symspell({"kat"});
  index.items.push_back({"kat", "Kat"});
  for (auto& [key, items] : index.deletes) items.push_back(1);
  EXPECT_THAT(index.search("kat"), ElementsAre(Pair(1.0, "Kat"), Pair(1.0, "kat")));
}

TEST(SymSpellIndex, WithoutSimilarityOnlyExactKeys) {
  const SymSpellIndex index = symspell({"kak", "kat"}, 0);
  EXPECT_THAT(index.search("kax"), IsEmpty());  // delete key "ka" is shared, but no exact key
  EXPECT_THAT(index.search("kak"), ElementsAre(Pair(1.0, "kak")));
}

TEST(SymSpellIndex, LongAndDamagedInputsAreSafe) {
  const std::string long_key(300, 'a');
  SymSpellIndex index = symspell({long_key, "ab"});
  EXPECT_THAT(index.search(long_key), ElementsAre(Pair(1.0, long_key)));
  index.item_by_key["zz"] = 42;
  index.deletes["z"] = {7, 1};
  EXPECT_THAT(index.search("zz"), IsEmpty());
  EXPECT_THAT(index.search("z"), IsEmpty());  // item 1 ("ab") is too far from "z"
}

class SearchIndexKind : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv(kKindVariable)) saved_ = value;
  }
  void TearDown() override {
    if (saved_) {
      setenv(kKindVariable, saved_->c_str(), 1);
    } else {
      unsetenv(kKindVariable);
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(SearchIndexKind, ChosenByVariableAtEachBuild) {
  const std::vector<std::string> keys = {"Sok", "sok", "som"};
  unsetenv(kKindVariable);
  EXPECT_EQ(SearchIndex::build(keys, 1, 2, 3).kind(), SearchIndex::Ngram);
  const struct {
    const char* value;
    SearchIndex::Kind kind;
  } cases[] = {
      {"symspell", SearchIndex::SymSpell}, {"SymSpell", SearchIndex::SymSpell},
      {"SYMSPELL", SearchIndex::SymSpell}, {" symspell", SearchIndex::Ngram},
      {"symspell ", SearchIndex::Ngram},   {"symspel", SearchIndex::Ngram},
      {"symspells", SearchIndex::Ngram},   {"", SearchIndex::Ngram},
      {"ngram", SearchIndex::Ngram},
  };
  for (const auto& c : cases) {
    setenv(kKindVariable, c.value, 1);
    const SearchIndex index = SearchIndex::build(keys, 1, 2, 3);
    EXPECT_EQ(index.kind(), c.kind) << '"' << c.value << '"';
    // Either kind hides the later case twin behind the first roman key.
    const Hits hits = index.search("sok");
    ASSERT_FALSE(hits.empty()) << c.value;
    EXPECT_EQ(hits[0], (ScoredKey{1.0, "Sok"})) << c.value;
    EXPECT_THAT(romans_of(hits), ::testing::Not(::testing::Contains("sok"))) << c.value;
  }
}

TEST_F(SearchIndexKind, EmptyKeyListGivesEmptyAnswers) {
  for (const char* value : {"symspell", "ngram"}) {
    setenv(kKindVariable, value, 1);
    const SearchIndex index = SearchIndex::build(std::vector<std::string>{}, 1, 2, 3);
    EXPECT_THAT(index.search("kat"), IsEmpty()) << value;
    EXPECT_THAT(index.search(""), IsEmpty()) << value;
  }
}


// ---------------------------------------------------------------------------
// The n-gram index read in place

// Keys crowded enough for ties, the fifty-match cut and the bigram fallback.
std::vector<std::string> crowded_keys() {
  std::vector<std::string> keys = {"sok", "Sok", "sabay", "khnhom", "knhom", "tov", "ptes",
                                   "srolanh", "srolan", "chhnam", "kh", "k", "ស", "a\xff",
                                   "aaaaaaaa", "aaaaaaaaaaaaaaa"};
  const std::string letters = "abceghiklmnoprstuy";
  unsigned seed = 5;
  for (int i = 0; i < 600; ++i) {
    std::string key;
    const int len = 1 + static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 7;
    for (int k = 0; k < len; ++k) {
      key += letters[((seed = seed * 1103515245u + 12345u) >> 16) % letters.size()];
    }
    keys.push_back(key);
  }
  return keys;
}

TEST(NgramSearchView, AnswersAsTheIndexItWasWrittenFrom) {
  const std::vector<std::string> owned = crowded_keys();
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  for (const bool similarity : {true, false}) {
    const WrittenView written(keys, similarity);
    const auto& [index, bytes, view] = written;
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->dense_searchable());
    EXPECT_EQ(view->keys_digest(), keys_digest(keys));
    // The embedded opening takes the facts the full one found.
    const auto embedded = NgramSearchView::open_embedded(bytes);
    ASSERT_TRUE(embedded);
    EXPECT_TRUE(embedded->dense_searchable());
    EXPECT_EQ(embedded->max_posting_count(), view->max_posting_count());
    const NgramSearchIndex round = view->to_index();
    std::vector<std::string> queries = {"", "s", "so", "sok", "sokk", "khnhm", "ស", "\xff", "zzz"};
    for (std::size_t i = 0; i < owned.size(); i += 3) {
      queries.push_back(owned[i]);
      queries.push_back(owned[i].substr(0, owned[i].size() / 2) + "e");
    }
    // Run-on and repetitive inputs: many matches per query, bigram
    // fallbacks, and totals far above one.
    unsigned seed = 11;
    const std::string letters = "abceghiklmnoprstuy-";
    for (int i = 0; i < 200; ++i) {
      std::string q;
      const int len = 1 + static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 40;
      for (int k = 0; k < len; ++k) {
        q += letters[((seed = seed * 1103515245u + 12345u) >> 16) % letters.size()];
      }
      queries.push_back(q);
    }
    for (const std::string q : {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "sokssoksoksoksoksok"}) {
      queries.push_back(q);
    }
    for (const std::string& q : queries) {
      const Hits want = index.search(q);
      EXPECT_EQ(view->search(q), want) << q;
      EXPECT_EQ(embedded->search(q), want) << q;
      EXPECT_EQ(round.search(q), want) << q;
      EXPECT_EQ(view->get_with_size(q, 2), index.get_with_size(q, 2)) << q;
    }
  }
}

// A posting record as a view writes it.
std::uint32_t posting(std::size_t doc, std::uint32_t count) {
  return static_cast<std::uint32_t>(doc) | count << 24;
}

// Opening refuses each damage; the opening of an embedded copy, which the
// build opened first, checks only the sizes and the gram records, and takes
// the facts the header states.
TEST(NgramSearchView, DamagedBytesOpenNoView) {
  const std::vector<std::string> owned = crowded_keys();
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const std::vector<std::uint8_t> good = write_ngram_view(ngram(keys), 7);
  ASSERT_TRUE(NgramSearchView::open(good));
  ASSERT_TRUE(NgramSearchView::open_embedded(good));
  using vanterol_support::load_u32le;
  using vanterol_support::store_u32le;
  const std::size_t docs = load_u32le(good.data() + 16);
  const std::size_t grams_at = 48 + 16 * docs + 8 * 2 * docs;
  const std::size_t grams = load_u32le(good.data() + 20);
  const std::size_t postings_at = grams_at + 16 * grams;
  const std::size_t texts = load_u32le(good.data() + 36);
  // Damage that also spoils the dense search's conditions is stated in the
  // header too, so that only the bounds check can refuse it.
  const auto state_not_dense = [](auto& b) { store_u32le(b.data() + 44, 0); };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    bool embedded_refuses;
  };
  const std::vector<Case> cases = {
      {"empty", [](auto& b) { b.clear(); }, true},
      {"cut short", [](auto& b) { b.pop_back(); }, true},
      {"magic", [](auto& b) { b[0] = 'X'; }, true},
      {"gram sizes reversed", [](auto& b) { store_u32le(b.data() + 28, 4); }, true},
      {"similarity flag", [](auto& b) { store_u32le(b.data() + 4, 2); }, true},
      {"document key past the texts", [](auto& b) { store_u32le(b.data() + 48, 0x7FFFFFFF); },
       false},
      {"document roman past the texts", [](auto& b) { store_u32le(b.data() + 56, 0x7FFFFFFF); },
       false},
      {"grams out of order",
       [&](auto& b) {
         std::swap_ranges(b.begin() + grams_at, b.begin() + grams_at + 16,
                          b.begin() + grams_at + 16);
       },
       true},
      {"postings past their table",
       [&](auto& b) { store_u32le(b.data() + grams_at + 12, 0x7FFFFFFF); }, true},
      {"posting names no document",
       [&](auto& b) {
         store_u32le(b.data() + postings_at, posting(docs, 1));
         state_not_dense(b);
       },
       false},
      // The postings are walked run by run where the runs hold them all:
      // one outside every run, and one met after the dense search's
      // conditions failed, are still checked.
      {"posting outside every run names no document",
       [&](auto& b) {
         const std::size_t last = grams_at + 16 * (grams - 1);
         store_u32le(b.data() + last + 12, load_u32le(b.data() + last + 12) - 1);
         store_u32le(b.data() + b.size() - texts - 4, posting(docs, 1));
       },
       false},
      {"posting names no document after one counted zero",
       [&](auto& b) {
         b[postings_at + 3] = 0;  // the count
         store_u32le(b.data() + b.size() - texts - 4, posting(docs, 1));
         state_not_dense(b);
       },
       false},
      // The header states what the postings show.
      {"stated not dense", state_not_dense, false},
      {"stated largest count",
       [](auto& b) { store_u32le(b.data() + 40, load_u32le(b.data() + 40) + 1); }, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    c.damage(bytes);
    EXPECT_FALSE(NgramSearchView::open(bytes)) << c.name;
    EXPECT_EQ(!NgramSearchView::open_embedded(bytes), c.embedded_refuses) << c.name;
  }
  // An index no build makes (one gram size missing) is not written at all.
  NgramSearchIndex odd = ngram(keys);
  odd.documents.erase(2);
  EXPECT_TRUE(write_ngram_view(odd, 7).empty());
  // Nor one with a count beyond what a posting record holds.
  const std::string run(257, 'a');  // "aa" 256 times
  EXPECT_TRUE(write_ngram_view(ngram({run}), 7).empty());
  const std::string shorter(256, 'a');
  EXPECT_FALSE(write_ngram_view(ngram({shorter}), 7).empty());
}

// Sixty keys with more grams in common with "abab" than "ab" has, yet each
// scoring less: "ab" (every gram typed) reaches the best score its total
// allows, and the picking of the best fifty must not stop before it.
TEST(NgramSearchView, AKeyAtTheBestScoreItsTotalAllowsIsKept) {
  std::vector<std::string> owned;
  for (char c = 'c'; c < 'c' + 6; ++c) {
    for (char d = 'c'; d < 'c' + 10; ++d) owned.push_back(std::string("abab") + c + d);
  }
  owned.push_back("ab");
  expect_both_keep_ab(owned, "abab");
}

// Typing forward, deleting back and retyping, editing inside the phrase,
// with the last letters alone and a second index searched in between: each
// query answers as if it were the only one.
TEST(NgramSearchView, QueriesInTypingOrderAnswerAsAlone) {
  const std::vector<std::string> owned = crowded_keys();
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const NgramSearchIndex index = ngram(keys);
  const std::vector<std::uint8_t> bytes = write_ngram_view(index, keys_digest(keys));
  const std::vector<std::string_view> fewer(keys.begin(), keys.begin() + 300);
  const NgramSearchIndex other_index = ngram(fewer);
  const std::vector<std::uint8_t> other_bytes = write_ngram_view(other_index, keys_digest(fewer));
  const auto view = NgramSearchView::open(bytes);
  const auto other = NgramSearchView::open(other_bytes);
  ASSERT_TRUE(view && other);
  std::vector<std::string> steps;
  for (const std::string phrase : {"khnhomsrolanhsabaysoksok", "aaaaaaaaaa-aa", "ptesstov"}) {
    for (std::size_t n = 1; n <= phrase.size(); ++n) steps.push_back(phrase.substr(0, n));
    for (std::size_t n = phrase.size(); n-- > 1;) steps.push_back(phrase.substr(0, n));
    steps.push_back(phrase.substr(0, 3) + "ou" + phrase.substr(3));
    // Edits inside the phrase, as a segment retyped leaves it: a letter
    // dropped, then another changed, then the phrase as it was.
    const std::size_t mid = phrase.size() / 2;
    steps.push_back(phrase.substr(0, mid) + phrase.substr(mid + 1));
    steps.push_back(phrase.substr(0, mid - 2) + "x" + phrase.substr(mid - 1));
    steps.push_back(phrase);
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& q = steps[i];
    EXPECT_EQ(view->search(q), index.search(q)) << q;
    EXPECT_EQ(view->get_with_size(q, 2), index.get_with_size(q, 2)) << q;
    if (i % 3 == 0) {
      const std::string tail = q.substr(q.size() - std::min<std::size_t>(q.size(), 2));
      EXPECT_EQ(view->search(tail), index.search(tail)) << tail;
    }
    if (i % 7 == 0) {
      EXPECT_EQ(other->search(q), other_index.search(q)) << q;
    }
  }
}

// Keys of `count` random spellings of one to seven of `letters`.
std::vector<std::string> random_keys(std::string_view letters, std::size_t count, unsigned seed) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    std::string key;
    const std::size_t len = 1 + ((seed = seed * 1103515245u + 12345u) >> 16) % 7;
    while (key.size() < len) {
      key += letters[((seed = seed * 1103515245u + 12345u) >> 16) % letters.size()];
    }
    keys.push_back(key);
  }
  return keys;
}

// Edits anywhere in long queries, each after the one before, as segments
// retyped in a run-on composition make them: the grams after an edit keep
// their totals but move, and ties between keys first reached by them must
// still break as for the query alone. The queries touch some of the
// crowded keys, and most keys of three letters.
TEST(NgramSearchView, EditsInsideLongQueriesAnswerAsAlone) {
  const struct {
    std::vector<std::string> keys;
    std::string letters;
  } cases[] = {{crowded_keys(), "abceghiklmnoprstuy"}, {random_keys("abk", 400, 7), "abk"}};
  for (const auto& [owned, typed] : cases) {
    const std::vector<std::string_view> keys(owned.begin(), owned.end());
    const WrittenView written(keys);
    const auto& [index, bytes, view] = written;
    ASSERT_TRUE(view);
    unsigned seed = 23;
    const auto next = [&seed](std::size_t below) {
      return static_cast<std::size_t>((seed = seed * 1103515245u + 12345u) >> 16) % below;
    };
    for (int round = 0; round < 12; ++round) {
      std::string q;
      for (std::size_t k = 0, len = 15 + next(30); k < len; ++k) {
        q += typed[next(typed.size())];
        EXPECT_EQ(view->search(q), index.search(q)) << q;
      }
      for (int edit = 0; edit < 12; ++edit) {
        // The first letter too: no gram is kept in place then.
        const std::size_t at = next(q.size() - 1);
        switch (next(3)) {
          case 0: q.erase(at, 1); break;
          case 1: q.insert(at, 1, typed[next(typed.size())]); break;
          default: q[at] = typed[next(typed.size())]; break;
        }
        EXPECT_EQ(view->search(q), index.search(q)) << q;
        EXPECT_EQ(view->get_with_size(q, 2), index.get_with_size(q, 2)) << q;
      }
    }
  }
}

// "zzdefgh" and "xdefghz" tie for "abcxdefgh" (4 of 7 trigrams shared, 4
// edits each), so the first trigram listing each orders them: "xde" (the
// fifth) before "def" (the sixth). After "abcdefgh", "zzdefgh" was first
// reached by "def" as the fifth trigram; the inserted "x" moves it to the
// sixth, which the reused totals must look up again (neither keep the old
// place, which ties with "xde" and puts the earlier key first, nor take the
// first). "qqdefgh" is "zzdefgh" as the earlier key.
TEST(NgramSearchView, AnEditThatMovesAKeysFirstGramKeepsItsTieOrder) {
  for (const std::string_view moved : {"zzdefgh", "qqdefgh"}) {
    const std::vector<std::string_view> keys = {moved, "xdefghz"};
    const WrittenView written(keys);
    const auto& [index, bytes, view] = written;
    ASSERT_TRUE(view);
    EXPECT_EQ(view->get_with_size("abcdefgh", 3), index.get_with_size("abcdefgh", 3));
    const Hits want = index.get_with_size("abcxdefgh", 3);
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(want[0].first, want[1].first);
    EXPECT_THAT(romans_of(want), ElementsAre("xdefghz", std::string(moved)));
    EXPECT_EQ(view->get_with_size("abcxdefgh", 3), want) << moved;
  }
}

// "aaa" counts 2 in "aaaa" and 4 in "aaaaaa": after the first query, the
// second must weigh it fully, or "aa" (sharing the other two grams) would
// outrank the sixty keys that share "aaa" alone and enter the best fifty.
TEST(NgramSearchView, AGramTypedMoreOftenWeighsMoreInTheNextQuery) {
  std::vector<std::string> owned = {"aa"};
  for (char c = 'b'; c < 'b' + 8; ++c) {
    for (char d = 'b'; d < 'b' + 8; ++d) owned.push_back(std::string(1, c) + "aaa" + d);
  }
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  EXPECT_EQ(view->get_with_size("aaaa", 3), index.get_with_size("aaaa", 3));
  const Hits want = index.get_with_size("aaaaaa", 3);
  EXPECT_THAT(romans_of(want), ::testing::Not(Contains("aa")));
  EXPECT_EQ(view->get_with_size("aaaaaa", 3), want);
}

// "xbcd" shares "bcd" and "cd-" with "abcd" and no gram with "abce", yet
// is two edits from it (1 - 2/4, above the floor): after the edit its total
// is zero and it must not be re-scored among the fewer than fifty matches;
// typed back, it is reached again and listed once.
TEST(NgramSearchView, AKeyWhoseOnlySharedGramsAreEditedAwayIsNoMatch) {
  const std::vector<std::string_view> keys = {"xbcd", "abce", "abcq", "abqq", "abqz"};
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  EXPECT_THAT(romans_of(index.get_with_size("abce", 3)), ::testing::Not(Contains("xbcd")));
  EXPECT_THAT(romans_of(index.get_with_size("abcd", 3)), Contains("xbcd"));
  for (const char* q : {"abcd", "abce", "abcd", "abce"}) {
    EXPECT_EQ(view->get_with_size(q, 3), index.get_with_size(q, 3)) << q;
  }
}

// The query's last gram "ab-" comes twice in "ab-ab" (cosine 2 / (3 * √3),
// about 0.38) and once in each of sixty keys "..ab" (1 / (2 * √3), about
// 0.29): counted once, "ab-ab" would fall below them, out of the best fifty.
TEST(NgramSearchView, AKeyEndingOnAGramItAlsoHasInsideCountsItEachTime) {
  std::vector<std::string> owned = {"ab-ab"};
  for (char c = 'c'; c < 'c' + 6; ++c) {
    for (char d = 'c'; d < 'c' + 10; ++d) owned.push_back(std::string(1, c) + d + "ab");
  }
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  const Hits want = index.get_with_size("xab", 3);
  EXPECT_THAT(romans_of(want), Contains("ab-ab"));
  EXPECT_EQ(view->get_with_size("xab", 3), want);
}

// "xaab" shares "-xa" and the end gram "ab-" with "xab": a total of one
// without the end gram, so both the end gram's pass and the pass over the
// short keys with totals of one meet it, and only one may show it. Forty
// keys "xab.." (about 0.52), twenty "qq.ab" (about 0.26) and a hundred long
// keys sharing "-xa" alone make the fiftieth score low and the short keys
// the fewer.
TEST(NgramSearchView, AKeyTheEndGramTakesPastOneIsShownOnce) {
  std::vector<std::string> owned = {"xaab"};
  for (char c = 'c'; c < 'c' + 4; ++c) {
    for (char d = 'c'; d < 'c' + 10; ++d) owned.push_back(std::string("xab") + c + d);
  }
  for (char c = 'c'; c < 'c' + 20; ++c) owned.push_back(std::string("qq") + c + "ab");
  for (char c = 'c'; c < 'c' + 10; ++c) {
    for (char d = 'c'; d < 'c' + 10; ++d) owned.push_back(std::string("xaqqqqq") + c + d);
  }
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  EXPECT_EQ(view->get_with_size("xab", 3), index.get_with_size("xab", 3));
}

// The best fifty of "ab" are fifty keys "ab..bc" (each sharing "-ab"), and
// "abc" reaches them all again, with "bc-" on top of "-ab": 2 / (√6 * √3),
// about 0.47. Ten keys "?abc" share "abc" and "bc-" (2 / (2 * √3), about
// 0.58): the bound the pick of "abc" starts from must not count more than
// the fifty have, or it passes over the ten.
TEST(NgramSearchView, TheBoundFromTheLastBestCountsTheEndGramOnce) {
  std::vector<std::string> owned;
  for (char c = 'd'; c < 'd' + 5; ++c) {
    for (char d = 'd'; d < 'd' + 10; ++d) owned.push_back(std::string("ab") + c + d + "bc");
  }
  for (char c = 'p'; c < 'p' + 10; ++c) owned.push_back(std::string(1, c) + "abc");
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  EXPECT_EQ(view->get_with_size("ab", 3), index.get_with_size("ab", 3));
  const Hits want = index.get_with_size("abc", 3);
  EXPECT_THAT(romans_of(want), Contains("pabc"));
  EXPECT_EQ(view->get_with_size("abc", 3), want);
}

// Among two thousand unrelated keys, "ab" has postings for few of them and
// "abcd" for many: the totals of the short query's walk are carried into
// the long one's, and those of the long one into the next, at both gram
// sizes, and each answers as if it were the only one.
TEST(NgramSearchView, AShortQuerysTotalsCarryIntoTheLongerOne) {
  std::vector<std::string> owned = unrelated_keys(2000);
  for (char c = 'e'; c < 'e' + 20; ++c) {
    owned.push_back(std::string("ab") + c);
    for (char d = 'e'; d < 'e' + 8; ++d) owned.push_back(std::string(1, c) + "bcd" + d);
  }
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  for (const char* q : {"ab", "abcd", "abcde", "ab", "abc", "abcd"}) {
    for (const std::size_t n : {3u, 2u}) {
      EXPECT_EQ(view->get_with_size(q, n), index.get_with_size(q, n)) << q << " " << n;
    }
  }
}

// Sixty ten-letter keys share two trigrams with "abcd" (cosine 2 / (√10 *
// 2), about 0.32); "ab" shares one, yet its small norm gives it 1 / (√2 * 2),
// about 0.35: a key that shares a single gram is among the best fifty when
// it is short enough, after the sixty have set the fiftieth score.
TEST(NgramSearchView, AShortKeySharingOneGramOutscoresLongKeysSharingTwo) {
  std::vector<std::string> owned = {"ab"};
  for (char c = 'e'; c < 'e' + 6; ++c) {
    for (char d = 'e'; d < 'e' + 10; ++d) owned.push_back(std::string("abc") + c + d + "mnopq");
  }
  expect_both_keep_ab(owned, "abcd");
}

// "baaab" shares only "aaa" with "xaaa", a total of one; in "xaaaa" that
// gram counts twice, so the total reaches two by the count's rise alone,
// with no new gram walked, and the key must still be picked.
TEST(NgramSearchView, ATotalRaisedByAGramsCountAloneIsPicked) {
  const std::vector<std::string_view> keys = {"baaab", "xaqq", "xaaz", "zzaa"};
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  EXPECT_THAT(romans_of(index.get_with_size("xaaaa", 3)), Contains("baaab"));
  for (const char* q : {"xaaa", "xaaaa", "xaaa", "xaaaa"}) {
    EXPECT_EQ(view->get_with_size(q, 3), index.get_with_size(q, 3)) << q;
  }
}

// Thirty-four thousand keys begin with "abq", so that "abq" has more postings
// than a walk keeps a list of the documents they reach: it is searched
// without that list, and so must be the query typed on from it, or the keys
// whose totals reached two in that first walk are missed.
TEST(NgramSearchView, TypingOnFromAQueryOfVeryManyPostingsAnswersAsAlone) {
  std::vector<std::string> owned = {"abqz"};
  for (std::size_t i = 0; i < 34000; ++i) owned.push_back("abq" + std::to_string(i));
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  EXPECT_THAT(romans_of(index.get_with_size("abqr", 3)), Contains("abqz"));
  for (const char* q : {"abq", "abqr", "abqrs"}) {
    EXPECT_EQ(view->get_with_size(q, 3), index.get_with_size(q, 3)) << q;
  }
}

// "កកក" and "កកខ" are trigrams of nine bytes alike in their first seven,
// yet each has its own postings: "ខកកខខ" shares only the second with "កកខ",
// searched after "កកក", and is found by it.
TEST(NgramSearchView, GramsAlikeInTheirFirstSevenBytesKeepTheirOwnPostings) {
  const std::vector<std::string_view> keys = {"កកក", "ខកកខខ"};
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  EXPECT_THAT(romans_of(index.get_with_size("កកខ", 3)), Contains("ខកកខខ"));
  for (const char* q : {"កកក", "កកខ"}) {
    EXPECT_EQ(view->get_with_size(q, 3), index.get_with_size(q, 3)) << q;
  }
}

// A key five letters longer than the three typed scores 1 - 5/8 and is
// kept; one eight longer scores 1 - 8/11, and one as long with a letter
// changed 1 - 6/8, both below the floor.
TEST(NgramSearchIndex, KeysMuchLongerThanTheQueryAreKeptByTheirScore) {
  const std::vector<std::string_view> keys = {"abcdefghijk", "abcdefgh", "abxdefgh"};
  const Hits hits = ngram(keys).get_with_size("abc", 3);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_DOUBLE_EQ(hits[0].first, 1.0 - 5.0 / 8.0);
  EXPECT_EQ(hits[0].second, "abcdefgh");
}

// A key of 10 letters inside a query of 30 is 20 edits from it, 1 - 20/30
// just above the floor; one of 9 inside 30, or of 10 inside 31, falls below.
// A view answers such long queries, with or without a key at the floor, as
// the index does.
TEST(NgramSearchView, ALongQueryIsAnsweredByTheKeysLongEnoughToReach) {
  std::vector<std::string> owned = crowded_keys();
  for (const char* key : {"dfjqvwxzdf", "jqvwxzdfj", "qqqqwwwwvvvvxxxx"}) owned.push_back(key);
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  const std::string pad(10, 'z');
  const struct {
    std::string query;
    std::vector<std::string> found;
  } cases[] = {
      {pad + "dfjqvwxzdf" + pad, {"dfjqvwxzdf"}},
      {pad + "dfjqvwxzdf" + pad + "z", {}},
      {pad + "jqvwxzdfj" + pad + "z", {}},
      {pad + "qqqqwwwwvvvvxxxx" + pad + std::string(12, 'z'), {"qqqqwwwwvvvvxxxx"}},
      {std::string(60, 'x'), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(romans_of(index.search(c.query)), c.found) << c.query;
    EXPECT_EQ(view->search(c.query), index.search(c.query)) << c.query;
    for (const std::size_t n : {2u, 3u}) {
      EXPECT_EQ(view->get_with_size(c.query, n), index.get_with_size(c.query, n)) << c.query;
    }
  }
}

// Long queries each an edit or two from the last, as a run-on composition
// typed on or edited makes them. Twenty-one digits and the last nine letters
// of the first query are 21 edits from it, below the floor (1 - 21 / 30);
// each edit that turns a letter of the query into the key's brings the key
// one nearer, and at 20 edits of 30 it reaches the floor. Each query must be
// judged as if alone, though the last judgement only bounds how near a key
// can have come.
TEST(NgramSearchView, LongQueriesAnEditApartAreJudgedAsAlone) {
  const std::string first = "abcdefghijklmnopqrstuvwxyzabcd";
  const std::string near = "012345678901234567890" + first.substr(21);
  std::vector<std::string> owned = crowded_keys();
  owned.push_back(near);
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  const struct {
    std::string query;
    bool finds_near;
  } steps[] = {
      {first, false},
      {"0" + first.substr(1), true},          // 20 edits of 30
      {first + "q", false},                   // 22 of 31
      {"0" + first.substr(1) + "q", false},   // 21 of 31: bounded, not compared
      {"01" + first.substr(2) + "q", true},   // 20 of 31
      {"01" + first.substr(2), true},
  };
  for (const auto& step : steps) {
    const std::vector<ScoredKey> want = index.search(step.query);
    EXPECT_EQ(romans_of(want) == std::vector<std::string>{near}, step.finds_near) << step.query;
    EXPECT_EQ(view->search(step.query), want) << step.query;
  }
  // The same keys with the near one, in the same place, replaced by one that
  // reaches: what was judged of one view says nothing of another's keys.
  owned.back() = first.substr(0, 29) + "x";
  const std::vector<std::string_view> other_keys(owned.begin(), owned.end());
  const WrittenView other(other_keys);
  ASSERT_TRUE(other.view);
  EXPECT_EQ(view->search(first), std::vector<ScoredKey>{});
  const std::vector<ScoredKey> want = other.index.search(first);
  EXPECT_THAT(romans_of(want), Contains(owned.back()));
  EXPECT_EQ(other.view->search(first), want);
}

// A key longer than the query is scored against its own length: 22 edits
// keep a 36-letter key above the floor that they would put it under for a
// 30-letter one, so the query is not out of reach.
TEST(NgramSearchView, AKeyLongerThanTheQueryIsJudgedByItsOwnLength) {
  const std::string query = "abcdefghijklmnopqrstuvwxyzabcd";
  const std::string longer = "0123456789012345" + query.substr(16) + "!!!!!!";
  std::vector<std::string> owned = crowded_keys();
  owned.push_back(longer);
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const WrittenView written(keys);
  const auto& [index, bytes, view] = written;
  ASSERT_TRUE(view);
  const std::vector<ScoredKey> want = index.search(query);
  EXPECT_THAT(romans_of(want), Contains(longer));
  EXPECT_EQ(view->search(query), want);
}

// Bytes that open but break what the flat-array search relies on are
// searched as any other view, and answer as the index they hold.
TEST(NgramSearchView, PostingsOutOfOrderOrCountedZeroAreSearchedPlainly) {
  const std::vector<std::string> owned = crowded_keys();
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const std::vector<std::uint8_t> good = write_ngram_view(ngram(keys), 7);
  const std::size_t docs = vanterol_support::load_u32le(good.data() + 16);
  const std::size_t grams_at = 48 + 16 * docs + 8 * 2 * docs;
  const std::size_t grams = vanterol_support::load_u32le(good.data() + 20);
  // The first gram with two postings or more.
  std::size_t first_posting = 0;
  for (std::size_t g = 0; g < grams; ++g) {
    if (vanterol_support::load_u32le(good.data() + grams_at + 16 * g + 12) >= 2) {
      first_posting = vanterol_support::load_u32le(good.data() + grams_at + 16 * g + 8);
      break;
    }
  }
  const std::size_t at = grams_at + 16 * grams + 4 * first_posting;
  std::vector<std::uint8_t> swapped = good;
  std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(at),
                   swapped.begin() + static_cast<std::ptrdiff_t>(at + 4),
                   swapped.begin() + static_cast<std::ptrdiff_t>(at + 4));
  std::vector<std::uint8_t> zero = good;
  zero[at + 3] = 0;  // the count
  // As the header of such an index states it: not dense, and its largest count.
  for (auto* bytes : {&swapped, &zero}) {
    const std::size_t postings = vanterol_support::load_u32le(bytes->data() + 24);
    std::uint32_t largest = 0;
    for (std::size_t i = 0; i < postings; ++i) {
      largest = std::max<std::uint32_t>(largest, (*bytes)[grams_at + 16 * grams + 4 * i + 3]);
    }
    vanterol_support::store_u32le(bytes->data() + 40, largest);
    vanterol_support::store_u32le(bytes->data() + 44, 0);
  }
  for (const auto* bytes : {&swapped, &zero}) {
    const auto view = NgramSearchView::open(*bytes);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->dense_searchable());
    const NgramSearchIndex held = view->to_index();
    for (const std::string& q : {std::string("sok"), std::string("khnhm"), owned[40], owned[41]}) {
      EXPECT_EQ(view->search(q), held.search(q)) << q;
    }
  }
}

TEST(SearchIndex, TheWrittenViewServesOnlyItsOwnKeysAndSettings) {
  ::unsetenv(kKindVariable);
  const std::vector<std::string> owned = crowded_keys();
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  const std::vector<std::uint8_t> bytes = write_ngram_view(ngram(keys), keys_digest(keys));
  const auto view = NgramSearchView::open(bytes);
  ASSERT_TRUE(view);
  EXPECT_TRUE(SearchIndex::build_or_view(owned, 1, 2, 3, &*view).view());
  std::vector<std::string> fewer = owned;
  fewer.pop_back();
  std::vector<std::string> reordered = owned;
  std::swap(reordered[0], reordered[1]);
  EXPECT_FALSE(SearchIndex::build_or_view(fewer, 1, 2, 3, &*view).view());
  EXPECT_FALSE(SearchIndex::build_or_view(reordered, 1, 2, 3, &*view).view());
  EXPECT_FALSE(SearchIndex::build_or_view(owned, 0, 2, 3, &*view).view());
  EXPECT_FALSE(SearchIndex::build_or_view(owned, 1, 1, 3, &*view).view());
  EXPECT_FALSE(SearchIndex::build_or_view(owned, 1, 2, 3, nullptr).view());
  ::setenv(kKindVariable, "SymSpell", 1);
  const SearchIndex symspell_kind = SearchIndex::build_or_view(owned, 1, 2, 3, &*view);
  ::unsetenv(kKindVariable);
  EXPECT_FALSE(symspell_kind.view());
  EXPECT_EQ(symspell_kind.kind(), SearchIndex::SymSpell);
  // Without the view the same answers are built.
  const SearchIndex built = SearchIndex::build_or_view(fewer, 1, 2, 3, &*view);
  EXPECT_EQ(built.search("sokk"), ngram(std::vector<std::string_view>(fewer.begin(), fewer.end())).search("sokk"));
}

}  // namespace
}  // namespace vanterol_core::roman_lookup::search_index
