// Process start-up, controller wiring and model arming over the headless
// platform and a scripted engine.
#include "Controller/khmer_input_controller.h"

#include <gtest/gtest.h>

#include "Headless/headless_platform.h"
#include "main.h"
#include "support/fake_bridge.h"

namespace vanterol_frontend {
namespace {

using headless::HeadlessPlatform;
using headless::keyDown;
using headless::SimulatedTextField;
using headless::specialKey;
using testing::FakeBridge;
using testing::FakeCall;
using testing::FakeReply;

// The arming object takes a plain function, which cannot capture a fixture, so its record lives at
// file scope. SetUp resets the count and the answer for each test.
int initCalls = 0;
std::string initDir;
bool initAnswer = true;
bool fakeInitFromDir(const char* dir) {
  ++initCalls;
  initDir = dir;
  return initAnswer;
}

// The context is built from the platform, the binding and the arming object, so they are declared
// before it. It is a member because the controller factory registered at start-up refers to it
// whenever a test connects a field.
struct Controller : ::testing::Test {
  FakeBridge fake;
  BridgeBinding binding{FakeBridge::table()};
  HeadlessPlatform hp;
  platform::Platform p = hp.platform(/*fakeEnv=*/true);
  MacosModelArming arming{fakeInitFromDir};
  FrontEndContext context{p, binding, arming};
  SimulatedTextField field;

  void SetUp() override {
    initCalls = 0;
    initAnswer = true;
    hp.bundle.resources = "/Applications/Vanterol.app/Contents/Resources";
    // A key gives a preedit of three UTF-16 units and one candidate. Cancelling gives an empty
    // preedit marked as changed, which is what makes the handler clear the field. Other calls get
    // a default reply.
    fake.respond = [](const FakeCall& call) {
      FakeReply reply;
      if (call.op == "handle_event") {
        reply.state.preedit = "kh\u1780";
        reply.state.candidates = {"\u1781"};
        reply.state.consumed = reply.state.isReady = reply.state.preeditChanged = true;
      } else if (call.op == "cancel_composition") {
        reply.state.preeditChanged = true;
      }
      return reply;
    };
    // The headless event loop returns at once, so start-up has finished and its registered factory
    // is ready for connect().
    ASSERT_EQ(runInputMethod(context), 0);
  }

