// The engine over the embedded data answers the words people type.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vanterol/core/builtin_data.h"
#include "vanterol/core/builtin_shared_data.h"
#include "vanterol/core/decoder/live_config.h"
#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"
#include "vanterol/core/khmer_text/khmer_cluster.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {
namespace {

// The live settings with a budget that is enforced but cannot run out, so the
// answers do not depend on how busy the machine is.
decoder::DecoderConfig live_config(decoder::DecoderMode mode) {
  decoder::DecoderConfig c = decoder::live_decoder_config(std::nullopt, std::nullopt);
  c.mode = mode;
  c.time_budget_ms = 24ull * 60 * 60 * 1000;
  return c;
}

TEST(BuiltinTransliterator, CommonWordsComeFirst) {
  auto engine = Transliterator::from_default_data_with_config(live_config(decoder::DecoderMode::Shadow));
  ASSERT_TRUE(engine) << engine.error().display();
  const HistoryMap history;
  struct Case {
    const char* roman;
    const char* khmer;
  };
  const Case cases[] = {{"khnhom", "\u1781\u17D2\u1789\u17BB\u17C6"},
                        {"khmer", "\u1781\u17D2\u1798\u17C2\u179A"},
                        {"orkun", "\u17A2\u179A\u1782\u17BB\u178E"}};
  for (const auto& c : cases) {
    const auto list = engine->suggest(c.roman, history);
    ASSERT_FALSE(list.empty()) << c.roman;
    EXPECT_EQ(list.front(), c.khmer) << c.roman;
  }
  EXPECT_FALSE(engine->phrase_candidates("khnhomtov", history).empty());
}

// A malformed word once led the list for many inputs that start with "m".
TEST(BuiltinTransliterator, InputsStartingWithMOfferOnlyWellFormedWords) {
  auto engine = Transliterator::from_default_data_with_config(live_config(decoder::DecoderMode::Shadow));
  ASSERT_TRUE(engine) << engine.error().display();
  const HistoryMap history;
  std::vector<std::string> inputs = {"m"};
  for (char a = 'a'; a <= 'z'; ++a) {
    inputs.push_back(std::string("m") + a);
    for (char b = 'a'; b <= 'z'; ++b) inputs.push_back(std::string("m") + a + b);
  }
  std::size_t malformed = 0;
  for (const std::string& input : inputs) {
    for (const std::string& candidate : engine->suggest(input, history)) {
      if (!khmer_text::is_well_formed_khmer(candidate) && ++malformed <= 10) {
        ADD_FAILURE() << input << " -> " << candidate;
      }
    }
  }
  EXPECT_EQ(malformed, 0u);
}

// Three words typed unspaced with a short one among them ("ot|chong|te")
// get no phrase reading from the composer's cut; a common chat pair that is
// a word of its own makes the cut two pieces, which do. A pair may also be
// cut wrongly as two other words ("cha|smak").
TEST(BuiltinTransliterator, GluedChatPhrasesAreOffered) {
  auto engine = Transliterator::from_default_data_with_config(live_config(decoder::DecoderMode::Shadow));
  ASSERT_TRUE(engine) << engine.error().display();
  const HistoryMap history;
  const struct {
    const char* roman;
    const char* khmer;
  } cases[] = {
      {"otchongte", "\u17A2\u178F\u17CB\u1785\u1784\u17CB\u1791\u17C1"},  // អត់ចង់ទេ
      {"bongnovna", "\u1794\u1784\u1793\u17C5\u178E\u17B6"},              // បងនៅណា
      {"knhomnukbong",
       "\u1781\u17D2\u1789\u17BB\u17C6\u1793\u17B9\u1780\u1794\u1784"},  // ខ្ញុំនឹកបង
      {"chasmak", "\u1785\u17B6\u179F\u1798\u17C9\u17B6\u1780\u17CB"},  // ចាសម៉ាក់
  };
  for (const auto& c : cases) {
    const auto list = engine->suggest(c.roman, history);
    const auto top = list.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(list.size(), 5));
    EXPECT_NE(std::find(list.begin(), top, c.khmer), top) << c.roman;
  }
}

// Letters that only old Sanskrit spellings write: ឝ ឞ ឣ ឤ ឨ.
bool is_obsolete_letter(char32_t c) {
  return c == U'\u179D' || c == U'\u179E' || c == U'\u17A3' || c == U'\u17A4' || c == U'\u17A8';
}

// Consonants and independent vowels: what a word is spelt with.
bool is_khmer_letter(char32_t c) { return c >= U'\u1780' && c <= U'\u17B3'; }

struct Letters {
  std::size_t all = 0, obsolete = 0;
};

Letters letters_of(std::string_view text) {
  Letters out;
  for (char32_t c : vanterol_support::to_u32(vanterol_support::decode_lossy(text))) {
    if (!is_khmer_letter(c)) continue;
    ++out.all;
    if (is_obsolete_letter(c)) ++out.obsolete;
  }
  return out;
}

