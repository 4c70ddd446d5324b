// Cambodian place names: the official Latin name of each province, district,
// commune and village, read as one more spelling of its Khmer name.
//
// The gazetteer writes administrative prefixes of the Khmer name (សង្កាត់,
// ក្រុង, ខណ្ឌ) as a suffix of the Latin one ("... Sangkat", "... Municipality",
// "... Khan"); both are taken off so that the name proper pairs with its
// spelling ("Battambang" with បាត់ដំបង). Khmer names lose their spaces, as
// Khmer is written.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"

namespace vanterol_lexicon {

enum class PlaceLevel { Province, District, Commune, Village };

struct Place {
  std::string khmer;  // the name proper, without its administrative prefix
  std::string latin;  // the official spelling as written, without its suffix
  PlaceLevel level;

  friend bool operator==(const Place&, const Place&) = default;
};

// Reads "khmer<TAB>latin<TAB>level" lines; "#" lines and empty lines are
// skipped, and so are names without a Khmer letter or a Latin spelling.
// Fails naming the line on a wrong number of fields or an unknown level.
tl::expected<std::vector<Place>, std::string> parse_places(std::string_view tsv);
tl::expected<std::vector<Place>, std::string> load_places(const std::filesystem::path& file);

// How people type an official name: in lower case, with its spaces and
// without them (one spelling when it has none), and run together with a
// consonant doubled where two parts meet written once. Apostrophes go, accented
// letters lose their accents and a hyphen counts as a space. Nothing for a
// name that holds anything else (digits, brackets).
std::vector<std::string> place_spellings(std::string_view latin);

// Whether the name of a place of this level becomes a lexicon word when the
// word list lacks it. Villages do not: there are thousands, mostly not in
// the word list, and they would crowd the candidates of common inputs.
bool place_becomes_word(PlaceLevel level);

// Adds a row for every spelling of every place whose Khmer name is already a
// target of `rows`, unless that (spelling, target) pair has one. A place row
// has the word's corpus count (at least 1), like a word's usual spelling.
// `rows` stays in the order select_rows gives.
void add_place_rows(std::vector<vanterol_core::roman_lookup::Entry>& rows,
                    std::span<const Place> places,
                    const vanterol_core::roman_lookup::StringCountMap& counts);

}  // namespace vanterol_lexicon
