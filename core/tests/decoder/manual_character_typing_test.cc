/*
 * Checks how a typed roman piece becomes a list of Khmer characters to choose from. A built-in
 * table is parsed once into entries that hold a text, its kind and its roman keys. A suggestion
 * call normalizes the piece, matches it against the keys and gathers candidates kind by kind, the
 * preferred kind first, with a few fixed signs among the vowels. Outputs already listed are
 * dropped, and a cap ends the list. The helpers are tested one by one before the full call, and
 * many expected lists depend on the row order of the table.
 */
#include "vanterol/core/decoder/manual_character_typing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "vanterol/core/khmer_text/character_relation_text.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::decoder {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using vanterol_support::to_utf8;
using K = CharacterKind;

std::string k(std::u32string_view s) { return to_utf8(s); }

std::vector<std::string> outputs(const std::vector<ManualComposeCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.output);
  return out;
}

// Returns the first entry with this text, or null. Some texts occur twice in the table, and the
// later row is then not seen. The pointer is valid as long as the list is.
const CharacterRelationEntry* find_entry(const std::vector<CharacterRelationEntry>& list,
                                         std::string_view text) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.text == text; });
  return it == list.end() ? nullptr : &*it;
}

TEST(RelationEntries, BuiltInTableParsesToTheStatedList) {
  const auto& entries = relation_entries();
  // The three counts below add up to this total, 52 + 50 + 35 = 137, so no entry has another kind.
  ASSERT_EQ(entries.size(), 137u);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.kind == K::Consonant; }),
            52);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.kind == K::Vowel; }),
            50);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.kind == K::Subscript; }),
            35);

  EXPECT_THAT(find_entry(entries, k(U"\u1781"))->keys, ElementsAre("k", "h", "kh"));
  // Keys are the single pieces first, then the running joins from the first piece, then the joins
  // of neighbours, without repeats. For g, k, h the running joins are "gk" and "gkh", and of the
  // neighbour pairs only "kh" is new.
  EXPECT_THAT(find_entry(entries, k(U"\u1783"))->keys,
              ElementsAre("g", "k", "h", "gk", "gkh", "kh"));
  // The running joins stop at "aeio", since "aeiou" has five characters. The neighbour pairs then
  // add "ei", "io" and "ou"; "ae" is already there.
  EXPECT_THAT(find_entry(entries, k(U"\u17A2"))->keys,
              ElementsAre("a", "e", "i", "o", "u", "ae", "aei", "aeio", "ei", "io", "ou"));

  // The space-led row is trimmed to a vowel cluster.
  const CharacterRelationEntry* um = find_entry(entries, k(U"\u17BB\u17C6"));
  ASSERT_NE(um, nullptr);
  EXPECT_EQ(um->kind, K::Vowel);
  EXPECT_EQ(um->keys.front(), "o");

  // Punctuation and currency signs are not characters to type here.
  for (char32_t c : {0x17D4, 0x17D5, 0x17D6, 0x17D7, 0x17D8, 0x17D9, 0x17DB}) {
    EXPECT_EQ(find_entry(entries, k(std::u32string(1, c))), nullptr) << std::hex << static_cast<unsigned>(c);
  }

  // Repeated texts stay twice.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.text == "\u179A"; }),
            2);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.text == "\u17BB"; }),
            2);
}