// "ឝឝ" once stood among the candidates of "s", and ទឝ before ទស.
TEST(BuiltinTransliterator, ObsoleteLettersNeverStandAboveEverydayWords) {
  auto engine = Transliterator::from_default_data_with_config(live_config(decoder::DecoderMode::Shadow));
  ASSERT_TRUE(engine) << engine.error().display();
  const HistoryMap history;
  std::size_t faults = 0;
  const auto report = [&](const std::string& input, const std::string& candidate) {
    if (++faults <= 10) ADD_FAILURE() << input << " -> " << candidate;
  };
  // A short input offers no word made only of them.
  std::vector<std::string> short_inputs;
  for (char a = 'a'; a <= 'z'; ++a) {
    short_inputs.push_back(std::string(1, a));
    for (char b = 'a'; b <= 'z'; ++b) short_inputs.push_back(std::string{a, b});
  }
  for (const std::string& input : short_inputs) {
    for (const std::string& candidate : engine->suggest(input, history)) {
      const Letters l = letters_of(candidate);
      if (l.all > 0 && l.obsolete == l.all) report(input, candidate);
    }
  }
  // A spelling that both kinds of word have lists the words without them
  // first.
  auto rows = parse_compiled_lexicon(builtin::compiled_lexicon());
  ASSERT_TRUE(rows) << rows.error().display();
  std::unordered_map<std::string, std::vector<std::string>> everyday_words_of;
  for (const Entry& row : *rows) {
    if (letters_of(row.target).obsolete == 0) everyday_words_of[row.roman].push_back(row.target);
  }
  std::size_t checked = 0;
  for (const Entry& row : *rows) {
    if (letters_of(row.target).obsolete == 0) continue;
    ++checked;
    const auto everyday = everyday_words_of.find(row.roman);
    if (everyday == everyday_words_of.end()) continue;
    const std::vector<std::string> list = engine->suggest(row.roman, history);
    const auto obsolete = std::find(list.begin(), list.end(), row.target);
    for (const std::string& word : everyday->second) {
      if (std::find(list.begin(), obsolete, word) == obsolete) report(row.roman, word + " after " + row.target);
    }
  }
  EXPECT_GT(checked, 100u);
  EXPECT_EQ(faults, 0u);
}

TEST(BuiltinTransliterator, EnginesShareOneModel) {
  auto shared = Transliterator::from_default_shared_data();
  ASSERT_TRUE(shared);
  const auto a = Transliterator::from_shared_data_with_config(*shared, {});
  const auto b = Transliterator::from_shared_data_with_config(*shared, {});
  EXPECT_EQ(a.data().get(), b.data().get());
  EXPECT_EQ(a.manager().composer.get(), b.manager().composer.get());
}

// Engines over the embedded data are assembled from the process's one model
// and trie, each with its own configuration and decoders.
TEST(BuiltinTransliterator, DefaultDataEnginesShareTheProcessPartsAndKeepTheirConfiguration) {
  const auto shadow = Transliterator::from_default_data_with_config(
      live_config(decoder::DecoderMode::Shadow));
  const auto legacy = Transliterator::from_default_data_with_config(
      live_config(decoder::DecoderMode::Legacy));
  const auto shared = builtin::shared_data();
  ASSERT_TRUE(shadow && legacy && shared);
  for (const Transliterator* engine : {&*shadow, &*legacy}) {
    EXPECT_EQ(engine->data().get(), shared->data.get());
    EXPECT_EQ(engine->manager().composer.get(), shared->composer.get());
  }
  EXPECT_EQ(shadow->manager().config, live_config(decoder::DecoderMode::Shadow));
  EXPECT_EQ(legacy->manager().config, live_config(decoder::DecoderMode::Legacy));
  EXPECT_NE(shadow->manager().weighted, nullptr);
  EXPECT_EQ(legacy->manager().weighted, nullptr);
  // The fuzzy search reads the index the data build wrote for these rows'
  // keys, in place, rather than building one in memory.
  EXPECT_TRUE(shared->data->search_index.view());
}

// Whether every page of `bytes` is mapped into this process now, from
// /proc/self/pagemap (read whole entries at a time, as it requires);
// nothing when that cannot be read.
std::optional<bool> all_pages_mapped(vanterol_support::Bytes bytes) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (bytes.empty() || page_size <= 0) return std::nullopt;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(bytes.data()) / page;
  const std::uintptr_t last =
      (reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size() - 1) / page;
  const int fd = ::open("/proc/self/pagemap", O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint64_t> entries(last - first + 1);
  const std::size_t want = entries.size() * sizeof(std::uint64_t);
  const ssize_t got = ::pread(fd, entries.data(), want, static_cast<off_t>(first * 8));
  ::close(fd);
  if (got != static_cast<ssize_t>(want)) return std::nullopt;
  return std::all_of(entries.begin(), entries.end(), [](std::uint64_t e) { return (e >> 63) & 1; });
}

