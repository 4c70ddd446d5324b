// Span scoring, retrieval routes, reranking, and the fast retrieval checked
// against a literal one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vanterol/core/decoder/weighted_span/weighted_span.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/utf8.h"
#include "weighted_span_fixture.h"

namespace vanterol_core::decoder::weighted_span {
namespace {

using roman_lookup::RankedLexiconEntry;
using roman_lookup::normalization::char_ngrams;
using roman_lookup::normalization::roman_search_variants;
using testing::fixture_rows;
using testing::fixture_stats;
using testing::make_models;

RankedLexiconEntry ranked(std::string key, std::uint32_t frequency,
                          std::vector<std::string> aliases = {}) {
  RankedLexiconEntry e;
  e.target = "T" + key;
  e.canonical_roman = key;
  e.normalized_key = key;
  e.alias_keys = std::move(aliases);
  e.frequency = frequency;
  e.frequency_lang = "km";
  return e;
}

std::optional<SpanCandidate> score(const RankedLexiconEntry& e, std::size_t width,
                                   std::string_view span, std::vector<std::string> variants,
                                   bool exact = false, bool alias = false) {
  return score_span_candidate(0, width, span, RankedEntryView(RankedEntryView::Owned{&e}), variants,
                              exact, alias);
}

TEST(ScoreSpanCandidate, WorkedExamples) {
  const auto sok = ranked("sok", 100);
  const auto exact = score(sok, 3, "sok", roman_search_variants("sok"), true);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->score, 554 + 2200 + 3200 + 660 + 500 + 4600);
  EXPECT_EQ(exact->score, 11714);
  EXPECT_EQ(exact->confidence_bps, 10000);
  EXPECT_EQ(exact->similarity, 1.0);
  EXPECT_EQ(exact->text, "Tsok");
  EXPECT_EQ(exact->canonical_roman, "sok");
  EXPECT_TRUE(exact->lexicon_verified);
  EXPECT_FALSE(exact->from_model);

  const auto srolan = ranked("srolan", 10);
  const auto weak = score(srolan, 7, "srolanh", {"srolanh"});
  ASSERT_TRUE(weak);
  EXPECT_NEAR(weak->similarity, 1.0 - 0.88 / 7.0, 1e-12);
  EXPECT_EQ(weak->score, 288 + 2000 + 1540 + 500 + 4022 + 900);
  EXPECT_EQ(weak->score, 9250);
  EXPECT_EQ(weak->confidence_bps, 9250);
}

TEST(ScoreSpanCandidate, RejectionNeedsNoFlag) {
  struct Case {
    const char* key;
    const char* variant;
    std::uint32_t frequency;
    bool exact;
    bool alias;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"ab", "ba", 50, false, false, false},  // s = 0.21
      {"ab", "ba", 50, true, false, true},   {"ab", "ba", 50, false, true, true},
      {"tt", "t", 1, false, false, false},  // s = 0.56 needs f >= 2
      {"tt", "t", 2, false, false, true},    {"tt", "t", 1, false, true, true},
      {"ko", "ka", 1, false, false, true},  // 0.84 passes even at f = 1
      {"xyz", "", 50, true, false, true},   // no comparison at all: s = 0, kept by the flag
  };
  for (const auto& c : cases) {
    const auto e = ranked(c.key, c.frequency);
    const auto got = score(e, 2, c.variant, {c.variant}, c.exact, c.alias);
    EXPECT_EQ(got.has_value(), c.kept) << c.key << "/" << c.variant << " f=" << c.frequency;
  }
  // An empty variant list compares nothing.
  const auto e = ranked("ab", 50);
  EXPECT_FALSE(score(e, 2, "ab", {}));
}

