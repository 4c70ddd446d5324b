// The engine's entry points: reference counting, the failure boundary and
// buffer ownership, over adapter objects with a scripted engine.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Generated/render_state.h"
#include "bridge_internal.h"
#include "vanterol/macos_imk/bridge.h"
#include "vanterol/support/invariant.h"
#include "vanterol/testing/fake_engine.h"
#include "vanterol/testing/quiet_engine.h"

namespace vanterol_macos_imk::bridge {
namespace {

using vanterol_testing::FakeEngine;
using vanterol_testing::FakeWorld;

// Drives the C entry points as a front end would and checks reference counts, statuses and buffer
// ownership. The session tests install a factory whose engine shares a control block with the
// test, which can make a lookup fail or stop midway and can see the engine destroyed. They warm up
// a session, then pass a clone to each operation, so the count must return to 1 afterwards.
// Messages and answers are freed through the bridge as they are read. The last two tests need no
// session.
VanterolCallStatus fresh() { return VanterolCallStatus{0, {0, 0, nullptr}}; }

// Copies the text before freeing the buffer, then empties the field so that the same memory cannot
// be freed twice. The code is left as it was.
std::string take_message(VanterolCallStatus& status) {
  std::string text(reinterpret_cast<const char*>(status.error_buf.data), status.error_buf.len);
  VanterolCallStatus s = fresh();
  vanterol_macos_imk_buffer_free(status.error_buf, &s);
  status.error_buf = {0, 0, nullptr};
  return text;
}

vanterol_frontend::MacosRenderState decode_and_free(VanterolBuffer buffer) {
  // Decoding comes before the free because the span only borrows the buffer. A buffer without data
  // becomes an empty span.
  auto state = vanterol_frontend::decodeRenderState(
      std::span<const std::uint8_t>(buffer.data, buffer.data ? buffer.len : 0));
  VanterolCallStatus s = fresh();
  vanterol_macos_imk_buffer_free(buffer, &s);
  // An undecodable answer fails the test but still yields a default state, so the caller can carry
  // on.
  EXPECT_TRUE(state) << state.error();
  return state ? *state : vanterol_frontend::MacosRenderState{};
}

// An engine that can block inside a lookup, fail, and tell when it is gone.
struct Controls {
  // Guards block and blocked; the two atomics are used without it.
  std::mutex mutex;
  std::condition_variable changed;
  // Set by the test to stop the next lookup, and cleared to let it go on.
  bool block = false;
  // Set by the engine once a lookup has really stopped, so the test need not guess with a delay.
  bool blocked = false;
  std::atomic<bool> fail{false};
  std::atomic<int> destroyed{0};
};

class ControlledEngine final : public vanterol_testing::ForwardingEngine {
 public:
  ControlledEngine(std::shared_ptr<const vanterol_session::Engine> inner, std::shared_ptr<Controls> c)
      : ForwardingEngine(std::move(inner)), c_(std::move(c)) {}
  // The control block is shared, so the counter outlives the engine and can be read after its
  // destruction.
  ~ControlledEngine() override { ++c_->destroyed; }

  std::vector<std::string> suggest(std::string_view input,
                                   const vanterol_session::HistoryMap& h) const override {
    // Thrown before the mutex is taken, so a failing lookup never touches the blocking state.
    if (c_->fail) throw vanterol_support::InvariantViolation("lexicon entry out of range");
    std::unique_lock lock(c_->mutex);
    if (c_->block) {
      c_->blocked = true;
      c_->changed.notify_all();
      // Waiting releases the mutex, which lets the test take it to clear block. The condition is
      // checked again on each wake-up, so a spurious one does not let the lookup through.
      c_->changed.wait(lock, [&] { return !c_->block; });
    }
    // The real lookup runs without the mutex, so the test can use the controls meanwhile.
    lock.unlock();
    return ForwardingEngine::suggest(input, h);
  }

 private:
  std::shared_ptr<Controls> c_;
};

struct Bridge : ::testing::Test {
  FakeWorld world;
  std::shared_ptr<Controls> controls = std::make_shared<Controls>();

