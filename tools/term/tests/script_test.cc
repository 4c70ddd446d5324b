// The whole input method through vanterol-term's script mode: start-up,
// controller, handler, debounced refinement, panel, bridge, adapter, session
// and the built-in engine.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.h"
#include "vanterol/qorin/formats/vocab.h"

namespace vanterol_term::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kKhnhom = "\u1781\u17D2\u1789\u17BB\u17C6";

// The frame printed after step `n` (from 1).
std::string frame(const std::string& out, int n) {
  const std::string head = "-- " + std::to_string(n) + " ";
  const auto start = out.find(head);
  if (start == std::string::npos) return "";
  const auto end = out.find("\n-- ", start + 1);
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void expect_clean(const ProgramRun& run) {
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr("Sanitizer")));
  EXPECT_THAT(run.err, Not(HasSubstr("runtime error")));
}

TEST(ScriptTest, KhnhomThenReturnCommitsAndSpaceMovesTheSelection) {
  const ProgramRun run = run_script("wait-ready\nk\nh\nn\nh\no\nm\nspace\nUp\nReturn\n", fresh_dir("commit"));
  expect_clean(run);
  EXPECT_THAT(frame(run.out, 1), HasSubstr("status: ready"));
  const std::string typed = frame(run.out, 7);
  EXPECT_THAT(typed, HasSubstr("field A* | [khnhom]"));
  EXPECT_THAT(typed, HasSubstr(">1 " + kKhnhom));
  EXPECT_THAT(frame(run.out, 8), HasSubstr(">2 "));          // Space: the next row
  EXPECT_THAT(frame(run.out, 8), Not(HasSubstr(">1 ")));
  EXPECT_THAT(frame(run.out, 9), HasSubstr(">1 " + kKhnhom));  // Up: back again
  const std::string committed = frame(run.out, 10);
  EXPECT_THAT(committed, HasSubstr("field A* | " + kKhnhom + "\n"));
  EXPECT_THAT(committed, Not(HasSubstr("panel:")));
}

// A frame without its step header and the blank lines after it.
std::string body(const std::string& frame_text) {
  std::string out = frame_text.substr(std::min(frame_text.find('\n'), frame_text.size()));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ScriptTest, EscapeAfterRetypingASegmentShowsThePhraseRowsAgain) {
  const ProgramRun run = run_script(
      "wait-ready\nk\nn\nh\no\nm\ns\na\nl\na\nTab\nx\nEscape\n", fresh_dir("retype"));
  expect_clean(run);
  const std::string before = frame(run.out, 10);  // knhomsala typed: the phrase surface
  ASSERT_THAT(before, HasSubstr("| phrase |"));
  ASSERT_THAT(before, HasSubstr(">1 "));
  EXPECT_THAT(frame(run.out, 12), HasSubstr("[xsala]"));
  const std::string restored = frame(run.out, 13);
  EXPECT_THAT(restored, HasSubstr("[knhomsala]"));
  EXPECT_EQ(body(restored), body(before)) << "the panel as it was before the edit, rows and all";
}

TEST(ScriptTest, ALoneDigitCommitsAtOnceButPicksWhileComposing) {
  const ProgramRun run = run_script("wait-ready\n1\nk\nh\nn\nh\no\nm\n2\n", fresh_dir("digit"));
  expect_clean(run);
  // On its own the digit (or its one reading) goes straight into the document.
  const std::string lone = frame(run.out, 2);
  EXPECT_THAT(lone, Not(HasSubstr("[")));
  EXPECT_THAT(lone, Not(HasSubstr("panel:")));
  EXPECT_THAT(lone, Not(HasSubstr("field A* |\n")));
  // While composing, a digit picks a row of the page instead.
  EXPECT_THAT(frame(run.out, 9), HasSubstr("[khnhom]"));
  EXPECT_THAT(frame(run.out, 9), HasSubstr(">2 "));
}