// The scorer stops comparing a pair early once it cannot matter; its best
// similarities, its rejections and its score must still be those of every
// pair compared in full.
TEST(ScoreSpanCandidate, BestSimilarityIsThatOfEveryPairInFull) {
  std::mt19937 rng(5);
  const std::string letters = "aeiouybdghkmnprstx";
  auto word = [&](std::size_t most) {
    std::string w;
    const std::size_t len = 1 + rng() % most;
    for (std::size_t k = 0; k < len; ++k) w += letters[rng() % letters.size()];
    return w;
  };
  for (int round = 0; round < 3000; ++round) {
    // Keys often share their first chars (even whole), as spellings of one
    // word do: the scoring reuses the edit rows of such a prefix.
    const std::string key = word(9);
    std::vector<std::string> aliases;
    for (std::size_t k = rng() % 5; k > 0; --k) {
      const std::string& from =
          aliases.empty() || rng() % 2 ? key : aliases[rng() % aliases.size()];
      aliases.push_back(rng() % 3 == 0 ? word(9)
                                       : from.substr(0, rng() % (from.size() + 1)) +
                                             (rng() % 4 == 0 ? "" : word(5)));
    }
    if (rng() % 4 == 0) aliases.push_back("sk:" + word(4));  // never compared
    const auto e = ranked(key, 1 + rng() % 3, aliases);
    const std::string span = word(7);
    std::vector<std::string> variants = roman_search_variants(span);
    // More variants than a span usually has.
    if (rng() % 4 == 0) {
      while (variants.size() < 10) variants.push_back(word(7));
    }
    const bool flagged = rng() % 5 == 0;

    double best = 0.0;
    double best_gram = 0.0;
    std::vector<std::string> keys = {e.normalized_key};
    for (const auto& a : aliases) {
      if (!a.starts_with("sk:")) keys.push_back(a);
    }
    for (const auto& v : variants) {
      for (const auto& k : keys) {
        best = std::max(best, edit_similarity(k, v));
        best_gram = std::max(best_gram, gram_similarity(v, k));
      }
    }
    const bool kept = flagged || !(best < 0.46 || (e.frequency <= 1 && best < 0.65));
    const auto got = score(e, span.size(), span, variants, false, flagged);
    ASSERT_EQ(got.has_value(), kept) << e.normalized_key << " / " << span;
    if (got) {
      ASSERT_EQ(got->similarity, best) << e.normalized_key << " / " << span;
      // The score's similarity terms are those of the best pairs in full.
      const std::string span_onset = onset_key(span);
      const std::string entry_onset = onset_key(e.normalized_key);
      std::int32_t onset = 0;
      if (!span_onset.empty() && !entry_onset.empty()) {
        if (span_onset == entry_onset) {
          onset = 500;
        } else if (span_onset.starts_with(entry_onset) || entry_onset.starts_with(span_onset)) {
          onset = 220;
        }
      }
      const std::size_t w = span.size();
      const std::int32_t expected =
          round_score_term(120.0 * std::log(e.frequency + 1.0)) + (flagged ? 2300 : 0) +
          static_cast<std::int32_t>(220 * w) + onset + round_score_term(2200.0 * best_gram) +
          round_score_term(4600.0 * best) + (w >= 5 && (flagged || best >= 0.72) ? 900 : 0);
      ASSERT_EQ(got->score, expected) << e.normalized_key << " / " << span;
    }
  }
}

TEST(ScoreSpanCandidate, OnsetTermComesFromTheSpanText) {
  // Same variants and entry; only the span text (and so its onset) changes.
  const auto khmer = ranked("khmer", 100);
  auto with_span = [&](std::string_view span) {
    return score(khmer, 5, span, {"khmer"}, true)->score;
  };
  const std::int32_t equal = with_span("khmer");
  EXPECT_EQ(equal - with_span("kh"), 500 - 220);  // "kh" prefix of "khm"
  EXPECT_EQ(equal - with_span("khnhom"), 500);    // "khn" vs "khm"
  EXPECT_EQ(equal - with_span("amer"), 500);      // begins with a vowel
}