TEST(RelationEntries, DerivedSubscriptsFollowTheirConsonant) {
  const auto& entries = relation_entries();
  const std::string_view table = khmer_text::character_relation_text();
  std::vector<std::string> derived_from;
  // Starts at 1 because each derived entry is compared with the one just before it.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // A subscript with a table row of its own stands at the start of a line and is followed by a
    // comma. Those rows are passed over, as nothing ties them to the entry before them.
    const bool listed = table.find("\n" + e.text + ",") != std::string_view::npos;
    if (e.kind != K::Subscript || listed) continue;
    const auto& before = entries[i - 1];
    EXPECT_EQ(e.text, "\u17D2" + before.text);
    EXPECT_EQ(e.keys, before.keys) << e.text;
    derived_from.push_back(before.text);
  }
  std::vector<std::string> expected;
  // These are 27 consonants, so 8 of the 35 subscripts come from rows of their own. U+1783 is
  // missing here, for example, although its subscript is in the list.
  for (char32_t c : {0x1780, 0x1781, 0x1782, 0x1784, 0x1785, 0x1786, 0x1787, 0x1789, 0x178A,
                     0x178B, 0x178C, 0x178E, 0x178F, 0x1790, 0x1791, 0x1792, 0x1793, 0x1795,
                     0x1796, 0x1797, 0x1798, 0x179B, 0x179C, 0x179D, 0x17A0, 0x17A1, 0x17A2}) {
    expected.push_back(k(std::u32string(1, c)));
  }
  EXPECT_THAT(derived_from, ElementsAreArray(expected));
}