// Nothing typed is lost: a mark among the letters is committed in its place,
// and a reading picked for the start or the end of a segment leaves the rest
// of its letters to be read.
TEST(ScriptTest, MarksAndShorterPicksKeepEveryTypedLetter) {
  const std::string bongnham_bay = "\u1794\u1784\u1789\u17C9\u17B6\u17C6\u1794\u17B6\u1799";
  const std::string nov = "\u1793\u17C5";
  const std::vector<std::string> edit_bayhoy = {"b", "o", "n", "g", "n", "h", "a", "m", "b", "a",
                                                "y", "h", "o", "y", "n", "o", "v", "Tab", "Right"};
  const struct {
    std::vector<std::string> keys;
    std::string committed;
    std::string picked = "";  // the row then picked by its number, if any
  } cases[] = {
      {{"k", "n", "h", "o", "m", "."}, kKhnhom + "."},
      {{"b", "o", "n", "g", "t", "o", "v", "n", "a", "?"}, "\u1794\u1784\u1791\u17C5\u178E\u17B6?"},
      {{"t", "o", "v", ".", "p", "h", "s", "a", "r"}, "\u1791\u17C5.\u1795\u17D2\u179F\u17B6\u179A"},
      {{"b", "o", "n", "g", ","}, "\u1794\u1784,"},
      // Segments bongnham | bayhoy | nov, "bayhoy" edited; its row of bay or
      // of hoy is picked, and the rest is read on its own (hoy as ហើយ).
      {edit_bayhoy, bongnham_bay + "\u17A0\u17BE\u1799" + nov, "\u1794\u17B6\u1799"},
      {edit_bayhoy, bongnham_bay + "\u17A0\u17BB\u1799" + nov, "\u17A0\u17BB\u1799"},
  };
  // Each in a fresh program: what an earlier commit taught would reorder the
  // rows picked by number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.committed + " " + c.picked);
    std::string script = "wait-ready\n";
    for (const auto& k : c.keys) script += k + "\n";
    int steps = static_cast<int>(c.keys.size()) + 1;
    if (!c.picked.empty()) {
      // The row's number as the panel shows it: " 4 word" or ">4 word".
      const ProgramRun shown = run_script(script, fresh_dir("marks"));
      const std::string panel = frame(shown.out, steps);
      const auto at = panel.find(" " + c.picked + "\n");
      ASSERT_NE(at, std::string::npos) << panel;
      ASSERT_GE(at, 1u);
      script += std::string(1, panel[at - 1]) + "\n";
      ++steps;
    }
    script += "Return\n";
    const ProgramRun run = run_script(script, fresh_dir("marks"));
    expect_clean(run);
    // The field line ends with what Return committed.
    const std::string after = frame(run.out, steps + 1);
    const auto line = after.find("field A* | ");
    ASSERT_NE(line, std::string::npos);
    const std::string field = after.substr(line, after.find('\n', line) - line);
    EXPECT_TRUE(field.ends_with(c.committed)) << field;
  }
}

// A FIFO named model.safetensors beside a sound configuration and vocabulary:
// the refinements go on without the model instead of hanging, the status line
// says why it would not load, and the verbose log says so once, however many
// refinements ask for it.
TEST(ScriptTest, AModelThatWillNotLoadIsNamedOnTheStatusLineAndInTheLogOnce) {
  const std::string home = fresh_dir("model");
  const std::string resources = home + "/resources";
  std::filesystem::create_directories(resources);
  ASSERT_EQ(::mkfifo((resources + "/model.safetensors").c_str(), 0600), 0);
  std::ofstream(resources + "/config.json")
      << R"({"vocab_size": 8, "d_model": 4, "d_kv": 2, "d_ff": 8, "num_layers": 1,
            "num_heads": 2, "relative_attention_num_buckets": 8,
            "relative_attention_max_distance": 16, "dropout_rate": 0.1,
            "layer_norm_epsilon": 1e-6, "initializer_factor": 1.0,
            "feed_forward_proj": "relu", "tie_word_embeddings": true,
            "is_encoder_decoder": true, "use_cache": true, "model_type": "t5",
            "pad_token_id": 0, "eos_token_id": 1, "decoder_start_token_id": 0})";
  const std::vector<std::string_view> words = {"\u1780"};
  const auto trie = vanterol_qorin::formats::build_vocab_trie(words);
  std::ofstream(resources + "/vocab.trie", std::ios::binary)
      .write(reinterpret_cast<const char*>(trie.data()), static_cast<std::streamsize>(trie.size()));

  const ProgramRun run =
      run_script("wait-ready\nk\na\nwait 400\nk\nwait 400\nBackSpace\nwait 400\n", home, "",
                 "--resources '" + resources + "' --verbose");
  expect_clean(run);
  EXPECT_THAT(frame(run.out, 3), Not(HasSubstr("model:")));
  const std::string reason = "model: cannot open " + resources + "/model.safetensors: not a regular file";
  EXPECT_THAT(frame(run.out, 4), HasSubstr("refinements 1"));
  EXPECT_THAT(frame(run.out, 4), HasSubstr(reason));
  EXPECT_THAT(frame(run.out, 8), HasSubstr("refinements 3"));
  EXPECT_THAT(frame(run.out, 8), HasSubstr(reason));
  std::size_t logged = 0;
  for (auto at = run.err.find("qorin lazy load failed"); at != std::string::npos;
       at = run.err.find("qorin lazy load failed", at + 1)) {
    ++logged;
  }
  EXPECT_EQ(logged, 1u) << run.err;
  EXPECT_THAT(run.err, HasSubstr("model.safetensors: not a regular file")) << run.err;
}