TEST(ScoreSpanCandidate, LongSpanTermAndWidth) {
  const auto ko = ranked("ko", 20);
  // s = 0.84: width 5 gets 900 on top of the extra 220.
  EXPECT_EQ(score(ko, 5, "ka", {"ka"})->score - score(ko, 4, "ka", {"ka"})->score, 220 + 900);
  // s = 0.56: no long-span term without a flag, with one it is there.
  const auto tt = ranked("tt", 5);
  EXPECT_EQ(score(tt, 5, "t", {"t"})->score - score(tt, 4, "t", {"t"})->score, 220);
  EXPECT_EQ(
      score(tt, 5, "t", {"t"}, false, true)->score - score(tt, 4, "t", {"t"}, false, true)->score,
      220 + 900);
  // Alias and exact terms.
  EXPECT_EQ(score(tt, 4, "t", {"t"}, false, true)->score - score(tt, 4, "t", {"t"})->score, 2300);
  EXPECT_EQ(score(tt, 4, "t", {"t"}, true, false)->score - score(tt, 4, "t", {"t"})->score, 3200);
}

TEST(ScoreSpanCandidate, SkeletonKeysAreNotCompared) {
  const auto e = ranked("abc", 50, {"sk:bc", "xbc"});
  const auto got = score(e, 3, "sk:bc", {"sk:bc"}, true);
  ASSERT_TRUE(got);
  EXPECT_LT(got->similarity, 1.0);
  EXPECT_DOUBLE_EQ(got->similarity,
                   std::max(edit_similarity("abc", "sk:bc"), edit_similarity("xbc", "sk:bc")));
}

// ---------------------------------------------------------------------------

// Retrieval spelled out with ordered maps and the hit comparator, before the
// cut: every hit in order, and whether the list is cut to the configured
// count (a gram search) or to at least one.
struct LiteralRanking {
  std::vector<RetrievalHit> hits;
  bool gram_search = false;

  std::vector<RetrievalHit> cut(const DecoderConfig& config) const {
    const std::size_t n = gram_search ? config.candidates_per_span
                                      : std::max<std::size_t>(config.candidates_per_span, 1);
    return {hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(std::min(n, hits.size()))};
  }
};

LiteralRanking literal_ranking(const LegacyData& data, bool enforce_time_budget,
                               const std::vector<std::string>& variants, std::string_view key) {
  auto sorted = [&](const std::map<std::size_t, RetrievalSignals>& set, bool gram_search) {
    LiteralRanking ranking{{}, gram_search};
    for (const auto& [id, s] : set) ranking.hits.push_back({id, s});
    std::stable_sort(ranking.hits.begin(), ranking.hits.end(), [&](const auto& a, const auto& b) {
      return compare_retrieval_hits(a, b, data) < 0;
    });
    return ranking;
  };
  if (const auto ids = data.ranked_exact_entry_ids(key); !ids.empty()) {
    std::map<std::size_t, RetrievalSignals> set;
    for (auto id : ids) set[id].key_exact = set[id].exact = true;
    return sorted(set, false);
  }
  if (enforce_time_budget) {
    std::map<std::size_t, RetrievalSignals> exact_set, alias_set;
    for (const auto& v : variants) {
      for (auto id : data.ranked_exact_entry_ids(v)) {
        exact_set[id].exact = true;
        if (v == key) exact_set[id].key_exact = true;
      }
      for (auto id : data.ranked_alias_entry_ids(v)) alias_set[id].alias = true;
    }
    if (!exact_set.empty()) return sorted(exact_set, false);
    if (!alias_set.empty() && vanterol_support::scalar_count(key) > 3) {
      return sorted(alias_set, false);
    }
  }
  std::map<std::size_t, RetrievalSignals> set;
  for (const auto& v : variants) {
    for (auto id : data.ranked_exact_entry_ids(v)) {
      if (v == key) set[id].key_exact = true;
      set[id].exact = true;
    }
    for (auto id : data.ranked_alias_entry_ids(v)) set[id].alias = true;
    for (const auto& gram : char_ngrams(v)) {
      if (const auto& image = data.dictionary_image) {
        auto found = image->lookup_key(image->section(8), image->section(9), gram);
        if (!found || !*found) continue;
        auto postings = **found;
        while (auto id = postings.next()) ++set[*id].gram_hits;
      } else {
        const auto it = data.ranked_lexicon.gram_keys.find(gram);
        if (it == data.ranked_lexicon.gram_keys.end()) continue;
        for (auto id : it->second) ++set[id].gram_hits;
      }
    }
  }
  return sorted(set, true);
}