// The warm-up maps what the first keys read at places no one can foresee
// (each fuzzy match's record and texts, each retrieval hit's rank, each
// lookup's key slots), so that those keys do not stop on page faults there.
TEST(BuiltinTransliterator, WarmUpMapsWhatTheFirstKeysReadAtRandom) {
  ASSERT_TRUE(builtin::shared_data());
  const auto image = default_dictionary_image();
  ASSERT_TRUE(image && image->side_index() && image->side_index()->fuzzy());
  const SideIndexView& side = *image->side_index();
  std::vector<std::pair<std::string, vanterol_support::Bytes>> parts = {
      {"fuzzy document records", side.fuzzy()->document_records()},
      {"fuzzy texts", side.fuzzy()->texts()},
      {"rank tables", side.rank_tables()},
  };
  for (std::uint32_t n = 1; n <= kDictionarySectionCount; ++n) {
    if (const SideKeyTable* table = side.key_table(n)) {
      parts.emplace_back("key slots of section " + std::to_string(n),
                         vanterol_support::Bytes{table->slots, std::size_t{4} * table->count});
    }
  }
  ASSERT_GT(parts.size(), 3u);
  for (const auto& [name, bytes] : parts) {
    const std::optional<bool> mapped = all_pages_mapped(bytes);
    if (!mapped) GTEST_SKIP() << "this process's page map cannot be read";
    EXPECT_TRUE(*mapped) << name;
  }
}

// The process's shared parts are one build, and an engine over them answers
// every operation exactly as an engine built on its own does.
TEST(BuiltinTransliterator, SharedDataEngineAnswersAsAnEngineBuiltAlone) {
  const auto first = builtin::shared_data();
  const auto again = builtin::shared_data();
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(again);
  EXPECT_EQ(first->data.get(), again->data.get());
  EXPECT_EQ(first->composer.get(), again->composer.get());

  const HistoryMap history = {{"\u1781\u17D2\u1798\u17C2\u179A", 3}};
  {
    // Hybrid runs both decoders and merges them.
    const decoder::DecoderConfig config = live_config(decoder::DecoderMode::Hybrid);
    // Built the long way, with every blob parsed, the corpus statistics too.
    auto entries = parse_compiled_lexicon(builtin::compiled_lexicon());
    auto corpus = parse_compiled_khpos_stats(builtin::corpus_stats());
    auto next = parse_compiled_next_word_stats(builtin::next_word_stats());
    auto image = default_dictionary_image();
    ASSERT_TRUE(entries && corpus && next && image);
    const auto alone = std::make_unique<const Transliterator>(
        Transliterator::from_entries_with_config_and_dictionary_image(
            std::move(*entries), std::move(*corpus), std::move(*next), *image, config));
    const auto shared = Transliterator::from_shared_data_with_config(*first, config);
    for (const char* input : {"khnhom", "kh", "sok sabay", "khnhomtov", "orkunch", "bbb"}) {
      SCOPED_TRACE(input);
      EXPECT_EQ(shared.suggest(input, history), alone->suggest(input, history));
      const auto a = shared.phrase_candidates(input, history);
      const auto b = alone->phrase_candidates(input, history);
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].text, b[i].text);
        ASSERT_EQ(a[i].segments.size(), b[i].segments.size());
        for (std::size_t k = 0; k < a[i].segments.size(); ++k) {
          EXPECT_EQ(a[i].segments[k].input, b[i].segments[k].input);
          EXPECT_EQ(a[i].segments[k].output, b[i].segments[k].output);
        }
      }
      EXPECT_EQ(shared.exact_match_targets(input), alone->exact_match_targets(input));
    }
  }
}

// Pieces the user split with a space or a comma are read on their own: no
// span of the weighted reading runs across the separator. A comma is a mark
// the reading keeps in its place.
TEST(BuiltinTransliterator, SeparatedPiecesAreReadOnTheirOwn) {
  decoder::DecoderConfig config = live_config(decoder::DecoderMode::Hybrid);
  config.time_budget_ms = 1000000;  // enforced, as live, but never reached
  auto engine = Transliterator::from_default_data_with_config(config);
  ASSERT_TRUE(engine) << engine.error().display();
  const struct {
    const char* input;
    const char* top;
    std::vector<std::string> pieces;
  } cases[] = {
      {"sok sabay", "\u179F\u17BB\u1781\u179F\u1794\u17D2\u1794\u17B6\u1799", {"sok", "sabay"}},
      {"khnhom tov", "\u1781\u17D2\u1789\u17BB\u17C6\u1791\u17C5", {"khnhom", "tov"}},
      {"khnhom,tov", "\u1781\u17D2\u1789\u17BB\u17C6,\u1791\u17C5", {"khnhom", ",", "tov"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto observation = engine->shadow_observation(c.input, {});
    ASSERT_FALSE(observation.weighted_failure) << *observation.weighted_failure;
    EXPECT_EQ(observation.weighted_top, c.top);
    std::vector<std::string> inputs;
    for (const auto& s : observation.weighted_segments) inputs.push_back(s.input);
    EXPECT_EQ(inputs, c.pieces);
  }
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