TEST(ScriptTest, KeysInARowGiveOneRefinementForTheLastPreedit) {
  // Real threads: the refinement runs on the controller's refine queue.
  const ProgramRun run = run_script("wait-ready\nk\nh\nn\nwait 400\no\nwait 400\n", fresh_dir("refine"),
                             "VANTEROL_SPAN_PROPOSALS=static-test");
  expect_clean(run);
  EXPECT_THAT(frame(run.out, 4), HasSubstr("refinements 0"));
  EXPECT_THAT(frame(run.out, 5), HasSubstr("refinements 1"));
  EXPECT_THAT(frame(run.out, 5), HasSubstr("[khn]"));
  EXPECT_THAT(frame(run.out, 7), HasSubstr("refinements 2"));
}

TEST(ScriptTest, WithoutTheRefinerNoRefinementReachesTheEngine) {
  const ProgramRun run = run_script("wait-ready\nk\nwait 300\n", fresh_dir("norefine"));
  expect_clean(run);
  // The front end still asks; the adapter answers without a visible refiner.
  EXPECT_THAT(frame(run.out, 3), HasSubstr("[k]"));
  EXPECT_THAT(frame(run.out, 3), HasSubstr("panel:"));
}

TEST(ScriptTest, AFifoAtTheLogPathDoesNotHoldTheInputMethod) {
  // The warm-up writes a line to the log file before it stores its session;
  // a pipe nobody reads in the log file's place (on either system's path)
  // must not hold it there.
  const std::string home = fresh_dir("fifo-log");
  for (const std::string& dir : {home + "/Library/Logs", home + "/.local/state/vanterol"}) {
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir + "/vanterol-imk-panic.log").c_str(), 0600), 0);
  }
  // Held, the warm-up would never end, and wait-ready would give up.
  const ProgramRun run = run_script("wait-ready\nk\nS-h\n", home);
  expect_clean(run);
  EXPECT_THAT(frame(run.out, 1), HasSubstr("status: ready"));
  EXPECT_THAT(frame(run.out, 3), HasSubstr("field A* | [kh]\n"));
}

TEST(ScriptTest, ASwitchedFieldKeepsNoStaleMarkedText) {
  const ProgramRun run = run_script(
      "wait-ready\nk\nn\nh\no\nm\nswitch-field\nwait-ready\nb\nswitch-field\nReturn\n",
      fresh_dir("fields"));
  expect_clean(run);
  // Leaving a field settles its composition: its marked text goes with it.
  EXPECT_THAT(frame(run.out, 7), HasSubstr("field A  |\n"));
  EXPECT_THAT(frame(run.out, 9), HasSubstr("field B* | [b]"));
  // Back in A nothing is composed, so Return reaches the field; B keeps its
  // own marked text until it is left, then loses it the same way.
  const std::string last = frame(run.out, 11);
  EXPECT_THAT(last, HasSubstr("passed"));
  EXPECT_THAT(last, HasSubstr("field A* | \u21B5\n"));
  EXPECT_THAT(last, HasSubstr("field B  |\n"));
}