// The fixture plus many near-duplicate entries, so that hits tie on flags,
// gram counts and frequency and the later rules decide.
std::vector<roman_lookup::Entry> crowded_rows(int count = 400, unsigned seed = 7) {
  auto rows = fixture_rows();
  std::mt19937 rng(seed);
  const std::vector<std::string> onsets = {"k", "kh", "s", "sr", "b", "p", "ch", "t", "m", "n"};
  const std::vector<std::string> vowels = {"a", "o", "e", "ou", "ea", "i", "ay"};
  const std::vector<std::string> codas = {"", "k", "n", "ng", "m", "r", "h"};
  const std::vector<std::string> targets = {"ក", "ខ", "គ", "ស", "បង", "ការ"};
  for (int i = 0; i < count; ++i) {
    std::string roman;
    const int syllables = 1 + static_cast<int>(rng() % 3);
    for (int s = 0; s < syllables; ++s) {
      roman += onsets[rng() % onsets.size()] + vowels[rng() % vowels.size()] +
               codas[rng() % codas.size()];
    }
    rows.push_back({roman, targets[rng() % targets.size()] + std::to_string(rng() % 40),
                    static_cast<std::uint32_t>(1 + rng() % 3), rng() % 5 ? "km" : "en"});
  }
  return rows;
}

TEST(RetrieveCandidates, MatchesTheLiteralRetrievalOnRandomSpans) {
  const auto models = make_models(crowded_rows(), fixture_stats());
  ASSERT_TRUE(models);
  std::vector<std::string> spans;
  std::mt19937 rng(11);
  const std::string letters = "abcdeghiklmnoprstuy";
  for (int i = 0; i < 1500; ++i) {
    std::string s;
    const int len = 1 + static_cast<int>(rng() % 7);
    for (int k = 0; k < len; ++k) s += letters[rng() % letters.size()];
    spans.push_back(s);
  }
  for (const auto& row : crowded_rows()) {
    if (spans.size() >= 3000) break;
    const std::size_t a = rng() % row.roman.size();
    spans.push_back(row.roman.substr(a, 1 + rng() % 6));
  }

  // A cut of 1 leaves the least room for ties in the block-wise pick; a cut
  // past a short list takes the posting-by-posting pass. The literal ranking
  // before the cut is the same for every cut, so it is spelled out once.
  const std::map<bool, std::vector<std::size_t>> cuts_by_enforce = {{false, {24, 1, 100}},
                                                                    {true, {8, 0}}};
  for (const auto& [enforce, cuts] : cuts_by_enforce) {
    for (const auto& data :
         {models->owned, models->image, models->sided, models->lean, models->lean_sided}) {
      // An image without gram postings answers as the image that has them.
      const LegacyData& reference =
          data == models->lean || data == models->lean_sided ? *models->image : *data;
      std::vector<std::unique_ptr<const WeightedSpanDecoder>> decoders;
      for (const std::size_t per_span : cuts) {
        DecoderConfig config;
        config.enforce_time_budget = enforce;
        config.candidates_per_span = per_span;
        decoders.push_back(std::make_unique<const WeightedSpanDecoder>(data, config));
      }
      for (const auto& span : spans) {
        const auto variants = roman_search_variants(span);
        const auto literal = literal_ranking(reference, enforce, variants, variants.front());
        for (const auto& decoder : decoders) {
          ASSERT_EQ(decoder->retrieve_candidates(variants, variants.front()),
                    literal.cut(decoder->config()))
              << span << " enforce=" << enforce
              << " per_span=" << decoder->config().candidates_per_span
              << " image=" << data->is_image_mode() << " side=" << (data == models->sided)
              << " lean=" << (&reference != data.get());
        }
      }
    }
  }
}

