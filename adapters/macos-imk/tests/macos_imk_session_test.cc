#include "vanterol/macos_imk/macos_imk_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "adapter_fixture.h"
#include "vanterol/macos_imk/decoder_configs.h"

namespace vanterol_macos_imk {
namespace {

using namespace std::chrono_literals;
using testing::AdapterTest;
using testing::Engines;
using testing::Gate;
using testing::type;
using Clock = std::chrono::steady_clock;
namespace source = vanterol_core::decoder::proposal_source;

// Reached from an exit handler, so never destroyed.
std::shared_ptr<Gate>* exit_gate = nullptr;
std::weak_ptr<MacosIMKSession>* exit_watch = nullptr;
std::string* exit_log_path = nullptr;
std::string* exit_home = nullptr;

// Runs after every static object built later than its registration is gone.
void let_the_warm_up_fail_at_exit() {
  (*exit_gate)->open();
  while (!exit_watch->expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::stringstream log;
  {
    std::ifstream in(*exit_log_path);
    log << in.rdbuf();
  }
  // This process never reaches the fixture's TearDown: remove its HOME here.
  std::error_code ignored;
  std::filesystem::remove_all(*exit_home, ignored);
  _exit(log.str().find("[vanterol-panic] ") == std::string::npos ? 3 : 0);
}

const std::string kKa = "\u1780";
const std::string kKha = "\u1781";

TEST_F(AdapterTest, NeverReadyAnswersEmptyAfterTheBoundedWait) {
  Engines engines;
  engines.warm_up_gate = std::make_shared<Gate>();
  engines.failure = "released at the end";
  MacosIMKSession& adapter = start(engines);

  const auto before = Clock::now();
  const auto state = adapter.handle_event('a', 0, 0);
  const auto waited = Clock::now() - before;
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, MacosRenderState::empty()) << "not ready, not consumed, nothing changed";
  EXPECT_GE(waited, 500ms);
  EXPECT_LT(waited, 5s) << "the wait is bounded";

  // The other operations answer the same way; refinements wait twice.
  for (auto result : {adapter.activate(), adapter.deactivate(), adapter.cancel_composition(),
                      adapter.refresh_segmented_preview("a")}) {
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->is_ready);
    EXPECT_FALSE(result->consumed);
  }
  engines.warm_up_gate->open();
}

TEST_F(AdapterTest, AKeyDuringWarmUpWaitsForTheSession) {
  Engines engines;
  engines.live.script->suggest["a"] = {kKa};
  engines.warm_up_gate = std::make_shared<Gate>();
  // A clock that stands still, so the wait cannot run out however late the
  // warm-up thread runs. Its second reading is taken only inside the wait,
  // while the adapter is still warming up: that one lets the warm-up go on.
  const auto gate = engines.warm_up_gate;
  const auto readings = std::make_shared<std::atomic<int>>(0);
  const auto still = Clock::now();
  MacosIMKSession& adapter = start(engines, [gate, readings, still] {
    if (++*readings == 2) gate->open();
    return still;
  });
  const auto state = adapter.handle_event('a', 0, 0);
  engines.warm_up_gate->open();  // should the key not have waited at all
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->is_ready);
  EXPECT_TRUE(state->consumed);
  EXPECT_EQ(state->candidates, (std::vector<std::string>{kKa}));
  EXPECT_TRUE(state->preedit_changed);
}

