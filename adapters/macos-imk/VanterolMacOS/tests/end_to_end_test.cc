// The whole input method without a screen: controller, handler and panel
// over the real bridge and adapter objects, with a scripted engine in place
// of the built-in lexicon.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Controller/khmer_input_controller.h"
#include "Headless/headless_platform.h"
#include "bridge_internal.h"
#include "vanterol/testing/fake_engine.h"
#include "main.h"

namespace vanterol_frontend {
namespace {

using headless::HeadlessPlatform;
using headless::keyDown;
using headless::SimulatedTextField;
using headless::specialKey;
using vanterol_testing::FakeWorld;

constexpr std::uint16_t kReturn = 36, kSpace = 49;
const std::string kKhnhom = "\u1781\u17D2\u1789\u17BB\u17C6";
const std::string kKhnhom2 = "\u1781\u17D2\u1789\u17C6";

// The engine factory's gate: warm-up builds its engine only once opened.
struct WarmUpGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int builds = 0;
  std::promise<void> built;  // the live engine is built
  // Held by the live engine alone, so it expires when the adapter is freed.
  std::weak_ptr<vanterol_testing::CallCounts> liveEngine;
};

// Counts refinements on their way into the engine library.
std::vector<std::string> refinedPreedits;
std::mutex refinedMutex;
VanterolBuffer countingRefresh(std::uint64_t handle, VanterolBuffer raw, VanterolCallStatus* s) {
  {
    std::lock_guard lock(refinedMutex);
    refinedPreedits.emplace_back(reinterpret_cast<const char*>(raw.data), raw.len);
  }
  return vanterol_macos_imk_session_refresh_segmented_preview(handle, raw, s);
}

BridgeApi countingTable() {
  BridgeApi api = linkedBridgeApi();
  api.refreshSegmentedPreview = countingRefresh;
  return api;
}

struct EndToEnd : ::testing::Test {
  FakeWorld world;
  FakeWorld refinerWorld;
  std::shared_ptr<WarmUpGate> gate = std::make_shared<WarmUpGate>();
  BridgeBinding binding{countingTable()};
  HeadlessPlatform hp;
  platform::Platform p = hp.platform(/*fakeEnv=*/true);
  MacosModelArming arming{nullptr};
  FrontEndContext context{p, binding, arming};
  SimulatedTextField field;
  std::shared_ptr<platform::InputController> controller;

  // Whether the warm-up finds span proposals on. Set before the field
  // connects: the warm-up thread reads the environment, and changing it
  // while that thread runs is a data race.
  virtual bool spanProposals() const { return false; }

  void SetUp() override {
    setenv("HOME", ::testing::TempDir().c_str(), 1);
    if (spanProposals()) {
      setenv("VANTEROL_SPAN_PROPOSALS", "static-test", 1);
    } else {
      unsetenv("VANTEROL_SPAN_PROPOSALS");
    }
    unsetenv("VANTEROL_DECODER_MODE");
    refinedPreedits.clear();
    const std::string raw = "khnhom";
    for (std::size_t n = 1; n <= raw.size(); ++n) {
      world.script->suggest[raw.substr(0, n)] = {kKhnhom, kKhnhom2};
    }
    vanterol_macos_imk::bridge::set_engine_factory(
        [world = world, refiner = refinerWorld, gate = gate](
            const vanterol_core::decoder::DecoderConfig&) -> vanterol_macos_imk::EngineResult {
          std::unique_lock lock(gate->mutex);
          gate->changed.wait(lock, [&] { return gate->open; });
          // The live engine first; a visible refiner (span proposals on) second.
          if (++gate->builds > 1) return refiner.engine();
          auto counts = std::make_shared<vanterol_testing::CallCounts>();
          gate->liveEngine = counts;
          gate->built.set_value();
          return std::make_unique<vanterol_testing::FakeEngine>(world.script, counts);
        });
    ASSERT_EQ(runInputMethod(context), 0);
    controller = hp.inputMethods.connect(field);
    ASSERT_TRUE(controller);
  }
  void TearDown() override {
    controller.reset();
    hp.dispatch.runUntilIdle();
    openGate();  // lets a still-waiting warm-up end
    vanterol_macos_imk::bridge::set_engine_factory(nullptr);
    unsetenv("VANTEROL_SPAN_PROPOSALS");
  }

