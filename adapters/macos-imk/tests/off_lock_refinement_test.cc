#include <gtest/gtest.h>

#include <future>

#include "adapter_fixture.h"

namespace vanterol_macos_imk {
namespace {

using namespace std::chrono_literals;
using testing::AdapterTest;
using testing::Engines;
using testing::type;
using vanterol_testing::phrase;
using Strings = std::vector<std::string>;

const std::string kKa = "\u1780";
const std::string kKha = "\u1781";
const std::string kKo = "\u1782";
const std::string kNgo = "\u1784";

// A live engine that reads "ab" as [ka, kha] and a refiner that reads it as
// ko (its phrase) and ngo; span proposals on, so the refiner exists.
Engines refining_engines() {
  setenv("VANTEROL_SPAN_PROPOSALS", "static-test", 1);
  Engines engines;
  engines.live.script->suggest["a"] = {kKa};
  engines.live.script->suggest["ab"] = {kKa, kKha};
  engines.live.script->suggest["abc"] = {kKha};
  engines.refiner.script->phrases["ab"] = {phrase({{"ab", kKo}})};
  engines.refiner.script->suggest["ab"] = {kNgo};
  return engines;
}

TEST_F(AdapterTest, RefinementAppliesWhenNothingHappenedMeanwhile) {
  Engines engines = refining_engines();
  MacosIMKSession& adapter = start_ready(engines);
  ASSERT_EQ(type(adapter, "ab").candidates, (Strings{kKa, kKha}));

  const auto refined = adapter.refresh_segmented_preview("ab");
  ASSERT_TRUE(refined);
  EXPECT_EQ(refined->candidates, (Strings{kKo, kNgo}));
  EXPECT_FALSE(refined->consumed);
  EXPECT_FALSE(refined->preedit_changed);

  // The refinement left the last pre-edit alone, so a key compares with "ab".
  const auto backspace = adapter.handle_event(0xFF08, 51, 0);
  ASSERT_TRUE(backspace);
  EXPECT_EQ(backspace->preedit, "a");
  EXPECT_TRUE(backspace->preedit_changed);
}

TEST_F(AdapterTest, AKeyDuringTheComputationMakesItsResultStale) {
  Engines engines = refining_engines();
  engines.refiner_hooks->block_phrases_on = "ab";
  MacosIMKSession& adapter = start_ready(engines);
  type(adapter, "ab");

  auto refinement =
      std::async(std::launch::async, [&] { return adapter.refresh_segmented_preview("ab"); });
  engines.refiner_hooks->entered->wait();

  // The key neither waits for the refiner nor is blocked by it.
  auto keyed = std::async(std::launch::async, [&] { return adapter.handle_event('c', 8, 0); });
  const bool key_answered = keyed.wait_for(120s) == std::future_status::ready;
  EXPECT_FALSE(engines.refiner_hooks->release->is_open());
  engines.refiner_hooks->release->open();
  ASSERT_TRUE(key_answered) << "the key waited for the refinement";
  const auto after_key = keyed.get();
  ASSERT_TRUE(after_key);
  EXPECT_EQ(after_key->preedit, "abc");

  const auto late = refinement.get();
  ASSERT_TRUE(late);
  MacosRenderState expected = *after_key;
  expected.consumed = false;
  expected.preedit_changed = false;
  EXPECT_EQ(*late, expected) << "the stale result was not applied";
}

TEST_F(AdapterTest, ThePendingGenerationAloneMakesAResultStale) {
  // Even a key that changes nothing (the raw input stays "ab") marks the
  // running refinement stale.
  Engines engines = refining_engines();
  engines.refiner_hooks->block_phrases_on = "ab";
  MacosIMKSession& adapter = start_ready(engines);
  type(adapter, "ab");
  auto refinement =
      std::async(std::launch::async, [&] { return adapter.refresh_segmented_preview("ab"); });
  engines.refiner_hooks->entered->wait();
  const auto ignored = adapter.handle_event('x', 7, 0x80000);  // Option: left to the app
  engines.refiner_hooks->release->open();
  ASSERT_TRUE(ignored);
  EXPECT_FALSE(ignored->consumed);
  const auto late = refinement.get();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->candidates, (Strings{kKa, kKha}));
}

TEST_F(AdapterTest, NoComputationWithoutInputs) {
  Engines engines = refining_engines();
  MacosIMKSession& adapter = start_ready(engines);

  const auto empty = adapter.refine_visible();  // empty composition
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_ready);
  EXPECT_EQ(empty->preedit, "");

