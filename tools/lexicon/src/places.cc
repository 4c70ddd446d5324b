/*
 * Turns a tab-separated list of place names into typed Latin spellings for the dictionary. Parsing
 * checks each line's shape and level, cleans both names and strips a matching administrative word
 * from the pair; loading passes on only a list that the yield check accepts. Spellings are then
 * derived from the Latin name and added as rows, but only for names the rows already have as a
 * target, so the word rows must exist before the places are added.
 */
#include "vanterol/lexicon/places.h"

#include <algorithm>
#include <unordered_set>

#include "vanterol/lexicon/rows.h"
#include "vanterol/lexicon/sources.h"

namespace vanterol_lexicon {
namespace {

namespace rl = vanterol_core::roman_lookup;

// The two sides go together: a name loses its prefix only if its Latin form ends in the suffix of
// the same row.
struct Affix {
  std::string_view khmer_prefix;
  std::string_view latin_suffix;
};
constexpr Affix kAffixes[] = {
    {"សង្កាត់", " Sangkat"}, {"ក្រុង", " Municipality"}, {"ខណ្ឌ", " Khan"}};

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = text.find(sep, pos);
    // Empty fields are kept, so two tabs in a row still count towards the three fields; the parts
    // are views into text.
    parts.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) return parts;
    pos = end + 1;
  }
}

std::string remove_all(std::string text, std::string_view what) {
  // Searches from the start after each erase, and needs a non-empty what, since an empty one would
  // be found for ever.
  for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
  return text;
}

}  // namespace

tl::expected<std::vector<Place>, std::string> parse_places(std::string_view tsv) {
  std::vector<Place> places;
  std::size_t number = 0;
  for (std::string_view line : split(tsv, '\n')) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "places line " + std::to_string(number) + ": ";
    std::vector<std::string_view> fields = split(line, '\t');
    if (fields.size() != 3) return tl::unexpected(where + "expected khmer, latin and level");
    Place place;
    if (fields[2] == "province") {
      place.level = PlaceLevel::Province;
    } else if (fields[2] == "district") {
      place.level = PlaceLevel::District;
    } else if (fields[2] == "commune") {
      place.level = PlaceLevel::Commune;
    } else if (fields[2] == "village") {
      place.level = PlaceLevel::Village;
    } else {
      // An unknown level or a wrong field count fails the whole list, while a name left without
      // usable text is merely skipped.
      return tl::unexpected(where + "unknown level " + std::string(fields[2]));
    }
    std::optional<std::string> khmer = clean_dictionary_word(fields[0]);
    std::string latin = remove_all(std::string(fields[1]), "\u200b");
    // A name of digits only ("៣៥") has no spelling to learn.
    if (!khmer || latin.empty()) continue;
    place.khmer = remove_all(std::move(*khmer), " ");
    place.latin = std::move(latin);
    for (const Affix& a : kAffixes) {
      // The strict size tests keep a name that is nothing but the affix from becoming empty.
      if (place.khmer.size() > a.khmer_prefix.size() && place.khmer.starts_with(a.khmer_prefix) &&
          place.latin.size() > a.latin_suffix.size() && place.latin.ends_with(a.latin_suffix)) {
        place.khmer.erase(0, a.khmer_prefix.size());
        place.latin.erase(place.latin.size() - a.latin_suffix.size());
        break;
      }
    }
    places.push_back(std::move(place));
  }
  return places;
}

tl::expected<std::vector<Place>, std::string> load_places(const std::filesystem::path& file) {
  auto text = read_source_file(file);
  if (!text) return tl::unexpected(text.error());
  auto places = parse_places(*text);
  if (!places) return places;
  if (auto ok = check_yield(file, *text, places->size(), "place names"); !ok) {
    return tl::unexpected(ok.error());
  }
  return places;
}

// Gives up to three lower-case spellings: Ratanak Kiri yields ratanak kiri, ratanakkiri and
// ratanakiri. A character it does not know, such as a digit, gives an empty list for the whole
// name.
std::vector<std::string> place_spellings(std::string_view latin) {
  std::string spaced;
  for (std::size_t i = 0; i < latin.size(); ++i) {
    const char c = latin[i];
    if (c >= 'A' && c <= 'Z') {
      spaced.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c >= 'a' && c <= 'z') {
      spaced.push_back(c);
    } else if (c == ' ' || c == '-') {
      if (!spaced.empty() && spaced.back() != ' ') spaced.push_back(' ');
    } else if (c == '\'') {
      // "Ph'av": the apostrophe marks a syllable break nobody types.
    } else if (latin.substr(i).starts_with("â") || latin.substr(i).starts_with("é")) {
      // Both letters take two bytes in UTF-8 and differ in the second, which the extra step skips.
      spaced.push_back(latin[i + 1] == '\xa2' ? 'a' : 'e');
      ++i;
    } else {
      return {};
    }
  }
  while (!spaced.empty() && spaced.back() == ' ') spaced.pop_back();
  if (spaced.empty()) return {};
  std::vector<std::string> out = {spaced};
  std::string joined = remove_all(spaced, " ");
  if (joined != spaced) out.push_back(std::move(joined));
  // Run together, a consonant that ends one part and starts the next is
  // mostly written once: "ratanak kiri" is typed ratanakiri.
  std::string once;
  for (std::size_t i = 0; i < spaced.size(); ++i) {
    const bool doubled = spaced[i] == ' ' && i > 0 && i + 1 < spaced.size() &&
                         spaced[i - 1] == spaced[i + 1] &&
                         std::string_view("aeiou").find(spaced[i + 1]) == std::string_view::npos;
    // Skips the space here and the second copy of the consonant in the loop's own step, as the
    // first copy is already written.
    if (doubled) ++i;
    else if (spaced[i] != ' ') once.push_back(spaced[i]);
  }
  if (once != out.back()) out.push_back(std::move(once));
  return out;
}

bool place_becomes_word(PlaceLevel level) { return level != PlaceLevel::Village; }

void add_place_rows(std::vector<rl::Entry>& rows, std::span<const Place> places,
                    const rl::StringCountMap& counts) {
  std::unordered_set<std::string> targets, pairs;
  for (const rl::Entry& e : rows) {
    targets.insert(e.target);
    pairs.insert(e.roman + '\t' + e.target);
  }
  const std::size_t old_size = rows.size();
  for (const Place& place : places) {
    if (!targets.count(place.khmer)) continue;
    auto it = counts.find(place.khmer);
    // A place with no count, or a count of 0, still gets frequency 1.
    const std::uint32_t frequency = it == counts.end() ? 1 : std::max<std::uint32_t>(it->second, 1);
    for (std::string& spelling : place_spellings(place.latin)) {
      // The set holds the old rows and those added here, so two places with the same names add
      // each spelling once.
      if (pairs.insert(spelling + '\t' + place.khmer).second) {
        rows.push_back({std::move(spelling), place.khmer, frequency, "km"});
      }
    }
  }
  merge_new_rows(rows, old_size);
}

}  // namespace vanterol_lexicon