TEST(ScriptTest, KeysTheInputMethodPassesOnReachTheField) {
  // knhom commits ខ្ញុំ; BackSpace then takes the whole character, not its
  // last sign, and the keys that type nothing are named by the field.
  const ProgramRun run = run_script(
      "wait-ready\nk\nn\nh\no\nm\nReturn\nBackSpace\nHome\nDelete\nF5\nC-End\n",
      fresh_dir("field-keys"));
  expect_clean(run);
  EXPECT_THAT(frame(run.out, 7), HasSubstr("field A* | " + kKhnhom + "\n"));
  EXPECT_THAT(frame(run.out, 8), HasSubstr("field A* |\n"));
  EXPECT_THAT(frame(run.out, 9), HasSubstr("passed | key Home"));
  EXPECT_THAT(frame(run.out, 10), HasSubstr("passed | key Delete"));
  EXPECT_THAT(frame(run.out, 11), HasSubstr("passed | key F5"));
  EXPECT_THAT(frame(run.out, 12), HasSubstr("passed | shortcut C-End"));
}

TEST(ScriptTest, CommandHeldCancelsAndPassesTheKey) {
  const ProgramRun run = run_script("wait-ready\nk\nCmd-c\n", fresh_dir("command"));
  expect_clean(run);
  const std::string f = frame(run.out, 3);
  EXPECT_THAT(f, HasSubstr("field A* |\n"));
  EXPECT_THAT(f, Not(HasSubstr("panel:")));
  EXPECT_THAT(f, HasSubstr("shortcut Cmd-c"));
}

TEST(ScriptTest, ALongPasteKeepsEveryLetterAndFramesOfBoundedSize) {
  // Frames of a whole 3,000-letter field would grow to megabytes over the
  // paste (and to gigabytes over a 100,000-letter one); by their ends they
  // stay small, and BackSpace and Return still see every letter.
  std::string letters;
  for (int i = 0; i < 3000; ++i) letters += static_cast<char>('a' + i * 7 % 26);
  std::string script = "wait-ready\n";
  for (char c : letters) script += std::string(1, c) + "\n";
  script += "BackSpace\nReturn\n";
  const ProgramRun run = run_script(script, fresh_dir("paste"));
  expect_clean(run);
  const int steps = static_cast<int>(letters.size()) + 3;
  ASSERT_THAT(frame(run.out, steps), HasSubstr("-- " + std::to_string(steps) + " Return"));
  // Past the letters that are decoded a frame has the two fields and the
  // status line alone.
  std::size_t largest = 0;
  for (std::size_t at = run.out.find("-- 200 "); at != std::string::npos;) {
    const std::size_t next = run.out.find("\n-- ", at);
    largest = std::max(largest, (next == std::string::npos ? run.out.size() : next) - at);
    at = next == std::string::npos ? next : next + 1;
  }
  EXPECT_LT(largest, 400u);
  const std::string typed = letters.substr(0, letters.size() - 1);
  const std::string ends = typed.substr(0, 60) + "\u2026(" + std::to_string(typed.size() - 120) +
                           " more)\u2026" + typed.substr(typed.size() - 60);
  EXPECT_THAT(frame(run.out, steps - 1), HasSubstr("field A* | [" + ends + "]\n"));
  EXPECT_THAT(frame(run.out, steps), HasSubstr("field A* | " + ends + "\n"));
}

TEST(ScriptTest, BadScriptLinesAreReportedWithTheirLine) {
  struct Case {
    const char* script;
    const char* message;
  };
  for (const Case& c : {Case{"k\nFrobnicate\n", "line 2: unknown key word: Frobnicate"},
                        Case{"wait soon\n", "line 1: bad wait time: soon"},
                        Case{"wait -5\n", "bad wait time"}}) {
    const ProgramRun run = run_script(c.script, fresh_dir("bad"));
    EXPECT_EQ(run.status, 2) << c.script;
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace vanterol_term::testing