  const auto typed = type(adapter, "ab");
  const auto other = adapter.refresh_segmented_preview("a");  // typed on since
  ASSERT_TRUE(other);
  EXPECT_EQ(other->candidates, typed.candidates);

  adapter.handle_event(' ', 49, 0);  // selection touched
  EXPECT_EQ(adapter.refine_visible()->candidates, typed.candidates);
  EXPECT_EQ(engines.refiner.counts->total(), 0) << "the refiner was never asked";

  // Without span proposals there is no refiner: the answer is the current state.
  unsetenv("VANTEROL_SPAN_PROPOSALS");
  Engines plain = refining_engines();
  unsetenv("VANTEROL_SPAN_PROPOSALS");
  MacosIMKSession& unrefined = start_ready(plain);
  type(unrefined, "ab");
  const auto current = unrefined.refresh_segmented_preview("ab");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->candidates, (Strings{kKa, kKha}));
  EXPECT_EQ(plain.refiner.counts->total(), 0);
}

TEST_F(AdapterTest, RefineVisibleUsesTheSessionInput) {
  Engines engines = refining_engines();
  MacosIMKSession& adapter = start_ready(engines);
  type(adapter, "ab");
  const auto refined = adapter.refine_visible();
  ASSERT_TRUE(refined);
  EXPECT_EQ(refined->candidates, (Strings{kKo, kNgo}));
  EXPECT_FALSE(refined->preedit_changed);
}

TEST_F(AdapterTest, RefineCompositionDoesThePreeditBookkeeping) {
  Engines engines = refining_engines();
  MacosIMKSession& adapter = start_ready(engines);
  type(adapter, "ab");
  // Input that no longer matches: the session ignores it.
  const auto stale = adapter.refine_composition("a");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->candidates, (Strings{kKa, kKha}));
  EXPECT_FALSE(stale->preedit_changed);
  adapter.cancel_composition();
  const auto after_cancel = adapter.refine_composition("ab");
  ASSERT_TRUE(after_cancel);
  EXPECT_EQ(after_cancel->preedit, "");
  EXPECT_FALSE(after_cancel->preedit_changed) << "compared with the cancel's empty pre-edit";
}

TEST_F(AdapterTest, AFailingRefinerBreaksNoLock) {
  Engines engines = refining_engines();
  engines.refiner_hooks->throw_phrases_on = "ab";
  MacosIMKSession& adapter = start_ready(engines);
  type(adapter, "ab");
  const auto failed = adapter.refresh_segmented_preview("ab");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "scripted refiner failure");
  EXPECT_NE(log_text().find(" :: scripted refiner failure\n"), std::string::npos);
  const auto next = adapter.handle_event('c', 8, 0);
  ASSERT_TRUE(next) << "the computation held no adapter lock";
  EXPECT_EQ(next->preedit, "abc");
}

TEST_F(AdapterTest, KeysAndRefinementsOnRealThreads) {
  // Meant for the thread sanitizer: keys on one thread, refinements on
  // another, simple operations on a third, all on one adapter.
  Engines engines = refining_engines();
  engines.live.script->phrases["ab"] = {phrase({{"a", kKa}, {"b", kKha}})};
  MacosIMKSession& adapter = start_ready(engines);
  std::atomic<bool> done{false};
  std::thread refiner([&] {
    while (!done) {
      EXPECT_TRUE(adapter.refresh_segmented_preview("ab"));
      EXPECT_TRUE(adapter.refine_visible());
    }
  });
  std::thread other([&] {
    while (!done) {
      EXPECT_TRUE(adapter.set_cursor_location(1, 2, 3, 4));
      EXPECT_TRUE(adapter.refine_composition("ab"));
    }
  });
  for (int round = 0; round < 200; ++round) {
    type(adapter, "ab");
    // Keys left to the application: the input stays refinable meanwhile.
    for (int i = 0; i < 20; ++i) adapter.handle_event('x', 7, 0x80000);
    adapter.handle_event(0xFF56, 0xFFFF, 0);
    adapter.handle_event(' ', 49, 0);
    adapter.handle_event(0xFF08, 51, 0);
    adapter.handle_event(0xFF08, 51, 0);
  }
  done = true;
  refiner.join();
  other.join();
  const auto last = adapter.activate();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->preedit, "");
}

}  // namespace
}  // namespace vanterol_macos_imk
