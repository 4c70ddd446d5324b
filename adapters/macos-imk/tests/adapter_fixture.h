// Adapter objects warmed up on scripted engines, with gates that hold a
// warm-up or a refinement where a test wants it, and a private HOME.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vanterol/macos_imk/macos_imk_session.h"
#include "vanterol/macos_imk/panic_log.h"
#include "vanterol/support/invariant.h"
#include "vanterol/testing/fake_engine.h"
#include "vanterol/testing/quiet_engine.h"

namespace vanterol_macos_imk::testing {

using vanterol_core::decoder::DecoderConfig;
using vanterol_testing::FakeWorld;

// A latch that threads wait on until a test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// What a scripted engine does besides answering from its script.
struct EngineHooks {
  // phrase_candidates on this input signals `entered`, then waits for `release`.
  std::string block_phrases_on;
  std::shared_ptr<Gate> entered = std::make_shared<Gate>();
  std::shared_ptr<Gate> release = std::make_shared<Gate>();
  // suggest on this input (or phrase_candidates on `throw_phrases_on`) throws.
  std::string throw_suggest_on;
  std::string throw_phrases_on;
  // The threads prepare_thread ran on, in order.
  std::shared_ptr<std::mutex> prepared_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::thread::id>> prepared =
      std::make_shared<std::vector<std::thread::id>>();
  std::vector<std::thread::id> prepared_threads() const {
    std::lock_guard lock(*prepared_mutex);
    return *prepared;
  }
};

class HookedEngine final : public vanterol_testing::ForwardingEngine {
 public:
  HookedEngine(std::shared_ptr<const vanterol_session::Engine> inner,
               std::shared_ptr<const EngineHooks> hooks)
      : ForwardingEngine(std::move(inner)), hooks_(std::move(hooks)) {}

  std::vector<std::string> suggest(std::string_view input,
                                   const vanterol_session::HistoryMap& h) const override {
    if (!hooks_->throw_suggest_on.empty() && input == hooks_->throw_suggest_on) {
      vanterol_support::throw_invariant("scripted failure", std::string(input));
    }
    return ForwardingEngine::suggest(input, h);
  }
  std::vector<vanterol_core::decoder::DecodeCandidate> phrase_candidates(
      std::string_view input, const vanterol_session::HistoryMap& h) const override {
    if (!hooks_->throw_phrases_on.empty() && input == hooks_->throw_phrases_on) {
      throw std::runtime_error("scripted refiner failure");
    }
    if (!hooks_->block_phrases_on.empty() && input == hooks_->block_phrases_on) {
      hooks_->entered->open();
      hooks_->release->wait();
    }
    return ForwardingEngine::phrase_candidates(input, h);
  }
  void prepare_thread() const override {
    std::lock_guard lock(*hooks_->prepared_mutex);
    hooks_->prepared->push_back(std::this_thread::get_id());
  }

 private:
  std::shared_ptr<const EngineHooks> hooks_;
};

// The engines a warm-up builds: first the live one, then the visible refiner.
// Everything is shared, so a warm-up thread that outlives the test is safe.
struct Engines {
  FakeWorld live, refiner;
  std::shared_ptr<EngineHooks> live_hooks = std::make_shared<EngineHooks>();
  std::shared_ptr<EngineHooks> refiner_hooks = std::make_shared<EngineHooks>();
  // Warm-up waits here before building anything.
  std::shared_ptr<Gate> warm_up_gate;
  // When set, building fails with this text.
  std::string failure;
  std::shared_ptr<std::mutex> configs_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<DecoderConfig>> configs =
      std::make_shared<std::vector<DecoderConfig>>();

  EngineFactory factory() const {
    return [self = *this](const DecoderConfig& config) -> EngineResult {
      if (self.warm_up_gate) self.warm_up_gate->wait();
      std::size_t built;
      {
        std::lock_guard lock(*self.configs_mutex);
        self.configs->push_back(config);
        built = self.configs->size();
      }
      if (!self.failure.empty()) return tl::unexpected(self.failure);
      if (built == 1) return std::make_unique<HookedEngine>(self.live.engine(), self.live_hooks);
      return std::make_unique<HookedEngine>(self.refiner.engine(), self.refiner_hooks);
    };
  }
  std::vector<DecoderConfig> built_configs() const {
    std::lock_guard lock(*configs_mutex);
    return *configs;
  }
};

// Drops the handle and waits until the warm-up thread has let go too, so no
// thread of this test reads the environment once the next one changes it.
inline void settle(MacosIMKSession::Handle& adapter) {
  std::weak_ptr<MacosIMKSession> watch = adapter;
  adapter.reset();
  while (!watch.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Every adapter test runs with HOME in a fresh directory (the log file's
// place lies under it), and with the span-proposal variable unset.
class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vanterol-adapter-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    std::filesystem::create_directories(home_ / "Library" / "Logs");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    unsetenv("VANTEROL_SPAN_PROPOSALS");
    unsetenv("VANTEROL_DECODER_MODE");
  }
  void TearDown() override {
    for (auto& a : adapters_) settle(a);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // Starts an adapter; the test fixture settles it at the end.
  MacosIMKSession& start(const Engines& engines, MacosIMKSession::Clock clock = {}) {
    auto made = MacosIMKSession::new_(engines.factory(), std::move(clock));
    EXPECT_TRUE(made);
    adapters_.push_back(std::move(*made));
    return *adapters_.back();
  }
  // Starts an adapter and waits until it answers from its session.
  MacosIMKSession& start_ready(const Engines& engines) {
    MacosIMKSession& adapter = start(engines);
    for (int i = 0; i < 100; ++i) {
      auto state = adapter.activate();
      if (state && state->is_ready) return adapter;
    }
    ADD_FAILURE() << "the adapter never became ready";
    return adapter;
  }

  std::filesystem::path log_path() const { return panic_log_path().value_or(""); }
  std::string log_text() const {
    std::ifstream in(log_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path home_;
  std::vector<MacosIMKSession::Handle> adapters_;
};

// Types ASCII text key by key (no key codes, no modifiers).
inline MacosRenderState type(MacosIMKSession& adapter, std::string_view text) {
  MacosRenderState last;
  for (char c : text) {
    auto state = adapter.handle_event(static_cast<unsigned char>(c), 0xFFFF, 0);
    EXPECT_TRUE(state);
    if (state) last = std::move(*state);
  }
  return last;
}

}  // namespace vanterol_macos_imk::testing