  void openGate() {
    {
      std::lock_guard lock(gate->mutex);
      if (gate->open) return;
      gate->open = true;
    }
    gate->changed.notify_all();
  }
  void warmUp() {
    openGate();
    gate->built.get_future().wait();
    controller->activateServer();  // waits for readiness
  }
  bool type(const platform::KeyEvent& e) { return hp.inputMethods.type(*controller, e); }
  void typeText(std::string_view text) {
    for (char c : text) EXPECT_TRUE(type(keyDown(c))) << c;
  }
  headless::RecordingPanelWindow& window() { return *hp.windows.panels.back(); }
};

TEST_F(EndToEnd, KeysPassThroughWhileWarming) {
  EXPECT_FALSE(type(keyDown('k')));
  EXPECT_EQ(field.document, "k") << "the application typed it as Latin";
  EXPECT_EQ(field.marked, "");
  EXPECT_FALSE(window().isVisible());
}

TEST_F(EndToEnd, TypingSelectingAndCommittingKhmer) {
  warmUp();
  std::string raw;
  for (char c : std::string("khnhom")) {
    raw += c;
    ASSERT_TRUE(type(keyDown(c)));
    EXPECT_EQ(field.marked, raw) << "marked text follows the raw input";
  }
  ASSERT_TRUE(window().isVisible());
  ASSERT_EQ(window().content.rows.size(), 2u);
  EXPECT_EQ(window().content.rows[0].text.text, kKhnhom + "  \u2248");
  EXPECT_TRUE(window().content.rows[0].selected);

  EXPECT_TRUE(type(specialKey(kSpace)));
  EXPECT_TRUE(window().content.rows[1].selected) << "Space moves the selection";
  EXPECT_EQ(field.marked, "khnhom");

  EXPECT_TRUE(type(specialKey(kReturn)));
  EXPECT_EQ(field.document, kKhnhom2);
  EXPECT_EQ(field.marked, "");
  EXPECT_FALSE(window().isVisible());

  EXPECT_FALSE(type(specialKey(kReturn))) << "Return with no input is the application's";
  EXPECT_EQ(field.document, kKhnhom2 + "\n");
}

TEST_F(EndToEnd, LoneDigitCommitsAtOnce) {
  warmUp();
  EXPECT_TRUE(type(keyDown('1')));
  EXPECT_EQ(field.document, "1");
  EXPECT_EQ(field.marked, "");
  EXPECT_FALSE(window().isVisible());
}

TEST_F(EndToEnd, CommandCancelsTheCompositionAndPassesTheKey) {
  warmUp();
  typeText("kh");
  EXPECT_FALSE(type(keyDown('c', platform::modifier_flag::command)));
  EXPECT_EQ(field.marked, "");
  EXPECT_FALSE(window().isVisible());
  EXPECT_EQ(field.events.back(), "shortcut:c");
  EXPECT_TRUE(type(keyDown('k'))) << "the adapter object serves on";
  EXPECT_EQ(field.marked, "k") << "the cancelled input is gone";
}

TEST_F(EndToEnd, QuickKeysGiveOneRefinementForTheLastPreedit) {
  warmUp();
  type(keyDown('k'));
  hp.dispatch.advance(0.05);
  type(keyDown('h'));
  hp.dispatch.advance(0.05);
  type(keyDown('n'));
  hp.dispatch.advance(0.179);
  hp.dispatch.runUntilIdle();
  EXPECT_TRUE(refinedPreedits.empty());
  hp.dispatch.advance(0.001);
  hp.dispatch.runUntilIdle();
  EXPECT_EQ(refinedPreedits, std::vector<std::string>{"khn"});
  EXPECT_EQ(field.marked, "khn");
  EXPECT_TRUE(window().isVisible());
}

TEST_F(EndToEnd, RefinementOvertakenByReturnDoesNotBringBackTheComposition) {
  warmUp();
  typeText("khnhom");
  hp.dispatch.advance(0.18);
  ASSERT_EQ(hp.dispatch.queues().size(), 1u);
  ASSERT_EQ(hp.dispatch.queues()[0]->runAll(), 1u);  // answered; render queued on main
  EXPECT_TRUE(type(specialKey(kReturn)));
  hp.dispatch.runUntilIdle();
  EXPECT_EQ(field.document, kKhnhom);
  EXPECT_EQ(field.marked, "");
  EXPECT_FALSE(window().isVisible());
}

// A field whose warm-up builds the visible refiner too.
struct EndToEndRefined : EndToEnd {
  bool spanProposals() const override { return true; }
};

TEST_F(EndToEndRefined, KeyThatChangesNothingDoesNotHideAnAppliedRefinement) {
  // The refiner reads the whole input as another word than the live engine.
  const std::string kRefined = "\u1782\u17D2\u1789\u17BB\u17C6";
  refinerWorld.script->phrases["khnhom"] = {
      vanterol_testing::phrase({{"khnhom", kRefined}})};
  warmUp();
  typeText("khnhom");
  ASSERT_EQ(window().content.rows[0].text.text.rfind(kKhnhom, 0), 0u);
  hp.dispatch.advance(0.18);  // the refinement is queued, not yet run
  // Control + letter: left to the application, nothing changes, but the
  // handler counts it as a newer key.
  EXPECT_FALSE(type(keyDown('a', platform::modifier_flag::control)));
  hp.dispatch.runUntilIdle();  // the refinement applies and answers
  ASSERT_FALSE(refinedPreedits.empty());
  EXPECT_EQ(refinedPreedits[0], "khnhom");

  ASSERT_TRUE(window().isVisible());
  std::string shown;
  for (const auto& row : window().content.rows) {
    if (row.selected) shown = row.text.text;
  }
  EXPECT_EQ(shown.rfind(kRefined, 0), 0u) << "the panel shows the applied reading: " << shown;
  EXPECT_TRUE(type(specialKey(kReturn)));
  EXPECT_EQ(field.document, kRefined) << "and Return commits what was shown";
}

TEST_F(EndToEnd, ControllerReleasedDuringARefinementFreesItsAdapterAfterwards) {
  warmUp();
  typeText("kh");
  hp.dispatch.advance(0.18);  // queued on the refine queue
  // The adapter's engine goes with the adapter.
  const auto engineExpired = [&] {
    std::lock_guard lock(gate->mutex);
    return gate->liveEngine.expired();
  };
  controller.reset();
  EXPECT_FALSE(engineExpired()) << "the queued refinement holds the adapter";
  hp.dispatch.runUntilIdle();  // runs, then drops the last reference
  EXPECT_EQ(refinedPreedits, std::vector<std::string>{"kh"});
  // The warm-up thread let go before it told of readiness, so nothing
  // else holds the adapter now.
  EXPECT_TRUE(engineExpired()) << "the adapter object was freed";
}

}  // namespace
}  // namespace vanterol_frontend