TEST(RelationEntries, ConcurrentFirstUseSeesOneList) {
  std::vector<const std::vector<CharacterRelationEntry>*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on while the thread runs. Each thread
    // writes its own element, so no lock is needed, and seen outlives the threads because they are
    // joined below.
    threads.emplace_back([&seen, i] { seen[i] = &relation_entries(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) {
    // Equal addresses show that the threads share one list and that none got a second one built in
    // a race.
    EXPECT_EQ(p, seen.front());
    EXPECT_EQ(p->size(), 137u);
  }
}

TEST(ParseRelationEntries, SkipsUnusableLines) {
  const std::string table =
      "\u1780,[k]\r\n"                    // header, skipped although it looks like a row
      "\u1781,[k,h]\r\n"                  // CRLF
      "\u1782 [g]\n"                      // no comma
      "\u1783,g,k\n"                      // relation without brackets
      "\u1784,[g\n"                       // no closing bracket
      "\u1785,[\",-]\n"                   // no letter left
      " ,[a]\n"                           // empty text
      "a,[a]\n"                           // not Khmer
      "\u17D4,[a]\n"                      // punctuation
      "\xE1\x9E,[a]\n"                    // broken UTF-8
      "  \u1794\u17C9  ,  [ B , P ]  \n"  // spaces and capitals
      "\u17D2\u17B6,[x]\n"                // coeng before a non-consonant is a vowel text
      "\u1796,[p,\"]";                    // quote piece vanishes; no final line feed
  const auto entries = parse_relation_entries(table);
  // Four rows survive. The two single consonants, U+1781 and U+1796, each add a derived subscript,
  // while the cluster and the vowel text add none: 2 + 1 + 1 + 2 = 6.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].text, k(U"\u1781"));
  EXPECT_EQ(entries[1].text, k(U"\u17D2\u1781"));
  EXPECT_EQ(entries[1].kind, K::Subscript);
  EXPECT_EQ(entries[2].text, k(U"\u1794\u17C9"));
  EXPECT_EQ(entries[2].kind, K::Consonant);
  // Spaces around the text, the brackets and the keys are dropped and capitals are lowered before
  // the keys are joined.
  EXPECT_THAT(entries[2].keys, ElementsAre("b", "p", "bp"));
  EXPECT_EQ(entries[3].text, k(U"\u17D2\u17B6"));
  EXPECT_EQ(entries[3].kind, K::Vowel);
  EXPECT_EQ(entries[4].text, k(U"\u1796"));
  EXPECT_THAT(entries[4].keys, ElementsAre("p"));
  EXPECT_EQ(entries[5].text, k(U"\u17D2\u1796"));
}

TEST(ParseRelationEntries, JoinedKeysStopAtFourCharacters) {
  const auto entries = parse_relation_entries("text,relation\n\u17B6,[ab,cd,efg,ab]\n");
  ASSERT_EQ(entries.size(), 1u);
  // Pieces without repeats, running joins until one is longer than four
  // (abcdefg), then the pairs of at most four (cdefg is too long; efgab too).
  EXPECT_THAT(entries[0].keys, ElementsAre("ab", "cd", "efg", "abcd"));
}

// The listed subscript comes after its consonant here and still replaces the derived one, so a
// parser can't decide on deriving from the rows it has already read. The key "x" shows that the
// listed row is the one kept.
TEST(ParseRelationEntries, ListedSubscriptIsNotDerivedAgain) {
  const auto entries =
      parse_relation_entries("h\n\u1780,[k]\n\u17D2\u1780,[x]\n\u1780\u17D2\u1781,[k]\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].text, k(U"\u17D2\u1780"));
  EXPECT_THAT(entries[1].keys, ElementsAre("x"));
  EXPECT_EQ(entries[2].kind, K::Consonant);  // a cluster gets no derived row
}

// Characters that are not kept are dropped from the middle as well, so "k-h" and " K H " both
// become "kh". Broken bytes are skipped without losing the valid text around them, and a piece may
// end up empty.
TEST(NormalizeRomanPiece, KeepsLowerCaseLettersDigitsAndUnderscores) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {" K H ", "kh"},
      {"k-h", "kh"},
      {"?!.,", ""},
      {"A_1z", "a_1z"},
      {"\u3000Kh\u00A0", "kh"},
      {"\u1780k", "k"},
      {"\xFFk\xE1", "k"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(normalize_roman_piece(in), want) << in;
}

ManualComposeCandidate cand(std::string_view output, std::string_view roman = "x",
                            K kind = K::Vowel) {
  return {std::string(roman), std::string(output), std::string(output), 0, kind};
}

TEST(AppendDedupedCandidates, DropsSeenOutputsAndStopsAtTheCap) {
  struct Row {
    std::size_t cap;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {10, {"a", "b", "c"}},
      {3, {"a", "b", "c"}},
      {2, {"a", "b"}},
      {1, {"a"}},
  };
  for (const Row& r : rows) {
    // The list starts with one entry, which counts toward the cap and is also checked for repeats:
    // a cap of 1 adds nothing, and the incoming "a" is dropped in every row.
    std::vector<ManualComposeCandidate> result = {cand("a")};
    append_deduped_candidates(result, {cand("a"), cand("b"), cand("b"), cand("c")}, r.cap);
    EXPECT_EQ(outputs(result), r.want) << r.cap;
  }
}

TEST(RerankContextBonus, Cases) {
  const std::string samyok = "\u17D0";
  const std::string qa = "\u17A2";
  struct Row {
    std::string_view piece;
    ManualComposeCandidate c;
    std::int32_t want;
  };
  // The samyok rows need a vowel kind and depend on the piece: "n" and "t" earn the bonus, "a" and
  // "k" don't. U+17A2 earns its 80 as a consonant with the roman "o", but not with "n". An empty
  // roman, as the fixed signs have, costs 24, which fits the second row: 120 - 24 = 96.
  const Row rows[] = {
      {"n", cand(samyok, "n"), 120},
      {"t", cand(samyok, ""), 96},
      {"a", cand(samyok, "a"), 0},
      {"k", cand(samyok, "k"), 0},
      {"n", cand(samyok, "n", K::Consonant), 0},
      {"o", cand(qa, "o", K::Consonant), 80},
      {"n", cand(qa, "n", K::Consonant), 0},
      {"a", cand(qa, "a", K::Vowel), 0},
      {"a", cand(qa, "", K::Subscript), -24},
      {"a", cand("\u1780", ""), -24},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(rerank_context_bonus(r.piece, r.c), r.want) << r.piece << " " << r.c.output;
  }
}

// A limit of 0 gives nothing, although a limit of 1 already allows 32 candidates. A piece that is
// empty after normalizing, such as "?!-", gives nothing either, not even the fixed signs.
TEST(SuggestManualCharacters, EmptyAnswers) {
  EXPECT_TRUE(suggest_manual_character_candidates("k", K::Consonant, 0).empty());
  EXPECT_TRUE(suggest_manual_character_candidates("?!-", K::Consonant, 5).empty());
  EXPECT_TRUE(suggest_manual_character_candidates("", K::Vowel, 5).empty());
}

TEST(SuggestManualCharacters, KWithConsonantPreferred) {
  const auto list = suggest_manual_character_candidates("k", K::Consonant, 5);
  EXPECT_THAT(outputs(list),
              ElementsAre(
                  // Consonants with the key k.
                  k(U"\u1780"), k(U"\u1781"), k(U"\u1782"), k(U"\u1783"),
                  k(U"\u17A0\u17D2\u1782"), k(U"\u17A0\u17D2\u1782\u17CA"),
                  // Vowels and signs with the key k, then the six fixed signs.
                  k(U"\u17CB"), k(U"\u17CC"), k(U"\u17CD"), k(U"\u17CE"), k(U"\u17CF"),
                  k(U"\u17B7"), k(U"\u17B8"), k(U"\u17B9"), k(U"\u17BB"), k(U"\u17BC"),
                  k(U"\u17CA"),
                  // Subscripts with the key k.
                  k(U"\u17D2\u1780"), k(U"\u17D2\u1781"), k(U"\u17D2\u1782"),
                  k(U"\u17D2\u1783")));
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Positions 0 to 5 are consonants and 6 to 10 vowels matched by key; the six fixed signs take
    // 11 to 16, and the subscripts follow from 17. The fixed signs match no key, hence the empty
    // roman and the low score.
    const bool fixed = i >= 11 && i < 17;
    EXPECT_EQ(list[i].score, fixed ? 7 : 140) << i;
    EXPECT_EQ(list[i].roman, fixed ? "" : "k") << i;
    EXPECT_EQ(list[i].text, list[i].output);
  }
  EXPECT_EQ(list[0].kind, K::Consonant);
  EXPECT_EQ(list[6].kind, K::Vowel);
  EXPECT_EQ(list[20].kind, K::Subscript);
}

// The same 21 candidates move in blocks: 6 consonants, 11 vowels and signs, 4 subscripts. With
// subscripts preferred the blocks start at 0, 4 and 15; with vowels preferred the subscripts start
// at 11 and the consonants at 15. Consonants come last unless they are the preferred kind.
TEST(SuggestManualCharacters, KindOrderFollowsThePreference) {
  const auto sub = suggest_manual_character_candidates("k", K::Subscript, 5);
  ASSERT_EQ(sub.size(), 21u);
  EXPECT_EQ(sub[0].output, k(U"\u17D2\u1780"));
  EXPECT_EQ(sub[4].kind, K::Vowel);
  EXPECT_EQ(sub[20].kind, K::Consonant);

  const auto vowel = suggest_manual_character_candidates("k", K::Vowel, 5);
  ASSERT_EQ(vowel.size(), 21u);
  EXPECT_EQ(vowel[0].output, k(U"\u17CB"));
  EXPECT_EQ(vowel[11].kind, K::Subscript);
  EXPECT_EQ(vowel[15].kind, K::Consonant);
}

TEST(SuggestManualCharacters, LetterAFillsTheMinimumCap) {
  const auto list = suggest_manual_character_candidates("a", K::Consonant, 5);
  ASSERT_EQ(list.size(), 32u);  // not cut down to the limit of 5
  EXPECT_EQ(list[0].output, k(U"\u17A2"));
  // The kind outranks the score: this consonant with 40 and the two after it with 14 stand ahead
  // of vowels that score 140.
  EXPECT_EQ(list[0].score, 40);
  EXPECT_EQ(list[1].output, k(U"\u179A"));
  EXPECT_EQ(list[2].output, k(U"\u17A2\u17CA"));
  EXPECT_EQ(list[1].score, 14);
  for (std::size_t i = 3; i < 14; ++i) {
    EXPECT_EQ(list[i].kind, K::Vowel) << i;
    EXPECT_EQ(list[i].score, 140) << i;
    EXPECT_EQ(list[i].roman, "a") << i;
  }
  EXPECT_EQ(list[14].output, k(U"\u17A2\u17B6"));
  EXPECT_EQ(list[15].output, k(U"\u17AF"));
  EXPECT_EQ(list[15].score, 10);
  // The fifteen signs, including the eight the "a" list repeats, keep score 6
  // and an empty roman.
  for (std::size_t i = 16; i < 31; ++i) {
    EXPECT_EQ(list[i].score, 6) << i;
    EXPECT_EQ(list[i].roman, "") << i;
  }
  // The parts add up to the 32 entries: 3 consonants, 11 matched vowels, 2 further vowel forms, 15
  // signs and this one subscript.
  EXPECT_EQ(list[31].output, k(U"\u17D2\u17A2"));
  EXPECT_EQ(list[31].kind, K::Subscript);

}

// The limit can raise the cap but not lower it under 32. With a limit of 100 the cap is not
// reached, and all 53 candidates come back.
TEST(SuggestManualCharacters, CapIsTheLargerOfLimitAndThirtyTwo) {
  // "h" has 53 candidates in all.
  const std::pair<std::size_t, std::size_t> rows[] = {{1, 32}, {5, 32}, {32, 32}, {40, 40},
                                                      {100, 53}};
  for (const auto& [limit, size] : rows) {
    EXPECT_EQ(suggest_manual_character_candidates("h", K::Consonant, limit).size(), size)
        << limit;
  }
}

TEST(SuggestManualCharacters, ContextBonusAndLongestKey) {
  const auto n = suggest_manual_character_candidates("n", K::Vowel, 10);
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n[0].output, k(U"\u17D0"));
  // This is the score a plain one-letter match gets for "k" as well, so the bonus of 120 for
  // samyok with "n" does not show in the reported score.
  EXPECT_EQ(n[0].score, 140);
  EXPECT_EQ(n[1].score, 140);

  const auto a = suggest_manual_character_candidates("a", K::Vowel, 10);
  // For "a" the sign is missing from the list altogether, not just left without a bonus.
  EXPECT_EQ(std::find_if(a.begin(), a.end(),
                         [](const auto& c) { return c.output == "\u17D0"; }),
            a.end());

  // The piece is normalized to "kh" and then matches the joined key of U+1781, whose single keys
  // are "k" and "h". The candidate reports the longest key that matched, and two letters score 240
  // where one scores 140.
  const auto kh = suggest_manual_character_candidates(" K H ", K::Consonant, 10);
  ASSERT_FALSE(kh.empty());
  EXPECT_EQ(kh[0].output, k(U"\u1781"));
  EXPECT_EQ(kh[0].roman, "kh");
  EXPECT_EQ(kh[0].score, 240);
  EXPECT_EQ(outputs(kh), outputs(suggest_manual_character_candidates("kh", K::Consonant, 10)));
}

// A piece that does not begin with a vowel letter gets six signs with score 7, where "a" gets
// fifteen with score 6. Other candidates may match by key, so the fixed ones are picked out by
// their empty roman.
TEST(SuggestManualCharacters, NonVowelStartGetsTheSixSigns) {
  for (std::string_view piece : {"1", "_", "z"}) {
    const auto list = suggest_manual_character_candidates(piece, K::Consonant, 10);
    std::vector<ManualComposeCandidate> fixed;
    for (const auto& c : list) {
      if (c.roman.empty()) fixed.push_back(c);
    }
    EXPECT_THAT(outputs(fixed), ElementsAre(k(U"\u17B7"), k(U"\u17B8"), k(U"\u17B9"),
                                            k(U"\u17BB"), k(U"\u17BC"), k(U"\u17CA")))
        << piece;
    for (const auto& c : fixed) EXPECT_EQ(c.score, 7);
  }
  // Digits match no key: only the six signs come back.
  EXPECT_EQ(suggest_manual_character_candidates("1", K::Consonant, 10).size(), 6u);
}

}  // namespace
}  // namespace vanterol_core::decoder
