#include "vanterol/core/decoder/weighted_span/span_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vanterol/core/decoder/weighted_span/beam_item.h"

namespace vanterol_core::decoder::weighted_span {
namespace {

TEST(RoundScoreTerm, HalvesAwayFromZeroClampedNanZero) {
  struct Case {
    double in;
    std::int32_t out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {0.5, 1},
      {-0.5, -1},
      {2.5, 3},
      {-2.5, -3},
      {553.8, 554},
      {83.17, 83},
      {4021.7, 4022},
      {1e12, INT32_MAX},
      {-1e12, INT32_MIN},
      {inf, INT32_MAX},
      {-inf, INT32_MIN},
      {std::nan(""), 0},
      // Just below a half: lround-style tricks that add 0.5 get this wrong.
      {0.49999999999999994, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(round_score_term(c.in), c.out) << c.in;
}

TEST(EditSimilarity, AsymmetricGapsAndSubstitutions) {
  struct Case {
    const char* key;
    const char* variant;
    double similarity;
  };
  const std::vector<Case> cases = {
      {"ko", "ka", 0.84},      // two vowels
      {"bong", "pong", 0.94},  // b/p
      {"tt", "t", 0.56},       // the extra key char pays the variant's gap cost
      {"t", "tt", 0.56},
      {"ab", "ba", 0.21},
      {"sabay", "sbay", 0.824},  // key's "a" charged 0.88 (the variant's "s"), not 0.58
      {"", "", 1.0},
      {"", "abc", 0.0},
      {"sok", "sok", 1.0},
      {"srolan", "srolanh", 1.0 - 0.88 / 7.0},
      {"sar", "har", 1.0 - 0.28 / 3.0},  // h/r/s
      {"mak", "nak", 1.0 - 0.24 / 3.0},
      {"dek", "tek", 1.0 - 0.24 / 3.0},
      {"gam", "kam", 1.0 - 0.24 / 3.0},
      {"Ko", "ko", 0.5},  // upper case is not a letter class of its own
      {"bak", "dak", 1.0 - 1.0 / 3.0},  // b and d are in different pairs
      {"ká", "ko", 0.5},  // á is no vowel (nor a, whatever its low bits)
      {"k\xff", "ka", 0.5},  // an invalid byte is a char of its own
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(edit_similarity(c.key, c.variant), c.similarity, 1e-9)
        << c.key << " / " << c.variant;
  }
}

TEST(EditSimilarity, CostTables) {
  EXPECT_EQ(substitution_cost(U'a', U'a'), 0.0);
  EXPECT_EQ(substitution_cost(U'y', U'u'), 0.32);
  EXPECT_EQ(substitution_cost(U'p', U'b'), 0.24);
  EXPECT_EQ(substitution_cost(U's', U'h'), 0.28);
  EXPECT_EQ(substitution_cost(U'k', U'x'), 1.0);
  EXPECT_EQ(substitution_cost(U'A', U'a'), 1.0);
  const std::u32string t = U"aab";
  EXPECT_EQ(gap_cost(t, 0), 0.58);
  EXPECT_EQ(gap_cost(t, 1), 0.12);
  EXPECT_EQ(gap_cost(t, 2), 0.88);
}

TEST(GramSimilarity, MultisetDice) {
  EXPECT_DOUBLE_EQ(gram_similarity("ab", "ab"), 1.0);
  EXPECT_DOUBLE_EQ(gram_similarity("ab", "abc"), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(gram_similarity("", "a"), 0.0);
  EXPECT_DOUBLE_EQ(gram_similarity("", ""), 1.0);
  EXPECT_DOUBLE_EQ(gram_similarity("aaa", "aa"), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(gram_similarity("srolanh", "srolan"), 10.0 / 11.0);
  EXPECT_DOUBLE_EQ(gram_similarity("abab", "baba"), 2.0 * 2 / 6);
  // Grams of several bytes, up to two four-byte chars, and bytes that are
  // no UTF-8, compare as the texts they are.
  EXPECT_DOUBLE_EQ(gram_similarity("សូមអរ", "សូម"), 2.0 * 2 / 6);
  EXPECT_DOUBLE_EQ(gram_similarity("😀😁😀", "😀😁"), 2.0 * 1 / 3);
  EXPECT_DOUBLE_EQ(gram_similarity("a\xff\xfe", "a\xff"), 2.0 * 1 / 3);
  EXPECT_DOUBLE_EQ(gram_similarity(std::string("\0a", 2), "a"), 0.0);
}

TEST(OnsetKey, StopsAtVowelOrThreeBytes) {
  EXPECT_EQ(onset_key("khmer"), "khm");
  EXPECT_EQ(onset_key("srolanh"), "sr");
  EXPECT_EQ(onset_key("chhnam"), "chh");
  EXPECT_EQ(onset_key("ang"), "");
  EXPECT_EQ(onset_key("y"), "");
  EXPECT_EQ(onset_key(""), "");
  EXPECT_EQ(onset_key("kh"), "kh");
  // A non-ASCII char is taken whole and may push past 3 bytes.
  EXPECT_EQ(onset_key("kh\u00e9x"), "kh\u00e9");
  EXPECT_EQ(onset_key("k\u00e9\u00e9x"), "k\u00e9");
}

SpanCandidate candidate(std::int32_t score, std::size_t width, double similarity,
                        std::string canonical, std::string text) {
  SpanCandidate c;
  c.score = score;
  c.end = width;
  c.similarity = similarity;
  c.canonical_roman = std::move(canonical);
  c.text = std::move(text);
  return c;
}

TEST(CompareSpanCandidates, RulesInOrder) {
  // Each pair differs first at one rule; the first of the pair wins.
  const std::vector<std::pair<SpanCandidate, SpanCandidate>> pairs = {
      {candidate(2, 1, 0.0, "z", "z"), candidate(1, 9, 1.0, "a", "a")},
      {candidate(1, 3, 0.0, "z", "z"), candidate(1, 2, 1.0, "a", "a")},
      {candidate(1, 2, 0.9, "z", "z"), candidate(1, 2, 0.8, "a", "a")},
      {candidate(1, 2, 0.0, "z", "z"), candidate(1, 2, -0.0, "a", "a")},  // +0 above -0
      {candidate(1, 2, 0.5, "a", "z"), candidate(1, 2, 0.5, "b", "a")},
      {candidate(1, 2, 0.5, "a", "a"), candidate(1, 2, 0.5, "a", "\xe1\x9e\x80")},
  };
  for (const auto& [a, b] : pairs) {
    EXPECT_TRUE(std::is_lt(compare_span_candidates(a, b))) << a.canonical_roman << a.text;
    EXPECT_TRUE(std::is_gt(compare_span_candidates(b, a)));
  }
  const auto nan = candidate(1, 2, std::nan(""), "a", "a");
  EXPECT_TRUE(std::is_lt(compare_span_candidates(nan, candidate(1, 2, 1.0, "a", "a"))));
  EXPECT_TRUE(std::is_eq(compare_span_candidates(nan, nan)));
}

// An item of spans with these texts and canonical romans.
BeamItem item(std::int32_t span_score, const std::vector<std::string>& texts,
              const std::vector<std::string>& keys, std::size_t end) {
  BeamItem it;
  it.span_score = span_score;
  for (std::size_t k = 0; k < texts.size() && k < keys.size(); ++k) {
    SpanCandidate span;
    span.text = texts[k];
    span.canonical_roman = keys[k];
    it.spans.push_back(std::move(span));
  }
  it.end = end;
  return it;
}

TEST(WeightedScore, WrapsInThirtyTwoBits) {
  DecoderConfig config;
  config.span_weight = 3;
  config.segmentation_weight = -2;
  config.language_model_weight = 0;
  config.tag_weight = 5;
  config.history_weight = 7;
  BeamItem it;
  it.span_score = 100;
  it.segmentation_score = 10;
  it.language_model_score = 999;
  it.tag_score = -1;
  it.history_score = 2;
  EXPECT_EQ(weighted_score(it, config), 300 - 20 - 5 + 14);

  config = DecoderConfig{};
  config.span_weight = 2;
  it = BeamItem{};
  it.span_score = INT32_MAX;
  it.segmentation_score = 1;
  // 2 x INT32_MAX wraps to -2, plus 1.
  EXPECT_EQ(weighted_score(it, config), -1);
  it.segmentation_score = INT32_MAX;
  config.span_weight = 1;
  EXPECT_EQ(weighted_score(it, config), -2);
}

TEST(CompareBeamItems, RulesInOrder) {
  const DecoderConfig config;
  const std::vector<std::pair<BeamItem, BeamItem>> pairs = {
      {item(5, {"b", "b"}, {"b", "b"}, 1), item(4, {"a"}, {"a"}, 9)},
      {item(5, {"bb"}, {"b"}, 1), item(5, {"a", "a"}, {"a", "a"}, 9)},  // fewer spans
      {item(5, {"b"}, {"b"}, 4), item(5, {"aaaa"}, {"a"}, 3)},          // further end
      {item(5, {"bb"}, {"b"}, 4), item(5, {"a"}, {"a"}, 4)},            // more output chars
      {item(5, {"ab", "c"}, {"z", "z"}, 4), item(5, {"a", "bd"}, {"a", "a"}, 4)},  // text
      {item(5, {"x", "y"}, {"a", "bd"}, 4), item(5, {"x", "y"}, {"ab", "c"}, 4)},  // key by key
  };
  for (const auto& [a, b] : pairs) {
    EXPECT_TRUE(std::is_lt(compare_beam_items(a, b, config))) << a.text() << " vs " << b.text();
    EXPECT_TRUE(std::is_gt(compare_beam_items(b, a, config)));
  }
  // Output chars count scalars, not bytes.
  EXPECT_TRUE(std::is_lt(
      compare_beam_items(item(5, {"ab"}, {"a"}, 4), item(5, {"\xe1\x9e\x80"}, {"a"}, 4), config)));
  const auto same = item(5, {"a"}, {"a"}, 1);
  EXPECT_TRUE(std::is_eq(compare_beam_items(same, same, config)));
}

}  // namespace
}  // namespace vanterol_core::decoder::weighted_span
