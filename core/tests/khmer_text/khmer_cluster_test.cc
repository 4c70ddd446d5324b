#include "vanterol/core/khmer_text/khmer_cluster.h"

#include <gtest/gtest.h>

#include <string>

#include "vanterol/core/khmer_text/khnormal.h"

namespace vanterol_core::khmer_text {
namespace {

TEST(KhmerCluster, WellFormedWords) {
  const char* const words[] = {
      "",
      "hello 12",
      "១២៣ ។",
      "ក",
      "ខ្ញុំ",         // subscript, vowel, nikahit
      "ស្ត្រី",        // two subscripts, RO last
      "ហ្វ្រាំង",      // a second subscript after VO, then AA + nikahit
      "ឱ្យ",          // independent vowel with a subscript
      "ប៉័ង",          // shifter, then samyok sannya with no vowel
      "ប៊ិច",          // shifter and an above vowel
      "ក៏",
      "ដ៏ទៃ",
      "ធម៌",          // robat
      "កេរ្តិ៍",        // toandakhiat over ិ
      "ស្នេហ៍",
      "ពោះ",          // vowel + reahmuk
      "ចា៎ះ",          // vowel, kakabat, reahmuk
      "ហ្ល័៎ង",        // samyok then kakabat
      "សង្ខាៈ",
      "ម្ដាយ",         // subscript DA is a consonant like any other
      "ស្អាត",
      "ភ្នំពេញ ខេត្ត",  // two words
      "ក\u17D2\u200D\u1780",  // a joiner between coeng and consonant
      "ប៉\u200Cា",       // a non-joiner after the shifter
      "ក\u200Bខ",       // a zero width space is outside any cluster
  };
  for (const char* w : words) {
    EXPECT_EQ(find_khmer_cluster_fault(w), std::nullopt) << w;
    EXPECT_TRUE(is_well_formed_khmer(w)) << w;
  }
}

TEST(KhmerCluster, MalformedWordsNameTheirFault) {
  struct Case {
    const char* word;
    KhmerFault kind;
    std::size_t offset;  // bytes; every Khmer character here takes 3
  };
  const Case cases[] = {
      {"កា្រ", KhmerFault::MarkBeforeSubscript, 6},     // vowel typed before the subscript
      {"ប៉្បា", KhmerFault::MarkBeforeSubscript, 6},     // shifter before the subscript
      {"ក្ល្ចម", KhmerFault::MisorderedSubscripts, 12},  // ច cannot follow ល
      {"ស្រ្ត", KhmerFault::MisorderedSubscripts, 12},   // RO belongs last
      {"គ្ល្លី", KhmerFault::MisorderedSubscripts, 12},   // the same subscript twice
      {"ន្ត្រ្យ", KhmerFault::MisorderedSubscripts, 18},  // a third subscript
      {"ក្ា", KhmerFault::CoengWithoutConsonant, 3},
      {"ខ្្សែ", KhmerFault::CoengWithoutConsonant, 3},
      {"វ្ឫក្ស", KhmerFault::CoengWithoutConsonant, 3},  // an independent vowel is no consonant
      {"ក្", KhmerFault::CoengWithoutConsonant, 3},
      {"ណ៏", KhmerFault::MisusedAhsda, 3},
      {"ចេ៏", KhmerFault::MisusedAhsda, 6},
      {"ក្រ៏", KhmerFault::MisusedAhsda, 9},
      {"ក៏ះ", KhmerFault::MisusedAhsda, 6},
      {"ពិិនិត្យ", KhmerFault::DoubledVowel, 6},
      {"ជួួយ", KhmerFault::DoubledVowel, 6},
      {"កំា", KhmerFault::VowelAfterSign, 6},            // vowel after nikahit
      {"ល់ា", KhmerFault::VowelAfterSign, 6},            // vowel after bantoc
      {"អំំពៅ", KhmerFault::DoubledSign, 6},
      {"ត់់", KhmerFault::DoubledSign, 6},
      {"ម្នះៈ", KhmerFault::DoubledSign, 12},
      {"ណូំ", KhmerFault::SignWithWrongVowel, 6},        // nikahit takes only ុ or ា
      {"ពុ់ន", KhmerFault::SignWithWrongVowel, 6},       // bantoc takes no vowel
      {"ផា៍", KhmerFault::SignWithWrongVowel, 6},
      {"ប៉៉", KhmerFault::MisplacedShifter, 6},
      {"ឱ៉", KhmerFault::MisplacedShifter, 3},
      {"បា៉", KhmerFault::MarksOutOfOrder, 6},           // shifter after the vowel
      {"បា៌ស", KhmerFault::MarksOutOfOrder, 6},          // robat after the vowel
      {"ក\u200D", KhmerFault::MarksOutOfOrder, 3},       // a joiner that joins nothing
      {"ា", KhmerFault::MarkWithoutBase, 0},
      {"a\u17D2\u1780", KhmerFault::MarkWithoutBase, 1},
      {"ក \u17B6", KhmerFault::MarkWithoutBase, 4},      // a space ends the cluster
      {"\u17A3", KhmerFault::DeprecatedCharacter, 0},
      {"ក\u17B4", KhmerFault::DeprecatedCharacter, 3},
      {"ក\xff", KhmerFault::InvalidUtf8, 3},
  };
  for (const Case& c : cases) {
    std::optional<KhmerClusterFault> fault = find_khmer_cluster_fault(c.word);
    ASSERT_TRUE(fault.has_value()) << c.word;
    EXPECT_EQ(fault->kind, c.kind) << c.word << ": " << khmer_fault_name(fault->kind);
    EXPECT_EQ(fault->offset, c.offset) << c.word;
    EXPECT_FALSE(is_well_formed_khmer(c.word)) << c.word;
  }
}

// The grammar's order is the normaliser's: a word that is only misordered
// passes once normalised, while a word with a missing or extra mark stays
// malformed.
TEST(KhmerCluster, AgreesWithTheNormalisersOrder) {
  struct Case {
    const char* raw;
    bool repaired;
  };
  const Case cases[] = {
      {"កា្រ", true},  {"កំុ", true},  {"បុ័ង", true},  {"ស្រ្តី", true}, {"ប៉្បា", true},
      {"បា៌ស", true},  {"ក់ា", false}, {"ពិិនិត្យ", false}, {"អំំពៅ", false}, {"ខ៏", false},
      {"ក្ា", false},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(is_well_formed_khmer(c.raw)) << c.raw;
    EXPECT_EQ(is_well_formed_khmer(khnormal(c.raw, "")), c.repaired) << c.raw;
  }
}

}  // namespace
}  // namespace vanterol_core::khmer_text