  void SetUp() override {
    // The failure hook appends to a log under HOME: keep it out of the real one.
    setenv("HOME", ::testing::TempDir().c_str(), 1);
    // Typing k must offer this one candidate, which the key event test expects back.
    world.script->suggest["k"] = {"\u1780"};
    // The captures are copies, so an engine can still be built on the warm-up thread without
    // reaching into the fixture.
    set_engine_factory([world = world, controls = controls](
                           const vanterol_core::decoder::DecoderConfig&) -> EngineResult {
      return std::make_unique<ControlledEngine>(world.engine(), controls);
    });
  }
  // An empty factory makes new sessions use the built-in one again, so the script does not leak
  // into other tests.
  void TearDown() override { set_engine_factory(nullptr); }

  // A session whose warm-up has finished. A call waits for the warm-up only
  // so long, and a busy machine may not run the warm-up thread in that time,
  // so this asks again until the session says it is ready.
  std::uint64_t make() {
    VanterolCallStatus status = fresh();
    const std::uint64_t h = vanterol_macos_imk_session_new(&status);
    EXPECT_EQ(status.code, 0);
    EXPECT_NE(h, 0u);
    // Each attempt spends a clone, so the count is back at 1 however many are needed. The limit
    // keeps a session that never becomes ready from hanging the test.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      status = fresh();
      if (decode_and_free(vanterol_macos_imk_session_activate(clone(h), &status)).isReady) break;
    }
    return h;
  }
  std::uint64_t clone(std::uint64_t h) {
    VanterolCallStatus status = fresh();
    const std::uint64_t c = vanterol_macos_imk_session_clone(h, &status);
    EXPECT_EQ(status.code, 0);
    return c;
  }
  void free_handle(std::uint64_t h) {
    VanterolCallStatus status = fresh();
    vanterol_macos_imk_session_free(h, &status);
    EXPECT_EQ(status.code, 0);
  }
  // The returned buffer passes to the bridge call that receives it, which frees it; tests never
  // free it themselves.
  VanterolBuffer text(std::string_view s) {
    VanterolCallStatus status = fresh();
    VanterolBuffer b = vanterol_macos_imk_buffer_from_bytes(
        {static_cast<std::int32_t>(s.size()), reinterpret_cast<const std::uint8_t*>(s.data())},
        &status);
    EXPECT_EQ(status.code, 0);
    return b;
  }
};

TEST_F(Bridge, EveryOperationConsumesExactlyItsClonedReference) {
  const std::uint64_t h = make();
  EXPECT_EQ(reference_count(h), 1);
  EXPECT_EQ(clone(h), h) << "a clone is the same handle value";
  EXPECT_EQ(reference_count(h), 2);
  // Gives back the clone made above, 2 to 1; the two handles are the same number, so either name
  // would do.
  free_handle(h);

  using Op = VanterolBuffer (*)(Bridge&, std::uint64_t, VanterolCallStatus*);
  // Plain function pointers cannot capture, so the fixture is passed in for the operations that
  // need a text buffer.
  const Op ops[] = {
      [](Bridge&, std::uint64_t c, VanterolCallStatus* s) {
        return vanterol_macos_imk_session_activate(c, s);
      },
      [](Bridge&, std::uint64_t c, VanterolCallStatus* s) {
        return vanterol_macos_imk_session_handle_event(c, 'k', 40, 0, s);
      },
      [](Bridge& t, std::uint64_t c, VanterolCallStatus* s) {
        return vanterol_macos_imk_session_refresh_segmented_preview(c, t.text("k"), s);
      },
      [](Bridge& t, std::uint64_t c, VanterolCallStatus* s) {
        return vanterol_macos_imk_session_refine_composition(c, t.text("k"), s);
      },
      [](Bridge&, std::uint64_t c, VanterolCallStatus* s) {
        return vanterol_macos_imk_session_refine_visible(c, s);
      },
      [](Bridge&, std::uint64_t c, VanterolCallStatus* s) {
        return vanterol_macos_imk_session_set_cursor_location(c, 1, 2, 3, 4, s);
      },
      [](Bridge&, std::uint64_t c, VanterolCallStatus* s) {
        return vanterol_macos_imk_session_toggle_input_mode(c, s);
      },
      [](Bridge&, std::uint64_t c, VanterolCallStatus* s) {
        return vanterol_macos_imk_session_cancel_composition(c, s);
      },
      [](Bridge&, std::uint64_t c, VanterolCallStatus* s) {
        return vanterol_macos_imk_session_deactivate(c, s);
      },
  };
  for (const Op op : ops) {
    VanterolCallStatus status = fresh();
    // The clone raises the count to 2 and the operation brings it back to 1 before the answer is
    // decoded, so the answer must not depend on the reference.
    const auto state = decode_and_free(op(*this, clone(h), &status));
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(state.isReady);
    EXPECT_EQ(reference_count(h), 1);
  }
  free_handle(h);
}

TEST_F(Bridge, KeyEventAnswersTheSessionState) {
  const std::uint64_t h = make();
  VanterolCallStatus status = fresh();
  const auto state =
      decode_and_free(vanterol_macos_imk_session_handle_event(clone(h), 'k', 40, 0, &status));
  EXPECT_TRUE(state.consumed);
  EXPECT_EQ(state.preedit, "k");
  EXPECT_EQ(state.candidates, std::vector<std::string>{"\u1780"});
  EXPECT_TRUE(state.preeditChanged);
  free_handle(h);
}

TEST_F(Bridge, FailingOperationReportsItsTextAndStillReleases) {
  const std::uint64_t h = make();
  // The next lookup throws, which here happens while the key event is being handled.
  controls->fail = true;
  VanterolCallStatus status = fresh();
  VanterolBuffer result = vanterol_macos_imk_session_handle_event(clone(h), 'k', 40, 0, &status);
  EXPECT_EQ(status.code, VANTEROL_CALL_UNEXPECTED_ERROR);
  // A failed call answers the empty buffer, so only the message needs freeing.
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(result.len, 0u);
  EXPECT_NE(take_message(status).find("lexicon entry out of range"), std::string::npos);
  EXPECT_EQ(reference_count(h), 1);

  // The session lock is broken now: the same object fails again, still balanced.
  controls->fail = false;
  status = fresh();
  result = vanterol_macos_imk_session_refresh_segmented_preview(clone(h), text("k"), &status);
  EXPECT_EQ(status.code, VANTEROL_CALL_UNEXPECTED_ERROR);
  take_message(status);
  EXPECT_EQ(reference_count(h), 1);
  free_handle(h);
}

TEST_F(Bridge, LastReleaseDuringACallDestroysTheAdapterWhenTheCallReturns) {
  const std::uint64_t h = make();
  VanterolCallStatus status = fresh();
  decode_and_free(vanterol_macos_imk_session_activate(clone(h), &status));
  {
    // Switched on only after warm-up and activation, so that the stop hits the key event below and
    // not an earlier lookup.
    std::lock_guard lock(controls->mutex);
    controls->block = true;
  }
  // Cloned before the thread starts, so the call holds its own reference however the two threads
  // are scheduled.
  const std::uint64_t call_ref = clone(h);
  auto call = std::async(std::launch::async, [call_ref] {
    VanterolCallStatus s = fresh();
    return decode_and_free(vanterol_macos_imk_session_handle_event(call_ref, 'k', 40, 0, &s));
  });
  {
    std::unique_lock lock(controls->mutex);
    // From here on the call is known to be inside the engine, so the free below really happens
    // during it.
    controls->changed.wait(lock, [&] { return controls->blocked; });
  }
  free_handle(h);  // the front end lets go while the call runs
  // Two references less the front end's leaves the call's own; the count can be read because the
  // blocked call keeps the object alive.
  EXPECT_EQ(reference_count(h), 1);
  EXPECT_EQ(controls->destroyed, 0);
  {
    // Changed under the mutex, so the engine cannot check the old value and then miss the wake-up.
    std::lock_guard lock(controls->mutex);
    controls->block = false;
  }
  controls->changed.notify_all();
  // The call drops its reference before it returns, so once get() answers the engine is already
  // gone. This relies on make() having waited for the warm-up, whose separate reference would
  // otherwise keep the adapter alive.
  EXPECT_TRUE(call.get().consumed);
  EXPECT_EQ(controls->destroyed, 1) << "destroyed by the call's own release";
}

TEST_F(Bridge, NullHandleIsAFailureNotACrash) {
  VanterolCallStatus status = fresh();
  EXPECT_EQ(vanterol_macos_imk_session_clone(0, &status), 0u);
  EXPECT_EQ(status.code, VANTEROL_CALL_UNEXPECTED_ERROR);
  take_message(status);
  status = fresh();
  // The text is taken over before the handle is looked at, so it is freed although the call fails.
  VanterolBuffer b = vanterol_macos_imk_session_refresh_segmented_preview(0, text("x"), &status);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(status.code, VANTEROL_CALL_UNEXPECTED_ERROR);
  take_message(status);
  // Without a status to report in, the failure's message is not leaked.
  EXPECT_EQ(vanterol_macos_imk_session_clone(0, nullptr), 0u);
}

TEST(BridgeBoundary, CatchesEveryKindOfFailure) {
  // This test has no fixture, and the boundary logs what it catches, so the log is redirected here
  // too.
  setenv("HOME", ::testing::TempDir().c_str(), 1);
  struct Case {
    const char* name;
    void (*thrower)();
    const char* message;
  };
  const Case cases[] = {
      {"invariant violation",
       [] { throw vanterol_support::InvariantViolation("compiled-in lexicon data must be valid"); },
       "compiled-in lexicon data must be valid"},
      {"standard exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"anything else", [] { throw 42; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VanterolCallStatus status = fresh();
    // The fallback -1 differs from the body's 1, so the answer shows which path was taken.
    const int answer = guarded(&status, -1, [&] {
      c.thrower();
      return 1;
    });
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(status.code, VANTEROL_CALL_UNEXPECTED_ERROR);
    const std::string message = take_message(status);
    EXPECT_FALSE(message.empty()) << "a failure without text gets a placeholder";
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(BridgeBuffers, OwnershipAndBadArguments) {
  const std::uint8_t bytes[] = {1, 2, 3};
  VanterolCallStatus status = fresh();
  VanterolBuffer copy = vanterol_macos_imk_buffer_from_bytes({3, bytes}, &status);
  ASSERT_EQ(status.code, 0);
  ASSERT_EQ(copy.len, 3u);
  EXPECT_NE(copy.data, bytes);
  EXPECT_EQ(copy.data[2], 3);
  // The old buffer is consumed, so the result replaces it. Three bytes plus room for 100 more asks
  // for a capacity of at least 103.
  copy = vanterol_macos_imk_buffer_reserve(copy, 100, &status);
  EXPECT_GE(copy.capacity, 103u);
  EXPECT_EQ(copy.data[0], 1);
  vanterol_macos_imk_buffer_free(copy, &status);

  VanterolBuffer zeros = vanterol_macos_imk_buffer_alloc(5, &status);
  EXPECT_EQ(zeros.len, 5u);
  EXPECT_EQ(zeros.data[4], 0);
  vanterol_macos_imk_buffer_free(zeros, &status);
  // Freeing the empty buffer must be harmless, since failed calls answer it.
  vanterol_macos_imk_buffer_free({0, 0, nullptr}, &status);
  EXPECT_EQ(status.code, 0);

  VanterolBuffer empty = vanterol_macos_imk_buffer_from_bytes({0, nullptr}, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(empty.len, 0u);
  vanterol_macos_imk_buffer_free(empty, &status);

  struct Bad {
    std::int32_t len;
    const std::uint8_t* data;
  };
  // A negative length fails even with data, and a positive length fails without it.
  for (const Bad bad : {Bad{-1, bytes}, Bad{4, nullptr}}) {
    status = fresh();
    VanterolBuffer b = vanterol_macos_imk_buffer_from_bytes({bad.len, bad.data}, &status);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(status.code, VANTEROL_CALL_UNEXPECTED_ERROR);
    take_message(status);
  }
  status = fresh();
  // The largest 64-bit size cannot be allocated; the failure must arrive in the status and not
  // escape as an exception.
  VanterolBuffer huge = vanterol_macos_imk_buffer_alloc(~std::uint64_t{0}, &status);
  EXPECT_EQ(huge.data, nullptr);
  EXPECT_EQ(status.code, VANTEROL_CALL_UNEXPECTED_ERROR);
  take_message(status);
}

}  // namespace
}  // namespace vanterol_macos_imk::bridge
