// A controller released while its refinement runs, on the POSIX platform:
// the refine queue's last reference then goes on the queue's own thread,
// and the adapter object must still be freed.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "Generated/bridge_binding.h"
#include "Headless/headless_platform.h"
#include "main.h"
#include "vanterol/term/posix_platform.h"

namespace vanterol_term {
namespace {

namespace headless = vanterol_frontend::headless;

// Holds a refinement inside the engine library until the test lets it go.
struct RefreshGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};
RefreshGate gate;
std::atomic<int> frees{0};

VanterolBuffer gatedRefresh(std::uint64_t handle, VanterolBuffer raw, VanterolCallStatus* s) {
  {
    std::unique_lock lock(gate.mutex);
    gate.entered = true;
    gate.changed.notify_all();
    gate.changed.wait(lock, [] { return gate.open; });
  }
  return vanterol_macos_imk_session_refresh_segmented_preview(handle, raw, s);
}

void countingFree(std::uint64_t handle, VanterolCallStatus* s) {
  frees.fetch_add(1);
  vanterol_macos_imk_session_free(handle, s);
}

vanterol_frontend::BridgeApi gatedTable() {
  vanterol_frontend::BridgeApi api = vanterol_frontend::linkedBridgeApi();
  api.refreshSegmentedPreview = gatedRefresh;
  api.sessionFree = countingFree;
  return api;
}

TEST(PosixRelease, ControllerReleasedDuringItsRefinementFreesItsAdapter) {
  setenv("HOME", ::testing::TempDir().c_str(), 1);
  unsetenv("VANTEROL_SPAN_PROPOSALS");
  PosixDispatcher dispatch;
  headless::HeadlessPlatform hp;
  const vanterol_frontend::platform::Platform p{hp.inputMethods, dispatch,          hp.windows,
                                                hp.bundle,       hp.log,            hp.fakeEnvironment,
                                                hp.standardError};
  const vanterol_frontend::BridgeBinding binding(gatedTable());
  vanterol_frontend::MacosModelArming arming{nullptr};
  const vanterol_frontend::FrontEndContext context{p, binding, arming};
  ASSERT_EQ(vanterol_frontend::runInputMethod(context), 0);
  headless::SimulatedTextField field;
  std::shared_ptr<vanterol_frontend::platform::InputController> controller =
      hp.inputMethods.connect(field);
  ASSERT_TRUE(controller);

  // Keys pass through while the engine warms up; the first consumed one
  // starts a composition and schedules its refinement.
  bool consumed = false;
  for (int tries = 0; !consumed && tries < 600; ++tries) {
    consumed = hp.inputMethods.type(*controller, headless::keyDown('k'));
  }
  ASSERT_TRUE(consumed) << "the engine never became ready";
  bool entered = false;
  for (int turns = 0; !entered && turns < 3000; ++turns) {
    dispatch.run_once(Clock::now() + std::chrono::milliseconds(20));
    std::lock_guard lock(gate.mutex);
    entered = gate.entered;
  }
  ASSERT_TRUE(entered) << "the refinement never started";

  controller.reset();  // the running refinement now holds the last references
  {
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.changed.notify_all();
  dispatch.run_for(std::chrono::milliseconds(0));
  EXPECT_TRUE(dispatch.idle());
  EXPECT_EQ(frees.load(), 1) << "the adapter object is freed once the refinement ends";
}

}  // namespace
}  // namespace vanterol_term
