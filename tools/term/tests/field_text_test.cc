// How a field's text is shown: whole when short, by its ends when long, and
// on a terminal only its start.
#include "vanterol/term/field_text.h"

#include <gtest/gtest.h>

#include <string>

#include "vanterol/support/utf8.h"
#include "vanterol/term/display_width.h"

namespace vanterol_term {
namespace {

const std::string kKa = "\u1780";                  // one cell
const std::string kKhnhom = "\u1781\u17D2\u1789\u17BB\u17C6";  // two cells, three signs

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(FieldTextTest, TextsUpToTheLimitAreShownWholeWithTheirMarks) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"", ""},
      {"khnhom", "khnhom"},
      {"a\nb\tc\x01", "a\u21B5b\u21E5c?"},
      {std::string(kWholeCells, 'a'), std::string(kWholeCells, 'a')},
      // More bytes than the limit, fewer cells: still whole.
      {repeat(kKhnhom, kWholeCells / 2), repeat(kKhnhom, kWholeCells / 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_field_text(c.text), c.shown) << c.text;
}

TEST(FieldTextTest, ALongTextShowsBothEndsAndCountsWhatIsLeftOut) {
  std::string paste;
  for (std::size_t i = 0; i < 100'000; ++i) paste += static_cast<char>('a' + i % 26);
  const std::string shown = plain_field_text(paste);
  EXPECT_EQ(shown, paste.substr(0, kEndCells) + "\u2026(" + std::to_string(100'000 - 2 * kEndCells) +
                       " more)\u2026" + paste.substr(paste.size() - kEndCells));
  // One past the limit already elides.
  const std::string over(kWholeCells + 1, 'x');
  EXPECT_EQ(plain_field_text(over), std::string(kEndCells, 'x') + "\u2026(" +
                                        std::to_string(kWholeCells + 1 - 2 * kEndCells) +
                                        " more)\u2026" + std::string(kEndCells, 'x'));
}

TEST(FieldTextTest, KhmerIsCutBetweenClustersAndEveryCharacterIsCounted) {
  // Clusters of a letter and signs of no width: neither end may keep a
  // sign without its letter, and what is shown plus what is counted is all.
  const std::string text = repeat(kKa + kKhnhom, 200);
  const std::string shown = plain_field_text(text);
  const auto open = shown.find("\u2026(");
  const auto close = shown.find(" more)\u2026");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  const std::string head = shown.substr(0, open);
  const std::string tail = shown.substr(close + std::string(" more)\u2026").size());
  const std::size_t counted = std::stoul(shown.substr(open + 4, close - open - 4));
  EXPECT_EQ(vanterol_support::scalar_count(head) + counted + vanterol_support::scalar_count(tail),
            vanterol_support::scalar_count(text));
  EXPECT_LE(display_width(head), kEndCells);
  EXPECT_LE(display_width(tail), kEndCells);
  EXPECT_EQ(text.rfind(tail), text.size() - tail.size());
  EXPECT_EQ(text.find(head), 0u);
  // Every character here is three bytes: the one after the head, and the
  // tail's first, each take a cell.
  EXPECT_GT(display_width(text.substr(head.size(), 3)), 0u) << "the head keeps its signs";
  EXPECT_GT(display_width(tail.substr(0, 3)), 0u) << "the tail starts with a letter";
}

TEST(FieldTextTest, ATerminalGetsTheStartThatFitsItsWidth) {
  const std::string paste(100'000, 'a');
  EXPECT_EQ(visible_head(paste, 80), std::string(80, 'a'));
  EXPECT_EQ(visible_width_upto(paste, 80), 80u);
  EXPECT_EQ(visible_width_upto("ab\n", 80), 3u);
  // The signs after the last letter that fits stay with it.
  EXPECT_EQ(visible_head(kKhnhom + kKhnhom, 2), kKhnhom);
  EXPECT_EQ(visible_head("a\tb", 2), "a\u21E5");
}

}  // namespace
}  // namespace vanterol_term