  // The cast holds because start-up registers a factory that makes only this class. A refused
  // connection stays null.
  std::shared_ptr<KhmerInputController> connect() {
    return std::static_pointer_cast<KhmerInputController>(hp.inputMethods.connect(field));
  }
  std::size_t calls(const std::string& op) {
    std::size_t n = 0;
    for (const auto& o : fake.ops()) n += o == op;
    return n;
  }
};

TEST_F(Controller, StartUpRegistersTheConnectionAndRunsTheLoop) {
  EXPECT_EQ(hp.inputMethods.connectionName, "org.vanterol.inputmethod.Khmer_Connection");
  EXPECT_EQ(hp.inputMethods.eventLoopRuns, 1);
  EXPECT_EQ(fake.objectsCreated(), 0u) << "nothing starts before the first controller";
  EXPECT_EQ(initCalls, 0) << "arming waits for the first controller";
  EXPECT_TRUE(hp.standardError.written.empty());
}

// Each block has its own platform, so one failure cannot affect the other. A failed server leaves
// the event loop unrun, and a missing identifier stops start-up before a server is asked for.
TEST(StartUp, FailuresEndWithStatusOne) {
  FakeBridge fake;
  BridgeBinding binding{FakeBridge::table()};
  MacosModelArming arming{fakeInitFromDir};
  {
    HeadlessPlatform hp;
    platform::Platform p = hp.platform(true);
    hp.inputMethods.serverCreationFails = true;
    EXPECT_EQ(runInputMethod(FrontEndContext{p, binding, arming}), 1);
    EXPECT_EQ(hp.standardError.written,
              "Vanterol: failed to create IMKServer \u2014 bundle id: "
              "org.vanterol.inputmethod.Khmer\n");
    EXPECT_EQ(hp.inputMethods.eventLoopRuns, 0);
  }
  {
    HeadlessPlatform hp;
    platform::Platform p = hp.platform(true);
    hp.bundle.identifier.reset();
    EXPECT_EQ(runInputMethod(FrontEndContext{p, binding, arming}), 1);
    EXPECT_EQ(hp.inputMethods.connectionName, std::nullopt) << "no server is created";
  }
}

// Arming belongs to the process and happens once, while the adapter object, handler and panel
// belong to one controller. The first adapter object must come after arming, since the environment
// variable has to be set by then.
TEST_F(Controller, FirstControllerArmsOnceAndEachHasItsOwnParts) {
  auto first = connect();
  ASSERT_TRUE(first);
  EXPECT_EQ(initCalls, 1);
  EXPECT_EQ(initDir, "/Applications/Vanterol.app/Contents/Resources");
  EXPECT_EQ(hp.fakeEnvironment.get("VANTEROL_SPAN_PROPOSALS"), "model");
  EXPECT_EQ(fake.ops().front(), "new") << "armed before the first adapter object";

  SimulatedTextField other;
  auto second =
      std::static_pointer_cast<KhmerInputController>(hp.inputMethods.connect(other));
  ASSERT_TRUE(second);
  EXPECT_EQ(initCalls, 1);
  EXPECT_EQ(fake.objectsCreated(), 2u);
  EXPECT_NE(&first->panel(), &second->panel());
  EXPECT_NE(first->handler().session().handle(), second->handler().session().handle());
  EXPECT_EQ(hp.windows.panels.size(), 2u);
}

// The variable is written only after the initialiser has answered true, so a value set from
// outside survives a failure.
TEST_F(Controller, ArmingFailureLeavesTheEnvironmentAlone) {
  hp.fakeEnvironment.set("VANTEROL_SPAN_PROPOSALS", "static-test");
  initAnswer = false;
  ASSERT_TRUE(connect());
  EXPECT_EQ(initCalls, 1);
  EXPECT_EQ(hp.fakeEnvironment.get("VANTEROL_SPAN_PROPOSALS"), "static-test");

  // A new arming object is used because the fixture's has already made its attempt. Without a
  // resources directory it answers false before calling the initialiser, so the count stays at 1.
  MacosModelArming noResources{fakeInitFromDir};
  hp.bundle.resources.reset();
  EXPECT_FALSE(noResources.armed(p));
  EXPECT_EQ(initCalls, 1) << "no directory, no call";
  EXPECT_FALSE(MacosModelArming(nullptr).armed(p)) << "an engine without the proposer";
}

// The base initialiser is asked before arming and before the bridge, so a refusal leaves neither
// an adapter object nor an arming attempt behind.
TEST_F(Controller, RefusedBaseInitialiserBuildsNothing) {
  hp.inputMethods.baseInitFails = true;
  EXPECT_FALSE(connect());
  EXPECT_EQ(fake.objectsCreated(), 0u);
  EXPECT_EQ(initCalls, 0);
}

// A null event, a key release and a modifier change are all answered with false without a bridge
// call, which leaves them to the application.
TEST_F(Controller, OnlyKeyDownsReachTheSession) {
  auto c = connect();
  platform::KeyEvent up = keyDown('k');
  up.type = platform::EventType::keyUp;
  platform::KeyEvent flags = keyDown('k');
  flags.type = platform::EventType::flagsChanged;
  EXPECT_FALSE(c->handleEvent(nullptr));
  EXPECT_FALSE(c->handleEvent(&up));
  EXPECT_FALSE(c->handleEvent(&flags));
  EXPECT_EQ(calls("handle_event"), 0u);
  const platform::KeyEvent down = keyDown('k');
  EXPECT_TRUE(c->handleEvent(&down));
  EXPECT_EQ(fake.calls().back().keyval, 'k');
  EXPECT_EQ(fake.calls().back().keycode, 40);
}

TEST_F(Controller, PanelFollowsTheCaretOfTheLastPreeditCharacter) {
  auto c = connect();
  hp.inputMethods.type(*c, keyDown('k'));
  EXPECT_EQ(field.marked, "kh\u1780");
  EXPECT_EQ(field.markedSelection, (platform::Range{3, 0})) << "caret after the last unit";
  EXPECT_EQ(field.markedAttributes, hp.inputMethods.markAttributes);
  // The caret is asked for at the last unit of the preedit, 3 - 1 = 2, while the marked selection
  // sits after it at 3.
  EXPECT_EQ(field.askedIndexes, std::vector<std::uint64_t>{2});
  auto& window = *hp.windows.panels.back();
  EXPECT_TRUE(window.isVisible());
  // The simulated field reports its line at y = 500, and the panel hangs 6 points below it.
  EXPECT_EQ(window.frame().origin.y, 500 - 6 - window.frame().size.height);
  const auto anchor = hp.log.entries("anchor");
  ASSERT_EQ(anchor.size(), 1u);
  EXPECT_EQ(anchor[0].message, "[DEBUG-macos-imk-runtime] index=2 lineRect={{100, 500}, {2, 18}}");
}

// One unit gives index 1 - 1 = 0, and an empty preedit must also give 0: the index is unsigned, so
// subtracting from a zero length would wrap to a huge value.
TEST_F(Controller, CaretIndexIsZeroForShortPreedits) {
  auto c = connect();
  for (const char* preedit : {"k", ""}) {
    fake.respond = [preedit](const FakeCall&) {
      FakeReply r;
      r.state.preedit = preedit;
      r.state.segments = {{"x", "k", false}};  // keeps the panel up
      r.state.consumed = r.state.preeditChanged = true;
      return r;
    };
    field.askedIndexes.clear();
    hp.inputMethods.type(*c, keyDown('k'));
    EXPECT_EQ(field.askedIndexes, std::vector<std::uint64_t>{0}) << preedit;
  }
}

// The panel content still follows the session when no client has focus, but there is no caret to
// place it by, so it stays hidden at its first origin.
TEST_F(Controller, NoClientRebuildsThePanelWithoutShowingIt) {
  auto c = connect();
  hp.inputMethods.focus(nullptr);
  const platform::KeyEvent down = keyDown('k');
  c->handleEvent(&down);
  auto& window = *hp.windows.panels.back();
  EXPECT_EQ(window.content.rows.size(), 1u);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.frame().origin, (platform::Point{0, 0}));
}

// Three lifecycle calls treat the composition differently. Activation leaves the marked text and
// the panel alone, committing cancels the composition and inserts nothing into the document, and
// deactivation hides the panel but keeps the marked text.
TEST_F(Controller, CommitCompositionDiscardsAndActivationRendersNothing) {
  auto c = connect();
  hp.inputMethods.type(*c, keyDown('k'));
  c->activateServer();
  EXPECT_EQ(field.marked, "kh\u1780") << "activation leaves what is on screen";
  EXPECT_TRUE(hp.windows.panels.back()->isVisible());

  c->commitComposition();
  EXPECT_EQ(field.marked, "");
  EXPECT_TRUE(field.document.empty());
  EXPECT_FALSE(hp.windows.panels.back()->isVisible());
  EXPECT_EQ(calls("cancel_composition"), 1u);

  hp.inputMethods.type(*c, keyDown('k'));
  c->deactivateServer();
  EXPECT_EQ(field.marked, "kh\u1780") << "deactivation keeps the marked text";
  EXPECT_FALSE(hp.windows.panels.back()->isVisible());
}

TEST_F(Controller, AFailedKeyCallClearsTheScreenAndTheNextKeyReachesTheSameAdapter) {
  auto c = connect();
  hp.inputMethods.type(*c, keyDown('k'));
  ASSERT_EQ(field.marked, "kh\u1780");
  ASSERT_TRUE(hp.windows.panels.back()->isVisible());

  // The copy is needed because the new responder forwards to it; calling through fake.respond
  // would make it call itself. Only key calls fail, so other calls are still answered as before.
  const auto working = fake.respond;
  fake.respond = [working](const FakeCall& call) {
    if (call.op != "handle_event") return working(call);
    FakeReply reply;
    reply.code = 2;
    reply.message = "session step failed";
    return reply;
  };
  // A failed call counts as a key not handled: the answer is false, the old preedit and panel are
  // removed, and the letter is typed into the document.
  EXPECT_FALSE(hp.inputMethods.type(*c, keyDown('a')));
  EXPECT_EQ(field.marked, "");
  EXPECT_FALSE(hp.windows.panels.back()->isVisible());
  EXPECT_EQ(field.document, "a") << "the key reaches the application";

  fake.respond = working;
  EXPECT_TRUE(hp.inputMethods.type(*c, keyDown('k')));
  EXPECT_EQ(field.marked, "kh\u1780");
  EXPECT_TRUE(hp.windows.panels.back()->isVisible());
  const auto all = fake.calls();
  std::vector<std::uint64_t> handles;
  for (const auto& call : all) {
    if (call.op == "handle_event") handles.push_back(call.handle);
  }
  // The key before the failure, the failing one and the one after it all carry the same handle, so
  // an error does not replace the adapter object.
  ASSERT_EQ(handles.size(), 3u);
  EXPECT_EQ(handles[0], handles[1]);
  EXPECT_EQ(handles[1], handles[2]);
  EXPECT_EQ(fake.objectsCreated(), 1u);
}

// The extra reference keeps the handler alive past its controller, as a queued refinement can. The
// session still answers the key, hence true, but the rendering finds no client.
TEST_F(Controller, HandlerOutlivingItsControllerTouchesNothing) {
  auto c = connect();
  std::shared_ptr<KhmerInputHandler> handler = c->handler().shared_from_this();
  c.reset();
  // Events from typing or teardown are dropped here, so the check below sees only what the late
  // key causes.
  field.events.clear();
  EXPECT_TRUE(handler->handleKey('k', 40, 0));
  EXPECT_TRUE(field.events.empty()) << "no client once the controller is gone";
}

}  // namespace
}  // namespace vanterol_frontend
