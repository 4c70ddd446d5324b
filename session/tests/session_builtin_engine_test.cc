// The session over the real built-in engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "vanterol/core/decoder/live_config.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"
#include "vanterol/session/ime_session.h"
#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_session {
namespace {

bool starts_with_khmer(const std::string& text) {
  const auto chars = vanterol_support::to_u32(text);
  return !chars.empty() && vanterol_support::is_khmer_block(chars.front());
}

// Enforced budgets that cannot run out: what the engines answer must not
// depend on how busy the machine is.
constexpr std::size_t kBudgetThatCannotRunOut = 24ull * 60 * 60 * 1000;

TEST(SessionOnBuiltinEngine, TypingKhnhomShowsKhmerAndCommitsIt) {
  auto config = vanterol_core::decoder::live_decoder_config(std::nullopt, std::nullopt);
  config.time_budget_ms = kBudgetThatCannotRunOut;
  auto engine = vanterol_core::roman_lookup::Transliterator::from_default_data_with_config(config);
  ASSERT_TRUE(engine) << engine.error().display();
  ImeSession s = ImeSession::new_with_input_mode_and_options(
      std::make_unique<const vanterol_core::roman_lookup::Transliterator>(std::move(*engine)), {},
      InputMode::Roman, 10, 2);
  for (char c : std::string("khnhom")) {
    EXPECT_TRUE(s.process_key_event(static_cast<unsigned char>(c), 0, 0).consumed);
    const auto snap = s.snapshot();
    ASSERT_FALSE(snap.candidates.empty()) << s.raw();
    EXPECT_TRUE(starts_with_khmer(snap.candidates.front())) << s.raw();
  }
  EXPECT_EQ(s.snapshot().candidates.front(), "\u1781\u17D2\u1789\u17BB\u17C6");
  const auto out = s.process_key_event(keysym::Return, 0, 0);
  EXPECT_EQ(out.commit_text, "\u1781\u17D2\u1789\u17BB\u17C6");
  EXPECT_TRUE(out.learned);
}

ImeSession live_session() {
  auto config = vanterol_core::decoder::live_decoder_config(std::nullopt, std::nullopt);
  config.time_budget_ms = kBudgetThatCannotRunOut;
  auto engine = vanterol_core::roman_lookup::Transliterator::from_default_data_with_config(config);
  EXPECT_TRUE(engine) << engine.error().display();
  return ImeSession::new_with_input_mode_and_options(
      std::make_unique<const vanterol_core::roman_lookup::Transliterator>(std::move(*engine)), {},
      InputMode::Roman, 10, 2);
}

void type_keys(ImeSession& s, std::string_view keys) {
  for (char c : keys) s.process_key_event(static_cast<unsigned char>(c), 0, 0);
}

// A mark typed after letters stays where it was typed: the letters around it
// are read as they would be alone, the mark is written through, and the
// first reading is what Return commits.
TEST(SessionOnBuiltinEngine, MarksAmongTheLettersAreKeptInTheirPlace) {
  const struct {
    const char* keys;
    const char* committed;
  } cases[] = {
      {"knhom.", "\u1781\u17D2\u1789\u17BB\u17C6."},
      {"bongtovna?", "\u1794\u1784\u1791\u17C5\u178E\u17B6?"},
      {"bongtovna/", "\u1794\u1784\u1791\u17C5\u178E\u17B6/"},
      {"tov.phsar", "\u1791\u17C5.\u1795\u17D2\u179F\u17B6\u179A"},
      {"bong,", "\u1794\u1784,"},
  };
  ImeSession s = live_session();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    type_keys(s, c.keys);
    EXPECT_EQ(s.raw(), c.keys);
    ASSERT_FALSE(s.candidates().empty());
    EXPECT_EQ(s.candidates().front(), c.committed);
    EXPECT_EQ(s.process_key_event(keysym::Return, 0, 0).commit_text, c.committed);
  }
}

// Picking, in a segment edit, a reading of only the start or only the end of
// a segment leaves the rest of its letters as a segment of their own.
TEST(SessionOnBuiltinEngine, APickInASegmentEditKeepsTheLettersItDoesNotRead) {
  // The rest is read on its own: "hoy" alone as ហើយ.
  const std::string bay = "\u1794\u17B6\u1799", hoy = "\u17A0\u17BB\u1799",
                    hoy_alone = "\u17A0\u17BE\u1799";
  const struct {
    std::string picked;
    std::string committed_bayhoy;
  } cases[] = {
      {bay, bay + hoy_alone},
      {hoy, bay + hoy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picked);
    ImeSession s = live_session();
    type_keys(s, "bongnhambayhoynov");
    ASSERT_TRUE(s.segmented());
    ASSERT_EQ(s.segmented()->choices.size(), 3u);
    ASSERT_EQ(s.segmented()->choices[1].input, "bayhoy");
    s.process_key_event(keysym::Tab, 0, 0);
    s.process_key_event(keysym::Right, 0, 0);
    const auto& list = s.segmented()->choices[1].candidates;
    const auto at = std::find(list.begin(), list.end(), c.picked);
    ASSERT_NE(at, list.end());
    ASSERT_LT(at - list.begin(), 9);
    s.process_key_event(static_cast<std::uint32_t>('1' + (at - list.begin())), 0, 0);
    std::vector<std::string> inputs;
    for (const auto& choice : s.segmented()->choices) inputs.push_back(choice.input);
    EXPECT_EQ(inputs, (std::vector<std::string>{"bongnham", "bay", "hoy", "nov"}));
    EXPECT_EQ(s.raw(), "bongnhambayhoynov");
    EXPECT_EQ(s.process_key_event(keysym::Return, 0, 0).commit_text,
              "\u1794\u1784\u1789\u17C9\u17B6\u17C6" + c.committed_bayhoy + "\u1793\u17C5");
  }
}

// The refiner is shared across threads: two off-lock computations and the
// session's own use of it run at once (ThreadSanitizer checks the run in CI).
TEST(SessionOnBuiltinEngine, OneRefinerServesConcurrentRefinements) {
  using vanterol_core::roman_lookup::Transliterator;
  auto config = vanterol_core::decoder::visible_refiner_decoder_config("static-test");
  config.time_budget_ms = kBudgetThatCannotRunOut;
  auto live = Transliterator::from_default_data_with_config({});
  auto refiner = Transliterator::from_default_data_with_config(config);
  ASSERT_TRUE(live && refiner);
  ImeSession s = ImeSession::new_with_visible_and_commit_refiners_input_mode_and_options(
      std::make_unique<const Transliterator>(std::move(*live)),
      std::make_unique<const Transliterator>(std::move(*refiner)), nullptr, {}, InputMode::Roman,
      10, 2);
  for (char c : std::string("knhmttv")) s.process_key_event(static_cast<unsigned char>(c), 0, 0);
  auto inputs = s.refine_inputs("knhmttv");
  ASSERT_TRUE(inputs);
  auto compute = [&] {
    for (int i = 0; i < 3; ++i) {
      const auto r = compute_segmented_refinement(*inputs->visible_refiner, inputs->raw, inputs->history);
      EXPECT_FALSE(r.candidates.empty());
    }
  };
  std::thread a(compute), b(compute);
  s.apply_refined_candidate("knhmttv");
  s.set_visible_refiner(nullptr);  // dropping the session's handle mid-computation is safe
  a.join();
  b.join();
}

}  // namespace
}  // namespace vanterol_session