TEST_F(AdapterTest, FailedWarmUpAnswersAtOnceAndLogsTheFailure) {
  // Tests the deviation: a failed warm-up is recorded, so later operations
  // do not each wait 500 ms for a session that will never come.
  Engines engines;
  engines.failure = "bad magic";
  MacosIMKSession& adapter = start(engines);
  ASSERT_TRUE(adapter.handle_event('a', 0, 0));  // may still wait for the failure itself

  const auto before = Clock::now();
  for (int i = 0; i < 5; ++i) {
    const auto state = adapter.handle_event('a', 0, 0);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->is_ready);
    EXPECT_FALSE(state->consumed);
  }
  EXPECT_LT(Clock::now() - before, 1s) << "five waits of 500 ms would take 2.5 s";

  const std::string log = log_text();
  EXPECT_NE(log.find("[vanterol-panic] "), std::string::npos) << log;
  EXPECT_NE(log.find(".cc:"), std::string::npos) << "the throw site is named: " << log;
  EXPECT_NE(log.find(" :: compiled-in lexicon data must be valid: bad magic\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("[vanterol-warmup]"), std::string::npos)
      << "the live engine failed before the warm-up line";
}

TEST_F(AdapterTest, AWarmUpThatOutlivesMainStillLogsItsFailure) {
  // Tests the deviation: the process-wide failure hook is never destroyed, so
  // a detached warm-up that fails while the process exits still logs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(let_the_warm_up_fail_at_exit);  // before the hook exists
        Engines engines;
        engines.warm_up_gate = std::make_shared<Gate>();
        engines.failure = "failed during exit";
        exit_gate = new std::shared_ptr<Gate>(engines.warm_up_gate);
        exit_log_path = new std::string(log_path().string());
        exit_home = new std::string(home_.string());
        auto made = MacosIMKSession::new_(engines.factory());
        if (!made) _exit(4);
        exit_watch = new std::weak_ptr<MacosIMKSession>(*made);
        made->reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AdapterTest, AFifoAtTheLogPathDoesNotHoldTheWarmUp) {
  const std::filesystem::path log = log_path();
  std::filesystem::create_directories(log.parent_path());
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  Engines engines;
  MacosIMKSession& adapter = start(engines);
  bool ready = false;
  for (int i = 0; i < 20 && !ready; ++i) {
    const auto state = adapter.activate();
    ready = state && state->is_ready;
  }
  if (!ready) {
    // A reader lets a waiting warm-up go, so the test ends.
    const int fd = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    testing::settle(adapters_.back());
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(ready) << "the warm-up waited for a reader of the log";
}

TEST_F(AdapterTest, WarmUpConfigsAndLogLineFollowTheSpanProposalVariable) {
  struct Case {
    const char* value;  // null: unset
    std::size_t engines_built;
    std::uint8_t live_source;
    std::string line;
  };
  const Case cases[] = {
      {nullptr, 1, source::None,
       "[vanterol-warmup] span_provider_active=false VANTEROL_SPAN_PROPOSALS=None\n"},
      {"static-test", 2, source::StaticTest,
       "[vanterol-warmup] span_provider_active=true "
       "VANTEROL_SPAN_PROPOSALS=Some(\"static-test\")\n"},
      {"model", 2, source::None,
       "[vanterol-warmup] span_provider_active=true VANTEROL_SPAN_PROPOSALS=Some(\"model\")\n"},
      {"off", 1, source::None,
       "[vanterol-warmup] span_provider_active=false VANTEROL_SPAN_PROPOSALS=Some(\"off\")\n"},
  };
  setenv("VANTEROL_DECODER_MODE", "legacy", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::filesystem::remove(log_path());
    if (c.value) {
      setenv("VANTEROL_SPAN_PROPOSALS", c.value, 1);
    } else {
      unsetenv("VANTEROL_SPAN_PROPOSALS");
    }
    Engines engines;
    auto made = MacosIMKSession::new_(engines.factory());
    ASSERT_TRUE(made);
    ASSERT_TRUE((*made)->activate());
    testing::settle(*made);

    const auto configs = engines.built_configs();
    ASSERT_EQ(configs.size(), c.engines_built);
    const auto value = c.value ? std::optional<std::string_view>(c.value) : std::nullopt;
    EXPECT_EQ(configs[0], live_decoder_config("legacy", value));
    EXPECT_EQ(configs[0].proposal_source, c.live_source);
    if (configs.size() == 2) {
      EXPECT_EQ(configs[1], visible_refiner_decoder_config(value));
    }
    EXPECT_EQ(log_text(), c.line);
  }
}

TEST_F(AdapterTest, SimpleOperationsAndPreeditBookkeeping) {
  Engines engines;
  engines.live.script->suggest["a"] = {kKa};
  engines.live.script->suggest["ab"] = {kKa, kKha};
  MacosIMKSession& adapter = start_ready(engines);

  auto typed = type(adapter, "ab");
  EXPECT_EQ(typed.preedit, "ab");

  auto activated = adapter.activate();  // the composition stays
  ASSERT_TRUE(activated);
  EXPECT_EQ(activated->preedit, "ab");
  EXPECT_FALSE(activated->preedit_changed);
  EXPECT_FALSE(activated->consumed);
  EXPECT_EQ(activated->candidates, typed.candidates);

  auto cursor = adapter.set_cursor_location(1, 2, 3, 4);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->preedit, "ab");

  auto gone = adapter.deactivate();
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->is_ready);
  EXPECT_EQ(gone->preedit, "");
  EXPECT_TRUE(gone->candidates.empty());
  EXPECT_TRUE(gone->preedit_changed);
  auto again = adapter.deactivate();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->preedit_changed);

  type(adapter, "a");
  auto cancelled = adapter.cancel_composition();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->preedit, "");
  EXPECT_TRUE(cancelled->preedit_changed);
  EXPECT_FALSE(cancelled->commit_text) << "cancelling commits nothing";

  // Toggling to NiDA and back resets too.
  type(adapter, "a");
  auto toggled = adapter.toggle_input_mode();
  ASSERT_TRUE(toggled);
  EXPECT_EQ(toggled->preedit, "");
}