// Typing reads the spans that end at each new letter, each one letter
// longer than a span of the key before, and their count tables are made from
// the tables kept from that key. Letters typed one by one, a letter taken
// out in the middle, letters taken off the end, and a lexicon built afresh
// in between (whose decoder must never take another's tables): every span
// ending at the cursor retrieves what the literal retrieval does.
TEST(RetrieveCandidates, SpansTypedLetterByLetterMatchTheLiteralRetrieval) {
  const auto rows = crowded_rows();
  std::vector<std::string> texts;
  for (std::size_t i = 0; i + 3 < rows.size() && texts.size() < 40; i += 7) {
    texts.push_back(rows[i].roman + rows[i + 1].roman + rows[i + 2].roman);
  }
  for (int lexicon = 0; lexicon < 2; ++lexicon) {
    const auto models = make_models(rows, fixture_stats());
    ASSERT_TRUE(models);
    DecoderConfig config;
    config.candidates_per_span = 8;
    const WeightedSpanDecoder decoder(models->sided, config);
    auto check_spans_ending_at_end = [&](const std::string& typed) {
      for (std::size_t len = 1; len <= std::min<std::size_t>(7, typed.size()); ++len) {
        const std::string span = typed.substr(typed.size() - len);
        const auto variants = roman_search_variants(span);
        const auto literal = literal_ranking(*models->sided, false, variants, variants.front());
        ASSERT_EQ(decoder.retrieve_candidates(variants, variants.front()), literal.cut(config))
            << span << " typed " << typed << " lexicon " << lexicon;
      }
    };
    for (const std::string& text : texts) {
      std::string typed;
      for (char c : text) {
        typed += c;
        check_spans_ending_at_end(typed);
      }
      typed.erase(typed.size() / 2, 1);
      check_spans_ending_at_end(typed);
      while (typed.size() > text.size() / 2) {
        typed.pop_back();
        check_spans_ending_at_end(typed);
      }
    }
  }
}

// With thousands of entries some grams list hundreds of them without
// becoming columns, and such long runs are searched within the stretch of
// ranks that a kept guide gives. Spans typed letter by letter, then typed
// again (when their dense terms are met a second time), retrieve what the
// literal retrieval does.
TEST(RetrieveCandidates, LongRunsSearchedByStretchMatchTheLiteralRetrieval) {
  const auto rows = crowded_rows(6000, 3);
  const auto models = make_models(rows, fixture_stats());
  ASSERT_TRUE(models);
  DecoderConfig config;
  config.candidates_per_span = 8;
  const WeightedSpanDecoder decoder(models->sided, config);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i + 2 < rows.size() && texts.size() < 8; i += 97) {
    texts.push_back(rows[i].roman + rows[i + 1].roman);
  }
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      for (std::size_t end = 1; end <= text.size(); ++end) {
        for (std::size_t len = 1; len <= std::min<std::size_t>(6, end); ++len) {
          const std::string span = text.substr(end - len, len);
          const auto variants = roman_search_variants(span);
          const auto literal = literal_ranking(*models->sided, false, variants, variants.front());
          ASSERT_EQ(decoder.retrieve_candidates(variants, variants.front()), literal.cut(config))
              << span << " in " << text << " round " << round;
        }
      }
    }
  }
}

