/*
 * Brings the words, counts, corpus lines, place names and pronunciations to one normal Khmer
 * spelling, and drops or reassigns what stays malformed. The word list goes first, since the set
 * of words it keeps decides where the counts of malformed words may go. New tables are built
 * beside the old ones and moved in once filled, while a report tallies changes for a one-line
 * summary. A separate check walks a finished dictionary image and stops at the first entry whose
 * target is unreadable or malformed.
 */
#include "vanterol/lexicon/clean_words.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vanterol/core/khmer_text/khnormal.h"
#include "vanterol/support/utf8.h"

namespace vanterol_lexicon {
namespace {

namespace ku = vanterol_core::khmer_text;

constexpr char32_t kAhsda = 0x17CF;
constexpr char32_t kToandakhiat = 0x17CD;

// Covers the dependent vowels and signs, with the coeng U+17D2 among them, but no letters, so a
// doubled consonant is never collapsed.
bool is_mark(char32_t c) { return (c >= 0x17B6 && c <= 0x17D3) || c == 0x17DD; }

// Adds in 64 bits and caps the result, so merged counts stay at 4294967295 instead of wrapping
// round to a small number.
void add_count(std::uint32_t& into, std::uint32_t n) {
  const std::uint64_t sum = std::uint64_t{into} + n;
  into = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

// The well-formed word of `kept` that a malformed `word` most likely meant.
std::optional<std::string> find_twin(std::string_view word,
                                     const std::unordered_set<std::string>& kept) {
  std::u32string chars = vanterol_support::to_u32(vanterol_support::decode_lossy(word));
  std::u32string once;
  for (char32_t c : chars) {
    // Compares with the last character kept, so a mark typed three times in a row also shrinks to
    // one.
    if (!(is_mark(c) && !once.empty() && once.back() == c)) once.push_back(c);
  }
  std::u32string toandakhiat = once;
  std::replace(toandakhiat.begin(), toandakhiat.end(), kAhsda, kToandakhiat);
  // The candidate that only lost repeats is tried first and wins over the one with ahsda replaced.
  for (const std::u32string* candidate : {&once, &toandakhiat}) {
    std::string text = vanterol_support::to_utf8(*candidate);
    if (text != word && kept.count(text) && ku::is_well_formed_khmer(text)) return text;
  }
  return std::nullopt;
}

}  // namespace

std::size_t CleanReport::dropped_total() const {
  std::size_t n = 0;
  for (const auto& [kind, count] : dropped) n += count;
  return n;
}

CleanReport clean_sources(Sources& sources) {
  CleanReport report;
  std::vector<std::string> words;
  words.reserve(sources.words.size());
  std::unordered_set<std::string> kept;
  for (const std::string& word : sources.words) {
    std::string normal = ku::khnormal(word, "");
    // Tested after normalising, so a word that normalising mends is kept; each dropped word adds
    // to the kind of the one fault returned.
    if (auto fault = ku::find_khmer_cluster_fault(normal)) {
      ++report.dropped[fault->kind];
      continue;
    }
    // Comes before the duplicate test, so one word can count as both repaired and merged.
    if (normal != word) ++report.repaired;
    if (kept.insert(normal).second) {
      words.push_back(std::move(normal));
    } else {
      ++report.merged;
    }
  }

  StringCountMap counts;
  counts.reserve(sources.counts.size());
  for (const auto& [word, count] : sources.counts) {
    std::string normal = ku::khnormal(word, "");
    // Well-formed words keep their count even when the word list lacks them, and spellings that
    // normalise alike are summed: 5 and 7 give 12. A malformed one with no twin loses its count.
    if (ku::is_well_formed_khmer(normal)) {
      add_count(counts[normal], count);
    } else if (std::optional<std::string> twin = find_twin(normal, kept)) {
      add_count(counts[*twin], count);
      ++report.twin_counts;
    }
  }

  for (std::string& line : sources.corpus_lines) line = ku::khnormal(line, "");
  std::vector<Place> places;
  places.reserve(sources.places.size());
  for (Place& place : sources.places) {
    place.khmer = ku::khnormal(place.khmer, "");
    if (ku::is_well_formed_khmer(place.khmer)) {
      places.push_back(std::move(place));
    } else {
      ++report.places_dropped;
    }
  }
  sources.places = std::move(places);

  // The words are looked up in their normal form, so the spoken forms are
  // keyed the same way (a listed ម្ដាយ is found as ម្តាយ). Where two listed
  // forms normalise alike, the one already normal wins, else the smaller
  // transcription, so that hashing order never decides.
  Pronunciations heard;
  heard.reserve(sources.pronunciations.size());
  for (const auto& [word, phones] : sources.pronunciations) {
    std::string normal = ku::khnormal(word, "");
    if (!ku::is_well_formed_khmer(normal)) continue;
    const bool exact = word == normal;
    // Asks the untouched source table, so the answer is the same whichever spelling is visited
    // first; both flags must be set before normal is moved from below.
    const bool exact_listed = exact || sources.pronunciations.count(normal) > 0;
    auto [it, fresh] = heard.emplace(std::move(normal), phones);
    if (!fresh && (exact || (!exact_listed && phones < it->second))) it->second = phones;
  }
  sources.pronunciations = std::move(heard);
  sources.words = std::move(words);
  sources.counts = std::move(counts);
  return report;
}

std::string describe(const CleanReport& report) {
  std::vector<std::pair<std::size_t, std::string_view>> causes;
  for (const auto& [kind, count] : report.dropped) {
    causes.emplace_back(count, ku::khmer_fault_name(kind));
  }
  // Largest cause first, ties by name, so the text does not depend on the map's order.
  std::sort(causes.begin(), causes.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first
                                                                         : a.second < b.second; });
  std::string out = "repaired " + std::to_string(report.repaired) + " words; merged " +
                    std::to_string(report.merged) + " that became another listed word; dropped " +
                    std::to_string(report.dropped_total()) + " malformed words";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += i == 0 ? ": " : ", ";
    out += std::to_string(causes[i].first) + " " + std::string(causes[i].second);
  }
  out += "; " + std::to_string(report.twin_counts) + " dropped counts went to a well-formed twin";
  if (report.places_dropped > 0) {
    out += "; dropped " + std::to_string(report.places_dropped) + " malformed place names";
  }
  return out;
}

tl::expected<void, std::string> check_image_targets(
    const vanterol_core::roman_lookup::DictionaryImageView& image) {
  namespace rl = vanterol_core::roman_lookup;
  const rl::ImageBytes entries = image.section(rl::image_section::kEntries);
  // Rounds down, so trailing bytes short of a full record are not read.
  const std::size_t n = entries.size() / rl::kEntrySize;
  for (std::size_t i = 0; i < n; ++i) {
    auto id = rl::image_record_field(entries, i, rl::kEntrySize, rl::entry_field::kTarget);
    if (!id) return tl::unexpected("entry " + std::to_string(i) + ": " + id.error().display());
    auto target = image.string(*id);
    if (!target) return tl::unexpected("entry " + std::to_string(i) + ": " + target.error().display());
    if (auto fault = ku::find_khmer_cluster_fault(*target)) {
      return tl::unexpected("entry " + std::to_string(i) + " has a malformed target \"" +
                            std::string(*target) + "\" (" +
                            std::string(ku::khmer_fault_name(fault->kind)) + " at byte " +
                            std::to_string(fault->offset) + ")");
    }
  }
  return {};
}

}  // namespace vanterol_lexicon