// The live engine's working memory is set up on each thread that runs key
// operations, once, before the first answer from the session; never for the
// refiner, whose work runs elsewhere.
TEST_F(AdapterTest, EachKeyThreadPreparesTheLiveEngineOnce) {
  Engines engines;
  engines.live.script->suggest["a"] = {kKa};
  MacosIMKSession& adapter = start_ready(engines);
  const auto here = std::this_thread::get_id();
  EXPECT_EQ(engines.live_hooks->prepared_threads(), std::vector<std::thread::id>{here});

  type(adapter, "aa");
  ASSERT_TRUE(adapter.set_cursor_location(1, 2, 3, 4));
  EXPECT_EQ(engines.live_hooks->prepared_threads(), std::vector<std::thread::id>{here});

  std::thread::id other;
  std::thread([&] {
    other = std::this_thread::get_id();
    type(adapter, "a");
  }).join();
  EXPECT_EQ(engines.live_hooks->prepared_threads(), (std::vector<std::thread::id>{here, other}));
  EXPECT_TRUE(engines.refiner_hooks->prepared_threads().empty());
}

TEST_F(AdapterTest, AFailureInsideTheSessionBreaksTheAdapterForGood) {
  Engines engines;
  engines.live.script->suggest["a"] = {kKa};
  engines.live_hooks->throw_suggest_on = "ab";
  MacosIMKSession& adapter = start_ready(engines);
  type(adapter, "a");

  const auto failed = adapter.handle_event('b', 0, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "scripted failure: ab");

  // Every later operation fails the same way, without reaching the session.
  const int calls_before = engines.live.counts->total();
  for (auto result : {adapter.handle_event('c', 0, 0), adapter.activate(),
                      adapter.cancel_composition(), adapter.refresh_segmented_preview("a"),
                      adapter.refine_visible(), adapter.refine_composition("a")}) {
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
  }
  EXPECT_EQ(engines.live.counts->total(), calls_before);

  const std::string log = log_text();
  EXPECT_NE(log.find(" :: scripted failure: ab\n"), std::string::npos) << log;
  EXPECT_NE(log.find("session lock is broken"), std::string::npos) << log;
}

}  // namespace
}  // namespace vanterol_macos_imk