// Long spans count their grams hundreds of times over their variants. Where
// entries list a gram many times, a sum can pass 2^15, which the 16-bit
// count tables cannot hold; where each is listed a few times, the sums of
// as many occurrences stay below it, and the tables serve. Runs of one
// syllable over and over, and run-on phrases of the set, retrieve what the
// literal retrieval does.
TEST(RetrieveCandidates, SpansOfManyGramOccurrencesMatchTheLiteralRetrieval) {
  auto rows = crowded_rows();
  const auto repeated = [](std::string_view syllable, std::size_t times) {
    std::string text;
    for (std::size_t k = 0; k < times; ++k) text += syllable;
    return text;
  };
  // "ka" is in many entries, "lu" in these alone (its grams short runs),
  // each span of it after a word of its own: a set of dense terms met the
  // first time is counted whole, in a kept table when the sums fit it.
  for (const std::string_view syllable : {"ka", "lu"}) {
    for (const std::size_t times : {40, 80, 120}) {
      rows.push_back({repeated(syllable, times), "ក" + std::to_string(times), 2, "km"});
    }
  }
  std::vector<std::string> spans;
  for (const std::size_t syllables : {30, 60, 90, 130, 140, 160}) {
    spans.push_back(repeated("ka", syllables));
    spans.push_back(repeated("ka", syllables) + "ng");
    spans.push_back(rows[syllables].roman + repeated("lu", syllables));
  }
  for (std::size_t i = 0; i + 12 < rows.size() && spans.size() < 30; i += 13) {
    std::string span;
    for (std::size_t k = i; k < i + 12; ++k) span += rows[k].roman;
    spans.push_back(span);
  }
  const auto models = make_models(rows, fixture_stats());
  ASSERT_TRUE(models);
  for (const std::size_t per_span : {1, 8, 24}) {
    DecoderConfig config;
    config.candidates_per_span = per_span;
    const WeightedSpanDecoder decoder(models->sided, config);
    for (const std::string& span : spans) {
      const auto variants = roman_search_variants(span);
      const auto literal = literal_ranking(*models->sided, false, variants, variants.front());
      ASSERT_EQ(decoder.retrieve_candidates(variants, variants.front()), literal.cut(config))
          << span << " per_span=" << per_span;
    }
  }
}

TEST(RetrieveCandidates, Routes) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  for (const auto& data : {models->owned, models->image, models->sided}) {
    DecoderConfig config;
    config.enforce_time_budget = true;
    config.candidates_per_span = 0;
    const WeightedSpanDecoder decoder(data, config);
    auto retrieve = [&](std::string_view span) {
      const auto variants = roman_search_variants(span);
      return decoder.retrieve_candidates(variants, variants.front());
    };
    auto key_of = [&](const RetrievalHit& hit) {
      return std::string(data->ranked_entry(hit.entry_id).normalized_key());
    };

    // The span is an exact key: only its entries, no grams; a cut of 0 keeps one.
    auto hits = retrieve("sok");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(key_of(hits[0]), "sok");
    EXPECT_EQ(hits[0].signals, (RetrievalSignals{0, true, true, false}));

    // A variant is an exact key ("sokk" -> "sok"): exact, not key_exact.
    hits = retrieve("sokk");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(key_of(hits[0]), "sok");
    EXPECT_EQ(hits[0].signals, (RetrievalSignals{0, false, true, false}));

    // Only an alias key ("sk:sk") and 4 chars: the alias hits alone.
    hits = retrieve("sook");
    ASSERT_FALSE(hits.empty());
    for (const auto& h : hits) EXPECT_EQ(h.signals, (RetrievalSignals{0, false, false, true}));

    // Only an alias key and 3 chars: the full pass, grams included; a cut of 0 is empty.
    EXPECT_TRUE(retrieve("sak").empty());
  }
  // The same full pass with a cut.
  DecoderConfig config;
  config.enforce_time_budget = true;
  config.candidates_per_span = 3;
  const WeightedSpanDecoder decoder(models->image, config);
  const auto variants = roman_search_variants("sak");
  const auto hits = decoder.retrieve_candidates(variants, variants.front());
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_TRUE(hits[0].signals.alias);
  EXPECT_GT(hits[0].signals.gram_hits, 0u);
}

