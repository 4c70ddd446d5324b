/*
 * Checks the two steps that turn raw source text into lexicon words: cleaning one dictionary line,
 * and parsing a JSON object of word counts whose keys get the same kind of cleaning. Both tests
 * run mostly on tables of literal inputs, so a new case is usually one more row. Inputs that must
 * be refused stand apart from those that must give a word.
 */
#include "vanterol/lexicon/sources.h"

#include <gtest/gtest.h>

namespace vanterol_lexicon {
namespace {

TEST(CleanDictionaryWord, DropsNoiseAndNotes) {
  struct Row {
    const char* line;
    const char* word;
  };
  const Row rows[] = {
      {"ខណ្ឌ\u200b", "ខណ្ឌ"},                                   // zero-width space
      {"ប្រតឹងអ\u200d៊ឹះ", "ប្រតឹងអ៊ឹះ"},                           // zero-width joiner
      {"ជយោ!", "ជយោ"},                                          // interjection mark
      {"ថី?", "ថី"},
      {"ក្រាប(ថ្វាយ)បង្គំគាល់", "ក្រាបបង្គំគាល់"},                   // optional part
      {"គុណនាម(ប្រក្រតី)", "គុណនាម"},                             // a note
      {"ដំពីរ‹៖›", "ដំពីរ"},
      {"ដក-ក", "ដកក"},                                          // dictionary hyphen
      {"កូវីដ-១៩", "កូវីដ-១៩"},                                  // a real hyphen stays
      {"  ធម៌\t អាថ៌ ", "ធម៌ អាថ៌"},                               // white space
      {"កាំរ៉ាយ៉ុង X", "កាំរ៉ាយ៉ុង X"},
  };
  for (const Row& r : rows) {
    std::optional<std::string> got = clean_dictionary_word(r.line);
    ASSERT_TRUE(got.has_value()) << r.line;
    EXPECT_EQ(*got, r.word) << r.line;
  }
  // Taking the brackets out of (ក) leaves nothing, and Khmer digits alone are no word, though they
  // may follow one as in កូវីដ-១៩.
  for (const char* line : {"", "!", "X", "(ក)", "\u200b", "១២"}) {
    EXPECT_FALSE(clean_dictionary_word(line).has_value()) << line;
  }
}

TEST(ParseWordCounts, ReadsCleansAndRejects) {
  // Both spellings of ខាង clean to one key, so 2 + 3 gives 5; "!" cleans to nothing and its count
  // goes with it, which leaves two entries.
  auto counts = parse_word_counts(R"({"បាន": 10, "ខាង\u200b": 2, "ខាង": 3, "!": 5})");
  ASSERT_TRUE(counts.has_value()) << counts.error();
  EXPECT_EQ(counts->size(), 2u);
  EXPECT_EQ(counts->at("បាន"), 10u);
  EXPECT_EQ(counts->at("ខាង"), 5u);  // two spellings of one word add up

  for (const char* bad : {"[1, 2]", R"({"ក": -1})", R"({"ក": "1"})", R"({"ក": 1.5})",
                          R"({"ក": 99999999999})", "{", ""}) {
    EXPECT_FALSE(parse_word_counts(bad).has_value()) << bad;
  }
  // The message tells an object with a bad value from text that is not JSON.
  const struct {
    const char* json;
    const char* says;
  } messages[] = {
      {"[1, 2]", "word counts are not a JSON object"},
      {R"({"ក": 1.5})", "word count of ក is not a whole number"},
      {R"({"ក": 1e999})", "word counts are not valid JSON: "},
      {R"({"ក": tru})", "word counts are not valid JSON: "},
      {"{\"\xFF\": 1}", "word counts are not valid JSON: "},
  };
  for (const auto& m : messages) {
    const auto counts = parse_word_counts(m.json);
    ASSERT_FALSE(counts.has_value()) << m.json;
    // Searching with rfind from position 0 makes this a prefix test, so the parser's own detail
    // after the colon may vary.
    EXPECT_EQ(counts.error().rfind(m.says, 0), 0u) << m.json << ": " << counts.error();
  }
}

}  // namespace
}  // namespace vanterol_lexicon
