#include "vanterol/session/char_relations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "vanterol/core/khmer_text/character_relation_text.h"
#include "vanterol/support/utf8.h"

namespace vanterol_session {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using vanterol_support::to_utf8;

std::string k(std::u32string_view s) { return to_utf8(s); }

const CharRelationEntry* find_entry(std::string_view text) {
  const auto& list = *CHAR_RELATIONS;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.text == text; });
  return it == list.end() ? nullptr : &*it;
}

TEST(CharRelations, BuiltInTableWithDerivedSubscripts) {
  const auto& list = *CHAR_RELATIONS;
  ASSERT_EQ(list.size(), 144u);
  EXPECT_EQ(list[0], (CharRelationEntry{k(U"\u1780"), {U'k'}}));
  EXPECT_EQ(list[1], (CharRelationEntry{k(U"\u17D2\u1780"), {U'k'}}));
  // U+1783's subscript is a row of its own, so it is not derived again.
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const auto& e) { return e.text == "\u17D2\u1783"; }),
            1);
  EXPECT_THAT(find_entry(k(U"\u17B6"))->relations, ElementsAre(U'a', U'o', U'e'));
  EXPECT_THAT(find_entry(k(U"\u17B1"))->relations, ElementsAre(U'o', U'y', U'a', U'a', U'o'));
  EXPECT_THAT(find_entry(k(U"\u17D5"))->relations, ElementsAre(U'a', U'"'));
  // The space-led row, trimmed.
  ASSERT_NE(find_entry(k(U"\u17BB\u17C6")), nullptr);
  EXPECT_THAT(find_entry(k(U"\u17BB\u17C6"))->relations,
              ElementsAre(U'o', U'u', U'm', U'n', U'g'));
  // Repeated texts stay twice; punctuation rows are kept here.
  for (std::string_view twice : {"\u179A", "\u17BB"}) {
    EXPECT_EQ(std::count_if(list.begin(), list.end(),
                            [&](const auto& e) { return e.text == twice; }),
              2);
  }
  EXPECT_NE(find_entry(k(U"\u17D4")), nullptr);
}

TEST(CharRelations, DerivedRowsSitRightAfterTheirConsonant) {
  const auto& list = *CHAR_RELATIONS;
  const std::string_view table = vanterol_core::khmer_text::character_relation_text();
  std::vector<std::string> derived_from;
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (table.find("\n" + list[i].text + ",") != std::string_view::npos) continue;
    if (!list[i].text.starts_with("\u17D2")) continue;  // the space-led row
    EXPECT_EQ(list[i].text, "\u17D2" + list[i - 1].text);
    EXPECT_EQ(list[i].relations, list[i - 1].relations);
    derived_from.push_back(list[i - 1].text);
  }
  std::vector<std::string> expected;
  for (char32_t c : {0x1780, 0x1781, 0x1782, 0x1784, 0x1785, 0x1786, 0x1787, 0x1789, 0x178A,
                     0x178B, 0x178C, 0x178E, 0x178F, 0x1790, 0x1791, 0x1792, 0x1793, 0x1795,
                     0x1796, 0x1797, 0x1798, 0x179B, 0x179C, 0x179D, 0x17A0, 0x17A1, 0x17A2}) {
    expected.push_back(k(std::u32string(1, c)));
  }
  EXPECT_THAT(derived_from, ElementsAreArray(expected));
}

TEST(CharRelations, ConcurrentFirstUseBuildsOneTable) {
  std::vector<const std::vector<CharRelationEntry>*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &*CHAR_RELATIONS; });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) {
    EXPECT_EQ(p, seen.front());
    EXPECT_EQ(p->size(), 144u);
  }
}

TEST(ParseCharRelations, ToleratesSloppyRowsAndSkipsBadOnes) {
  const std::string_view text =
      "\u1780,[k]\r\n"          // header, skipped although it looks like a row
      "  \u1781,[k,h]  \r\n"    // padded line, CRLF
      "\n"
      "   \n"
      "\u1782 [g]\n"            // no comma
      ",[a]\n"                  // empty text
      "\xE1\x9E,[a]\n"          // broken UTF-8
      "\u17B6,[[ A , ,ea,\u1780x ]]\n"  // all brackets go; pieces trimmed; first characters
      "\u17B7,\n"               // no relations at all still gives an entry
      "\u1780\u17D2\u1781,[k]\n"  // a cluster: no derived row
      "\u1782,k,g";             // brackets are optional; no final line feed
  const std::vector<CharRelationEntry> want = {
      {k(U"\u1781"), {U'k', U'h'}},
      {k(U"\u17D2\u1781"), {U'k', U'h'}},
      {k(U"\u17B6"), {U'A', U'e', U'\u1780'}},
      {k(U"\u17B7"), {}},
      {k(U"\u1780\u17D2\u1781"), {U'k'}},
      {k(U"\u1782"), {U'k', U'g'}},
      {k(U"\u17D2\u1782"), {U'k', U'g'}},
  };
  EXPECT_EQ(parse_char_relations(text), want);
}

TEST(CharPick, LettersListRelatedTexts) {
  const std::vector<std::string> want_k = {
      k(U"\u1780"),       k(U"\u17D2\u1780"), k(U"\u1781"),
      k(U"\u17D2\u1781"), k(U"\u1782"),       k(U"\u17D2\u1782"),
      k(U"\u1783"),       k(U"\u17D2\u1783"), k(U"\u17A0\u17D2\u1782"),
      k(U"\u17A0\u17D2\u1782\u17CA"),         k(U"\u17CB"),
      k(U"\u17CC"),       k(U"\u17CD"),       k(U"\u17CE"),
      k(U"\u17CF"),
  };
  EXPECT_EQ(char_pick_candidates('k'), want_k);
  EXPECT_EQ(char_pick_candidates('K'), want_k);
  EXPECT_EQ(related_texts(U'k'), want_k);
  // Both U+179A rows carry r or a; the r list keeps its table order.
  const auto r = char_pick_candidates('r');
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->front(), k(U"\u179A"));
  // A letter nothing relates to is still handled, with an empty list.
  EXPECT_EQ(char_pick_candidates('q'), std::vector<std::string>{});
  for (std::uint32_t key : {std::uint32_t{'1'}, std::uint32_t{' '}, std::uint32_t{'"'},
                            std::uint32_t{0xFF0D}, std::uint32_t{0xFF08}, std::uint32_t{0x1780},
                            std::uint32_t{'a' + 0x100}}) {
    EXPECT_EQ(char_pick_candidates(key), std::nullopt) << key;
  }
}

}  // namespace
}  // namespace vanterol_session
