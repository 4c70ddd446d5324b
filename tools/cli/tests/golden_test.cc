// The golden record's pieces: what a key's digest covers, how differences are
// named, which inputs are typed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vanterol/cli/golden.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"

namespace {

using vanterol_cli::golden_differences;
using vanterol_cli::golden_digest;
using vanterol_cli::golden_key_record;
using vanterol_session::SegmentedSession;
using vanterol_session::SessionOutcome;
using vanterol_session::SessionSnapshot;

// Everything the record of one key is made from, kept together so that a test can alter one part
// and take the digest again. The digest is computed anew on each call and never stored, so changes
// always count.
struct KeyState {
  SessionOutcome outcome{std::nullopt, true, false};
  SessionSnapshot snap;
  std::optional<SegmentedSession> segmented;

  std::uint64_t digest() const { return golden_digest(golden_key_record(outcome, snap, segmented)); }
};

// Gives each field that the changes below touch a value they really alter: two candidates to swap,
// two hints to shorten, a recommended mark to clear. A change that sets a field to the value it
// already has here would leave the digest equal and fail its case.
KeyState base_state() {
  KeyState s;
  s.snap.composition = "ab";
  s.snap.preedit = "ab";
  s.snap.candidates = {"x", "y"};
  s.snap.selected_index = 0;
  s.snap.candidate_display = {{"x", {"ab", "abb"}, true, false, false}, {"y", {}, false, false, false}};
  s.snap.segments = {{"x", "a", true}, {"y", "b", false}};
  s.snap.phrase_candidates = {{"xy", {{"a", "x", {"a"}}, {"b", "y", {}}}, false, true}};
  s.snap.focused_segment_index = 0;
  s.snap.segmented = true;
  s.segmented = SegmentedSession{"ab", {{"a", {"x", "z"}, 0, 1, 0}, {"b", {"y"}, 1, 2, 0}}, 0};
  return s;
}

// Each thing a key shows must change the digest when it changes.
TEST(GoldenRecord, DigestCoversEveryVisibleResult) {
  // Each entry names one visible result and edits it in place; the name is what a failure prints.
  // A new visible field needs a line here and, if its default equals the changed value, a
  // different value in base_state.
  const std::vector<std::pair<std::string, std::function<void(KeyState&)>>> changes = {
      {"commit text", [](KeyState& s) { s.outcome.commit_text = "x"; }},
      {"consumed", [](KeyState& s) { s.outcome.consumed = false; }},
      {"composition", [](KeyState& s) { s.snap.composition = "ba"; }},
      {"flat list order", [](KeyState& s) { std::swap(s.snap.candidates[0], s.snap.candidates[1]); }},
      {"selection", [](KeyState& s) { s.snap.selected_index = 1; }},
      {"flat hint", [](KeyState& s) { s.snap.candidate_display[0].roman_hints.pop_back(); }},
      {"hint moved to the next entry",
       [](KeyState& s) {
         // Read one after the other, the hints are still "ab" and "abb"; only their owner changes.
         // The digest must therefore also cover where the list of one entry ends.
         s.snap.candidate_display[0].roman_hints = {"ab"};
         s.snap.candidate_display[1].roman_hints = {"abb"};
       }},
      {"recommended mark", [](KeyState& s) { s.snap.candidate_display[0].recommended = false; }},
      {"segment preview focus", [](KeyState& s) { s.snap.segments[1].focused = true; }},
      {"phrase text", [](KeyState& s) { s.snap.phrase_candidates[0].text = "yx"; }},
      {"phrase segment boundary",
       [](KeyState& s) {
         // The inputs "a" and "b" become "ab" and "", which join to the same text. A digest over
         // the joined letters would miss the moved boundary.
         s.snap.phrase_candidates[0].segments[0].input = "ab";
         s.snap.phrase_candidates[0].segments[1].input = "";
       }},
      {"phrase hint", [](KeyState& s) { s.snap.phrase_candidates[0].segments[1].roman_hints = {"b"}; }},
      {"phrase verified", [](KeyState& s) { s.snap.phrase_candidates[0].lexicon_verified = false; }},
      {"phrase selection", [](KeyState& s) { s.snap.selected_phrase_index = 1; }},
      {"segment edit", [](KeyState& s) { s.snap.segment_edit_index = 0; }},
      {"segment choice list", [](KeyState& s) { s.segmented->choices[0].candidates.pop_back(); }},
      {"segment choice selection", [](KeyState& s) { s.segmented->choices[0].selected = 1; }},
      {"segment choice range", [](KeyState& s) { s.segmented->choices[1].start = 0; }},
      {"no segment choices", [](KeyState& s) { s.segmented.reset(); }},
  };
  const std::uint64_t base = base_state().digest();
  // Two states built separately must agree. Without that, the inequalities below would prove
  // nothing.
  EXPECT_EQ(base, base_state().digest());
  for (const auto& [name, change] : changes) {
    // Starts from a fresh state each time, so every change is tested alone and cannot hide behind
    // an earlier one.
    KeyState s = base_state();
    change(s);
    EXPECT_NE(s.digest(), base) << name;
  }
}

TEST(GoldenRecord, DifferencesNameTheKeysInOrder) {
  // A line holds the mode, the whole input, the prefix typed so far and the digest, separated by
  // tabs. The first three name the key; the digest is what may change under it.
  const std::vector<std::string> committed = {
      "shadow\tka\tk\t01", "shadow\tka\tka\t02", "shadow\tko\tk\t03", "hybrid\tka\tk\t04"};
  const std::vector<std::string> current = {
      "shadow\tka\tk\t01", "shadow\tka\tka\tff", "hybrid\tka\tk\tee", "hybrid\tkz\tk\t05"};
  EXPECT_TRUE(golden_differences(committed, committed, 10).empty());
  // Lines are matched by key, not by position: 02 became ff and 04 became ee, so those keys
  // changed; ko has no current line and is missing; kz has no committed line and is new. The
  // unchanged first key is not mentioned.
  EXPECT_EQ(golden_differences(committed, current, 10),
            (std::vector<std::string>{"shadow\tka\tka changed", "shadow\tko\tk missing",
                                      "hybrid\tka\tk changed", "hybrid\tkz\tk new"}));
  // The limit keeps the first differences in the same order and drops the rest.
  EXPECT_EQ(golden_differences(committed, current, 2),
            (std::vector<std::string>{"shadow\tka\tka changed", "shadow\tko\tk missing"}));
}

// Gives each test its own directory of set files, made before it and removed with all its contents
// after it, so that no file carries over from one test to the next.
class GoldenInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vanterol-golden-inputs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::filesystem::path dir_;
};

