/*
 * Checks the path from a table of official place names to extra lexicon rows: tab-separated text
 * is parsed into places, a Latin name is turned into typed spellings, and those spellings are
 * added as rows for words that already have one. Each stage is tested on its own with literal
 * input, so a failure points at one stage. The comparisons are on whole vectors, so the order of
 * results is checked as well as their content.
 */
#include "vanterol/lexicon/places.h"

#include <gtest/gtest.h>

namespace vanterol_lexicon {
namespace {

namespace rl = vanterol_core::roman_lookup;

TEST(ParsePlaces, ReadsNamesAndTakesOffAdministrativeAffixes) {
  // The input mixes a # line, a CRLF ending, a blank line and a last line without a newline. A
  // space inside the Khmer name and a zero-width space inside the Latin one both disappear.
  auto places = parse_places(
      "# khmer\tlatin\tlevel\n"
      "បាត់ដំបង\tBattambang\tprovince\n"
      "ក្រុងបាត់ដំបង\tBattambang Municipality\tdistrict\r\n"
      "សង្កាត់ប្អេរ\tB'er Sangkat\tcommune\n"
      "\n"
      "ស្រែ អំបិល\tSrae Ambel\tdistrict\n"
      "ព្រែកជ្រៃ\tPrea\u200bek Chrey\tvillage");
  ASSERT_TRUE(places.has_value()) << places.error();
  // Stripping the affixes makes the second place share its names with the first, yet both stay,
  // since their levels differ.
  EXPECT_EQ(*places, (std::vector<Place>{{"បាត់ដំបង", "Battambang", PlaceLevel::Province},
                                         {"បាត់ដំបង", "Battambang", PlaceLevel::District},
                                         {"ប្អេរ", "B'er", PlaceLevel::Commune},
                                         {"ស្រែអំបិល", "Srae Ambel", PlaceLevel::District},
                                         {"ព្រែកជ្រៃ", "Preaek Chrey", PlaceLevel::Village}}));

  struct Bad {
    const char* tsv;
    const char* error;
  };
  const Bad bad[] = {
      {"ក\tKa\tvillage\n\nខ\tKha", "places line 3: expected khmer, latin and level"},
      {"ក\tKa\tcity", "places line 1: unknown level city"},
  };
  for (const Bad& b : bad) {
    auto got = parse_places(b.tsv);
    ASSERT_FALSE(got.has_value()) << b.tsv;
    EXPECT_EQ(got.error(), b.error);
  }
  // A Khmer name of digits alone or an empty Latin name skips the row without an error, so the
  // result can be valid and empty.
  auto nameless = parse_places("៣៥\tSamsebpram\tvillage\nក\t\tvillage\n");
  ASSERT_TRUE(nameless.has_value());
  EXPECT_TRUE(nameless->empty());
  EXPECT_FALSE(load_places("/nonexistent/places.tsv").has_value());
}

TEST(PlaceSpellings, LowerCaseWithAndWithoutSpaces) {
  struct Case {
    const char* latin;
    std::vector<std::string> spellings;
  };
  // Spaced form first, then joined, then the joined form with the doubled consonant reduced:
  // ratanakkiri gives ratanakiri, while the doubled vowel of taang stays. A digit or a parenthesis
  // leaves the name with no spellings at all.
  const Case cases[] = {
      {"Banteay Meanchey", {"banteay meanchey", "banteaymeanchey"}},
      {"Battambang", {"battambang"}},
      {"Ph'av", {"phav"}},
      {"Chambâk", {"chambak"}},
      {"Ta-Ek  Thum ", {"ta ek thum", "taekthum"}},
      // A consonant doubled where the parts meet is also written once.
      {"Ratanak Kiri", {"ratanak kiri", "ratanakkiri", "ratanakiri"}},
      {"Kouk Kakthen", {"kouk kakthen", "koukkakthen", "koukakthen"}},
      {"Kampong Cham", {"kampong cham", "kampongcham"}},
      {"Ta Ang", {"ta ang", "taang"}},
      {"Stueng Mean chey 1", {}},
      {"Veah (Cheang Sar )", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(place_spellings(c.latin), c.spellings) << c.latin;
}

TEST(AddPlaceRows, AddsTheOfficialSpellingsOfListedWordsInRowOrder) {
  std::vector<rl::Entry> rows = {{"kompong cham", "កំពង់ចាម", 40, "km"},
                                 {"kampongcham", "កំពង់ចាម", 20, "km"},
                                 {"phsar", "ផ្សារ", 5, "km"}};
  const rl::StringCountMap counts = {{"កំពង់ចាម", 30}};
  const Place places[] = {{"កំពង់ចាម", "Kampong Cham", PlaceLevel::Province},
                          {"កំពង់ចាម", "Kampong Cham", PlaceLevel::District},  // once only
                          {"ផ្សារ", "Phsar", PlaceLevel::Village},            // already there
                          {"ផ្សារ", "Psar", PlaceLevel::Village},             // no count: 1
                          {"ស្វាយ", "Svay", PlaceLevel::Village}};            // not a word
  // The new "kampong cham" takes the word's count of 30 and lands between 40 and 20, whereas the
  // existing "kampongcham" keeps its 20.
  add_place_rows(rows, places, counts);
  EXPECT_EQ(rows, (std::vector<rl::Entry>{{"kompong cham", "កំពង់ចាម", 40, "km"},
                                          {"kampong cham", "កំពង់ចាម", 30, "km"},
                                          {"kampongcham", "កំពង់ចាម", 20, "km"},
                                          {"phsar", "ផ្សារ", 5, "km"},
                                          {"psar", "ផ្សារ", 1, "km"}}));
}

}  // namespace
}  // namespace vanterol_lexicon
