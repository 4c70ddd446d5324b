/*
 * Pins down the TOML form of a configuration in both directions: the exact text written, the forms
 * the reader accepts, and the kind, position and wording of errors. kDefaultText ties the
 * directions together, since the writer must produce it from Config{} and the reader must turn it
 * back into Config{}. Three error kinds are told apart: Serialize for values that cannot be
 * written, Parse for faulty text, and Io for bytes that are not UTF-8. The tests work on strings
 * in memory, so they need no files and no order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vanterol/config/config.h"

namespace vanterol_config {
namespace {

using ::testing::HasSubstr;

// Compared byte for byte, so a change to a default value, the key order, the blank line between
// tables or the final newline must be made here too.
constexpr std::string_view kDefaultText =
    "[next_word]\n"
    "enabled = true\n"
    "count = 5\n"
    "learn_from_typing = true\n"
    "\n"
    "[packs]\n"
    "enabled = [\"personal\"]\n";

// Replaces the default list, "personal" included, and leaves next_word at its defaults.
Config with_packs(std::vector<std::string> keys) {
  Config c;
  c.packs.enabled = std::move(keys);
  return c;
}

TEST(WriteConfigText, DefaultIsExactText) {
  auto text = write_config_text(Config{});
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, kDefaultText);
}

// Up to one key stays on the table's single line; from two on, each key gets its own line,
// indented by four spaces and ended by a comma, the last one included. The repeated "x" shows that
// the writer neither removes duplicates nor sorts.
TEST(WriteConfigText, PackArrayLayout) {
  const struct {
    std::vector<std::string> keys;
    std::string line;
  } cases[] = {
      {{}, "enabled = []\n"},
      {{"a"}, "enabled = [\"a\"]\n"},
      {{"a", "b"}, "enabled = [\n    \"a\",\n    \"b\",\n]\n"},
      {{"x", "y", "x"}, "enabled = [\n    \"x\",\n    \"y\",\n    \"x\",\n]\n"},
  };
  for (const auto& c : cases) {
    auto text = write_config_text(with_packs(c.keys));
    ASSERT_TRUE(text.has_value());
    // Everything before the array is fixed, so a mismatch in a case comes down to the layout of
    // its list.
    const std::string head =
        "[next_word]\nenabled = true\ncount = 5\nlearn_from_typing = true\n\n[packs]\n";
    EXPECT_EQ(*text, head + c.line);
  }
}

TEST(WriteConfigText, WrittenTextReadsBackToSameValues) {
  // These keys need escaping or are easily altered: quotes, a backslash, control characters,
  // non-ASCII text, an empty string and a capital letter. All must come back unchanged, so the
  // config text must not normalize keys the way pack entries are normalized.
  Config odd = with_packs(
      {"with \"quote\"", "back\\slash", "tab\tnl\ncr\r", "ctl\x01\x7f", "ខ្មែរ", "", "Personal"});
  // Each value differs from its default (true, 5, true), so a field that was dropped and refilled
  // with its default would show up.
  odd.next_word = {false, 0, false};
  Config largest;
  // TOML integers are signed 64-bit here, so 9223372036854775807 is the largest count that can be
  // written, although the field is unsigned.
  largest.next_word.count = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The list covers the empty, single-key and multi-line array layouts as well as the extreme
  // values.
  for (const Config& config : {Config{}, odd, largest, with_packs({}), with_packs({"a", "b"})}) {
    auto text = write_config_text(config);
    ASSERT_TRUE(text.has_value());
    auto back = read_config_text(*text);
    ASSERT_TRUE(back.has_value()) << back.error().text() << "\n" << *text;
    EXPECT_EQ(*back, config) << *text;
  }
}

TEST(WriteConfigText, ValuesTomlCannotHoldAreSerializeErrors) {
  Config big;
  // The cast comes before the addition, so the sum is unsigned and gives 9223372036854775808
  // instead of overflowing a signed integer.
  big.next_word.count = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  auto r = write_config_text(big);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ConfigError::Kind::Serialize);
  EXPECT_THAT(r.error().text(), HasSubstr("count"));

  // The byte 0xff never occurs in UTF-8, so the key has no TOML string form. Writing it is a
  // Serialize error, whereas reading such a byte is an Io error.
  r = write_config_text(with_packs({"bad\xff"}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ConfigError::Kind::Serialize);
}

// In the array forms, values are matched to fields by position: `[false, 3, true]` means enabled,
// count, learn_from_typing. In `packs = [["x"]]` the outer array stands for the table and the
// inner one for its `enabled` list. Unknown keys are skipped whatever their type, so `Enabled = 3`
// does not disturb `enabled`.
TEST(ReadConfigText, AcceptedForms) {
  const struct {
    const char* name;
    std::string text;
    // Config{} lists "personal", so a case that expects no packs has to spell out the empty list.
    Config want;
  } cases[] = {
      {"default", std::string(kDefaultText), Config{}},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kDefaultText), Config{}},
      {"inline tables",
       "next_word = { enabled = false, count = 7, learn_from_typing = true }\n"
       "packs = { enabled = [] }\n",
       Config{{false, 7, true}, PackConfig{{}}}},
      {"dotted keys, file order differs from declaration order",
       "packs.enabled = ['a', \"b\"]\n"
       "next_word.learn_from_typing = false\nnext_word.count = 0\nnext_word.enabled = true\n",
       Config{{true, 0, false}, PackConfig{{"a", "b"}}}},
      {"array forms", "next_word = [false, 3, true]\npacks = [[\"x\"]]\n",
       Config{{false, 3, true}, PackConfig{{"x"}}}},
      {"array forms ignore extra values",
       "next_word = [true, 1, false, 'extra', 9]\npacks = [[], 5, 'more']\n",
       Config{{true, 1, false}, PackConfig{{}}}},
      {"unknown keys and tables are ignored",
       "top = 1\n[next_word]\nenabled = true\ncount = 5\nlearn_from_typing = true\n"
       "colour = 'red'\nnested = { deep = [1, 2] }\n[packs]\nenabled = ['personal']\n"
       "Enabled = 3\n[other]\nx = 1979-05-27\n",
       Config{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_config_text(c.text);
    // ASSERT leaves the whole test at the first text that fails to read, because the next line
    // dereferences the result.
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, c.want);
  }
}

// Each text fails to read; the error holds every listed fragment.
TEST(ReadConfigText, ErrorsNameTheKeyAtFault) {
  // Two valid halves: a case spoils one and keeps the other whole when a single fault is wanted.
  // Lines that assign `packs` or `next_word` directly come before any header, since TOML would
  // otherwise put them inside the table opened last.
  const std::string nw = "[next_word]\nenabled = true\ncount = 5\nlearn_from_typing = true\n";
  const std::string pk = "[packs]\nenabled = []\n";
  const struct {
    std::string text;
    // An empty list leaves the wording open, and the case then checks only the kind and that a
    // position is given.
    std::vector<std::string> fragments;
  } cases[] = {
      {"", {"missing field `next_word`"}},
      {pk, {"missing field `next_word`"}},
      {nw, {"missing field `packs`"}},
      {"[next_word]\nenabled = true\nlearn_from_typing = true\n" + pk,
       {"missing field `count`", "`next_word`"}},
      {"[next_word]\n" + pk, {"missing field `enabled`", "`next_word`"}},
      {nw + "[packs]\n", {"missing field `enabled`", "`packs`"}},
      {"[next_word]\nenabled = true\ncount = -1\nlearn_from_typing = true\n" + pk,
       {"invalid value: integer `-1`, expected u64", "`next_word.count`"}},
      {"[next_word]\nenabled = true\ncount = 5.0\nlearn_from_typing = true\n" + pk,
       {"invalid type: floating point `5.0`, expected u64", "`next_word.count`"}},
      {"[next_word]\nenabled = true\ncount = \"5\"\nlearn_from_typing = true\n" + pk,
       {"invalid type: string \"5\", expected u64", "`next_word.count`"}},
      {"[next_word]\nenabled = 1\ncount = 5\nlearn_from_typing = true\n" + pk,
       {"invalid type: integer `1`, expected a boolean", "`next_word.enabled`"}},
      {nw + "[packs]\nenabled = 1\n",
       {"invalid type: integer `1`, expected a sequence", "`packs.enabled`"}},
      {nw + "[packs]\nenabled = ['a', 2]\n",
       {"invalid type: integer `2`, expected a string", "`packs.enabled[1]`"}},
      {"next_word = 5\n" + pk,
       {"invalid type: integer `5`, expected struct NextWordConfig", "`next_word`"}},
      {"packs = 'x'\n" + nw, {"invalid type: string \"x\", expected struct PackConfig", "`packs`"}},
      {"next_word = [true, 5]\n" + pk,
       {"invalid length 2, expected struct NextWordConfig with 3 elements", "`next_word`"}},
      {"packs = []\n" + nw,
       {"invalid length 0, expected struct PackConfig with 1 element", "`packs`"}},
      {"next_word = [true, 'x', true]\n" + pk, {"expected u64", "`next_word[1]`"}},
      {"packs = [['a', true]]\n" + nw, {"expected a string", "`packs[0][1]`"}},
      {"packs = ['a']\n" + nw, {"expected a sequence", "`packs[0]`"}},
      // An array of tables is the array form holding a table.
      {nw + "[[packs]]\nenabled = []\n", {"invalid type: map, expected a sequence", "`packs[0]`"}},
      // The first wrong value in file order wins, whatever the names sort to.
      {"[packs]\nenabled = 1\n[next_word]\nenabled = 1\n", {"`packs.enabled`"}},
      {"[next_word]\nlearn_from_typing = 1\nenabled = 1\n" + pk, {"`next_word.learn_from_typing`"}},
      // A wrong value comes before a missing top-level table...
      {"[packs]\nenabled = 1\n", {"`packs.enabled`"}},
      // ...but a table's own missing keys are reported when that table is read.
      {"[next_word]\nenabled = true\nlearn_from_typing = true\n[packs]\nenabled = 1\n",
       {"missing field `count`"}},
      // Key names match exactly, case included.
      {"[next_word]\nEnabled = true\ncount = 5\nlearn_from_typing = true\n" + pk,
       {"missing field `enabled`"}},
      // Repeated keys, in any form, and invalid TOML.
      {nw + "[next_word]\n" + pk, {"next_word"}},
      {"next_word = { enabled = true, count = 5, learn_from_typing = true }\n" + nw + pk, {}},
      {"[next_word]\nenabled = true\nenabled = true\ncount = 5\nlearn_from_typing = true\n" + pk,
       {}},
      {"next_word = [\n", {}},
      {"count = 99999999999999999999\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_config_text(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::Parse);
    // Even a missing field must carry a position, including in the empty text, where there is no
    // line to blame.
    EXPECT_TRUE(r.error().position().has_value());
    // Indexes in the reported path count from zero: in `['a', 2]` the wrong element is
    // `packs.enabled[1]`.
    for (const auto& f : c.fragments) EXPECT_THAT(r.error().text(), HasSubstr(f));
  }
}

TEST(ReadConfigText, ErrorsSayWhere) {
  auto r = read_config_text("[next_word]\ncount = 5\nenabled = 'yes'\n");
  ASSERT_FALSE(r.has_value());
  // Lines and columns count from one, and the position is that of the value, not the key: in
  // `enabled = 'yes'` the opening quote is the eleventh character.
  EXPECT_EQ(r.error().position(), (TextPosition{3, 11}));
  EXPECT_THAT(r.error().text(), HasSubstr("line 3, column 11"));

  r = read_config_text("[next_word]\nenabled = true\n\ncount = = 5\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().position()->line, 4u);
  EXPECT_THAT(r.error().text(), HasSubstr("line 4"));
}

TEST(ReadConfigText, TextThatIsNotUtf8IsAnIoError) {
  // Three ways to break UTF-8: a byte that is never valid, a lead byte followed by a quote instead
  // of its continuation, and an encoded surrogate (U+D800). The last two sit inside TOML strings,
  // yet the error must still be Io and not Parse.
  for (std::string_view text : {"\xff", "[packs]\nenabled = ['\xc3']\n", "a = '\xed\xa0\x80'\n"}) {
    auto r = read_config_text(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::Io);
  }
}

}  // namespace
}  // namespace vanterol_config