TEST_F(GoldenInputs, EverySetInNameOrderEachInputOnce) {
  write("b_chat.tsv", "# chat\nsok\tx\nka\ty\n");
  write("a_typing.tsv", "ka\tz\nkhnhom\tw\n");
  write("notes.txt", "zz\tq\n");
  const auto inputs = vanterol_cli::golden_inputs(dir_);
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_EQ(*inputs, (std::vector<std::string>{"ka", "khnhom", "sok"}));
}

TEST_F(GoldenInputs, UnreadableSetsAreErrors) {
  write("bad.tsv", "no tab here\n");
  const auto bad = vanterol_cli::golden_inputs(dir_);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("bad.tsv"), std::string::npos) << bad.error();

  // With the bad file gone, the next error can only come from the directory. Its .tsv name makes
  // it count as a set, and it has to be reported, not passed over.
  std::filesystem::remove(dir_ / "bad.tsv");
  std::filesystem::create_directory(dir_ / "folder.tsv");
  const auto folder = vanterol_cli::golden_inputs(dir_);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("folder.tsv"), std::string::npos) << folder.error();

  EXPECT_FALSE(vanterol_cli::golden_inputs(dir_ / "missing"));
}

// One line per key, named by its prefix; the session starts afresh for each
// input, so one prefix shows the same results in any input.
TEST(GoldenLines, OneLinePerPrefixFromAFreshComposition) {
  using vanterol_core::roman_lookup::Transliterator;
  auto engine = Transliterator::from_default_data_with_config(
      vanterol_cli::golden_decoder_config(vanterol_core::decoder::DecoderMode::Shadow));
  ASSERT_TRUE(engine);
  const std::vector<std::string> inputs = {"tov", "t"};
  const auto lines = vanterol_cli::golden_lines(
      "shadow", std::make_unique<const Transliterator>(std::move(*engine)), inputs);
  // "tov" is typed as t, to, tov and "t" as itself, so three lines and one make four.
  ASSERT_EQ(lines.size(), 4u);
  // Both helpers cut at the last tab: the key is all that stands before it and the digest all that
  // follows.
  const auto key = [](const std::string& line) { return line.substr(0, line.rfind('\t')); };
  const auto digest = [](const std::string& line) { return line.substr(line.rfind('\t') + 1); };
  EXPECT_EQ(key(lines[0]), "shadow\ttov\tt");
  EXPECT_EQ(key(lines[2]), "shadow\ttov\ttov");
  EXPECT_EQ(key(lines[3]), "shadow\tt\tt");
  EXPECT_EQ(digest(lines[0]).size(), 16u);
  EXPECT_EQ(digest(lines[3]), digest(lines[0]));
  EXPECT_NE(digest(lines[2]), digest(lines[0]));
}

}  // namespace