TEST(RerankSpanCandidates, FiltersMergesAndCuts) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  DecoderConfig config;
  config.reranked_per_span = 4;
  for (const auto& data : {models->owned, models->image}) {
    const WeightedSpanDecoder decoder(data, config);
    // "bong" and "borng" are both បង; the exact key wins and keeps its text once.
    auto got = decoder.rerank_span_candidates(2, 6, "bong");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "បង");
    EXPECT_EQ(got[0].canonical_roman, "bong");
    EXPECT_EQ(got[0].start, 2u);
    EXPECT_EQ(got[0].end, 6u);
    EXPECT_EQ(got[0].roman, "bong");

    // Without an exact key the weaker readings compete, best first, one per text.
    got = decoder.rerank_span_candidates(0, 5, "srolnh");
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), span_candidate_before));
    for (std::size_t i = 1; i < got.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) EXPECT_NE(got[i].text, got[j].text);
    }
    EXPECT_TRUE(decoder.rerank_span_candidates(0, 0, "").empty());
  }
  // Readings remembered for one decoder never answer for another.
  const WeightedSpanDecoder four(models->owned, config);
  const auto sok = four.rerank_span_candidates(0, 3, "sok");
  ASSERT_FALSE(sok.empty());
  config.reranked_per_span = 0;
  const WeightedSpanDecoder none(models->owned, config);
  EXPECT_TRUE(none.rerank_span_candidates(0, 3, "sok").empty());
  EXPECT_EQ(four.rerank_span_candidates(0, 3, "sok"), sok);
  // Positions come from the call; the width is part of the reading.
  const auto moved = four.rerank_span_candidates(5, 8, "sok");
  ASSERT_EQ(moved.size(), sok.size());
  EXPECT_EQ(moved[0].start, 5u);
  EXPECT_EQ(moved[0].end, 8u);
  EXPECT_EQ(moved[0].score, sok[0].score);
  EXPECT_EQ(four.rerank_span_candidates(0, 4, "sok")[0].score, sok[0].score + 220);
}

// Reranking leaves an entry as soon as its score cannot reach the readings
// already kept, so its readings must be those of every hit scored in full:
// one per text (the better kept), best first, cut. The crowded rows tie on
// frequency and keys, so that readings tie at the bar.
TEST(RerankSpanCandidates, MatchesEveryHitScoredInFull) {
  const auto rows = crowded_rows();
  const auto models = make_models(rows, fixture_stats());
  ASSERT_TRUE(models);
  std::mt19937 rng(5);
  std::vector<std::string> spans;
  for (const auto& row : rows) {
    const std::size_t a = rng() % row.roman.size();
    spans.push_back(row.roman.substr(a, 2 + rng() % 6));
  }
  auto literal = [&](const WeightedSpanDecoder& decoder, const std::string& span) {
    const auto variants = roman_search_variants(span);
    std::vector<SpanCandidate> kept;
    if (variants.empty()) return kept;
    const auto hits = decoder.retrieve_candidates(variants, variants.front());
    const bool key_exact = std::any_of(hits.begin(), hits.end(),
                                       [](const auto& h) { return h.signals.key_exact; });
    const bool exact =
        std::any_of(hits.begin(), hits.end(), [](const auto& h) { return h.signals.exact; });
    for (const RetrievalHit& hit : hits) {
      if ((key_exact && !hit.signals.key_exact) || (exact && !hit.signals.exact)) continue;
      auto c = score_span_candidate(0, span.size(), span,
                                    decoder.data().ranked_entry(hit.entry_id), variants,
                                    hit.signals.exact, hit.signals.alias);
      if (!c) continue;
      auto same = std::find_if(kept.begin(), kept.end(),
                               [&](const SpanCandidate& k) { return k.text == c->text; });
      if (same == kept.end()) {
        kept.push_back(std::move(*c));
      } else if (span_candidate_before(*c, *same)) {
        *same = std::move(*c);
      }
    }
    std::stable_sort(kept.begin(), kept.end(), span_candidate_before);
    if (kept.size() > decoder.config().reranked_per_span) {
      kept.resize(decoder.config().reranked_per_span);
    }
    return kept;
  };
  for (const std::size_t per_span : {1, 2, 3}) {
    DecoderConfig config;
    config.reranked_per_span = per_span;
    for (const auto& data : {models->owned, models->sided}) {
      const WeightedSpanDecoder decoder(data, config);
      for (const std::string& span : spans) {
        ASSERT_EQ(decoder.rerank_span_candidates(0, span.size(), span), literal(decoder, span))
            << span << " per_span=" << per_span;
      }
    }
  }
}

}  // namespace
}  // namespace vanterol_core::decoder::weighted_span
