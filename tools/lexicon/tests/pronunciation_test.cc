#include "vanterol/lexicon/pronunciation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vanterol_lexicon {
namespace {

std::vector<std::string> texts(const std::vector<Spelling>& spelt) {
  std::vector<std::string> out;
  for (const Spelling& s : spelt) out.push_back(s.text);
  return out;
}

// Phones -> the spelling chat writes first, and others it also writes.
TEST(Pronunciation, SpellsSoundsAsChatWritesThem) {
  struct Row {
    const char* phones;
    const char* first;
    const char* also;
  };
  const Row rows[] = {
      {"k ɲ o m", "knhom", "knyom knhum"},            // ɲ nh/ny, o o/u
      {"ɓ ɑː ŋ", "bong", "bang"},                     // ɑ o/a
      {"r i ə n", "rean", "rien"},                    // iə ea/ie
      {"k r u ə s aː", "kruosa", "krousa"},           // uə uo/ou
      {"m əː l", "meul", "merl"},                     // əː eu/er
      {"h a ə j", "haey", "haoy hery heuy"},          // aə ae/er/eu, aə j also aoy
      {"t ɨ k", "tuk", "teuk tek"},                   // ɨ u/eu/e
      {"c ɨ t", "chut", "chit"},                      // and i, as ិ is said ɨ too
      {"p r o h", "proh", "pros"},                    // final h is h or s
      {"m ɔː ʔ", "mok", "mork"},                      // ʔ closes as k; or for a long o
      {"t ɨ w", "tov", "tow"},                        // ɨ w ov
      {"s r ə j", "srei", "srey"},                    // ə j ei/ey
      {"tʰ ŋ a j", "thngai", "thngay tngai"},         // aspirates keep h, or not
      {"s a p ɓ aː j", "sabay", "sabai"},             // p ɓ written once
      {"s ʔ aː t", "sat", "saat"},                    // a glottal stop inside is nothing or a
      {"ʔ aː h aː", "aha", ""},                       // and nothing at the start
      {"p r ĕ ə h", "preah", "preas"},                // short diphthong
      {"r ŏ ə t", "roat", "ruat"},
      {"c r a ə n", "chraen", "chran"},               // aə before n or m also a
      {"c u ə p", "chuop", "chop"},                   // uə before p also o
      {"s a ʔ m a t", "samat", "sakmat"},             // ʔ inside the word unwritten or k
      {"ʔ aː c", "ach", "aj"},                        // a final c also j
      {"ɓ a ɲ h aː", "banhha", "panhha"},             // a Pali ɓa- is also typed p
      {"t u k", "tuk", "tok touk"},                   // a short u also ou, as the letters give
      {"s ŋ aː t", "sngat", "sgat"},                  // ŋ in a cluster also g
      {"kʰ m a o c", "khmaoch", "khmorch"},           // ao before a stop also or
  };
  for (const Row& r : rows) {
    const auto got = texts(spell_pronunciation(r.phones, 8));
    std::string shown;
    for (const auto& g : got) shown += g + " ";
    SCOPED_TRACE(std::string(r.phones) + " -> " + shown);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), r.first);
    std::istringstream also(r.also);
    for (std::string s; also >> s;) {
      EXPECT_NE(std::find(got.begin(), got.end(), s), got.end()) << "missing " << s;
    }
  }
}

TEST(Pronunciation, AnRBeforeALastNasalIsRarerThanBeforeAStop) {
  auto cost = [](const char* phones, std::string_view text) {
    for (const Spelling& s : spell_pronunciation(phones, 16)) {
      if (s.text == text) return s.cost;
    }
    return 99;
  };
  EXPECT_LT(cost("l aː n", "larn"), 99);
  EXPECT_GT(cost("l aː n", "larn") - cost("l aː n", "lan"), cost("ɓ aː t", "bart") - cost("ɓ aː t", "bat"));
}

TEST(Pronunciation, NgInAClusterIsTypedGAsOftenAsNg) {
  auto cost = [](const char* phones, std::string_view text) {
    for (const Spelling& s : spell_pronunciation(phones, 16)) {
      if (s.text == text) return s.cost;
    }
    return 99;
  };
  EXPECT_LT(cost("s ŋ aː t", "sngat"), 99);
  EXPECT_EQ(cost("s ŋ aː t", "sgat"), cost("s ŋ aː t", "sngat"));
}

TEST(Pronunciation, APresyllablesGlottalStopIsTypedKAsOftenAsNot) {
  auto cost = [](const char* phones, std::string_view text) {
    for (const Spelling& s : spell_pronunciation(phones, 16)) {
      if (s.text == text) return s.cost;
    }
    return 99;
  };
  EXPECT_LT(cost("s a ʔ m a t", "samat"), 99);
  EXPECT_EQ(cost("s a ʔ m a t", "sakmat"), cost("s a ʔ m a t", "samat"));
  // A later one is less often written: kaknapak before kanakpak.
  const char* party = "k ĕ ə ʔ n a ʔ p a ʔ";
  EXPECT_EQ(cost(party, "kaknapak"), cost(party, "kanapak"));
  EXPECT_GT(cost(party, "kanakpak"), cost(party, "kanapak"));
}

TEST(Pronunciation, AoBeforeANasalIsNotWrittenOr) {
  // torn is how ទាន់ is written; តោន keeps its letters' "or" there, at their cost.
  const auto got = texts(spell_pronunciation("t a o n", 16));
  ASSERT_NE(std::find(got.begin(), got.end(), "taon"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "torn"), got.end());
}

TEST(Pronunciation, CheapestFirstDistinctAndLimited) {
  const auto got = spell_pronunciation("k r u ə s aː", 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.front().cost, 0);
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_LE(got[i - 1].cost, got[i].cost);
    EXPECT_NE(got[i - 1].text, got[i].text);
  }
  EXPECT_TRUE(spell_pronunciation("k r u ə s aː", 0).empty());
}

TEST(Pronunciation, UnknownPhonesOrNoVowelGiveNothing) {
  for (const char* phones : {"", " ", "k", "k ŋ", "k ɑ θ", "x a", "k a ˈ", "k a\xff"}) {
    EXPECT_TRUE(spell_pronunciation(phones, 8).empty()) << phones;
  }
}

TEST(Pronunciation, ParsesWordTabPhonesLines) {
  const Pronunciations p = parse_pronunciations(
      "ក\tk ɑː\r\n"
      "\n"
      "no tab here\n"
      "\tk a\n"          // no word
      "ខ\t\n"            // no phones
      "ក\tk a\n"         // listed again: the first stays
      "គោ\tk o u");      // no final line feed
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p.at("ក"), "k ɑː");
  EXPECT_EQ(p.at("គោ"), "k o u");
}

TEST(Pronunciation, LoadingAMissingFileOrADirectoryIsAnError) {
  EXPECT_FALSE(load_pronunciations("/nonexistent/khm.tsv").has_value());
  const auto dir = load_pronunciations(testing::TempDir());
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().find("directory"), std::string::npos) << dir.error();
  const std::string path = testing::TempDir() + "/pron.tsv";
  std::ofstream(path) << "ទៅ\tt ɨ w\n";
  auto loaded = load_pronunciations(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->at("ទៅ"), "t ɨ w");
}

}  // namespace
}  // namespace vanterol_lexicon
