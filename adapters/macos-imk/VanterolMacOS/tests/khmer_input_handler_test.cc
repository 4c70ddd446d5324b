// The input handler over a scripted engine: render order, marked text,
// panel actions, debounced refinement and the dropping of overtaken answers.
#include "khmer_input_handler.h"

#include <deque>

#include <gtest/gtest.h>

#include "Headless/headless_platform.h"
#include "support/fake_bridge.h"

namespace vanterol_frontend {
namespace {

using headless::SimulatedTextField;
using testing::FakeBridge;
using testing::FakeCall;
using testing::FakeReply;

// A text client over the simulated field whose pointer may be null. Setting field to null in the
// middle of a test makes client() answer null and setMarkedText do nothing, which is how a handler
// without a client is played.
class FieldClient final : public TextClient {
 public:
  explicit FieldClient(SimulatedTextField* field) : field(field) {}
  platform::TextInputClient* client() override { return field; }
  void setMarkedText(std::string_view text) override {
    if (field) field->setMarkedText({std::string(text), {}}, {0, 0}, platform::kNoRange);
  }
  SimulatedTextField* field;
};

// Builds the usual answer to a letter key: ready, consumed and with one candidate. Pass changed =
// false for an answer that keeps the pre-edit as it was, such as a move through the candidates or
// a refinement.
MacosRenderState composing(std::string preedit, bool changed = true) {
  MacosRenderState s;
  s.preedit = std::move(preedit);
  s.candidates = {"\u1780"};
  s.isReady = s.consumed = true;
  s.preeditChanged = changed;
  return s;
}

// Members are destroyed in reverse order, so fake must stay first: releasing the session calls the
// table's free entry, which throws when no FakeBridge is installed. The dispatcher also goes
// before it, since work still queued there can hold the handler.
struct Handler : ::testing::Test {
  FakeBridge fake;
  BridgeBinding binding{FakeBridge::table()};
  headless::ManualDispatcher dispatch;
  SimulatedTextField field;
  std::shared_ptr<FieldClient> client = std::make_shared<FieldClient>(&field);
  std::shared_ptr<KhmerInputHandler> handler;
  std::deque<MacosRenderState> keyStates;  // answers of handle_event, in order
  MacosRenderState cancelState;
  MacosRenderState refreshState;
  std::vector<std::string> panel;  // "update:<preedit>" / "hide"

  void SetUp() override {
    cancelState.isReady = true;
    cancelState.preeditChanged = true;
    fake.respond = [this](const FakeCall& call) {
      FakeReply reply;
      if (call.op == "handle_event") {
        // Each key press takes one scripted answer from the front. With none left, the key gets a
        // default FakeReply.
        if (!keyStates.empty()) {
          reply.state = keyStates.front();
          keyStates.pop_front();
        }
      } else if (call.op == "cancel_composition") {
        reply.state = cancelState;
      } else if (call.op == "refresh_segmented_preview") {
        reply.state = refreshState;
        // The refresh echoes the text it was asked for over whatever pre-edit refreshState holds.
        // A rendered refinement can therefore be told by its text, and a refresh of nothing yields
        // an empty pre-edit.
        reply.state.preedit = call.text;
      }
      return reply;
    };
    // Scheduler and executor share one manual dispatcher, so the debounce delay and the queued
    // work move only when a test advances or drains it.
    handler = KhmerInputHandler::create(
        client, std::make_shared<MacosImkSession>(binding),
        std::make_shared<DispatchMacosRefineScheduler>(dispatch),
        std::make_shared<DispatchMacosRefineExecutor>(dispatch));
    handler->onPanelUpdate = [this](const MacosRenderState& s) {
      panel.push_back("update:" + s.preedit);
    };
    handler->onPanelHide = [this] { panel.push_back("hide"); };
  }

  // The key itself is fixed; the queued answer decides what happens. The answer is queued before
  // the press because the engine is asked within handleKey. If the handler never asks, the answer
  // stays in keyStates, which a test can check.
  bool key(MacosRenderState answer, std::uint32_t flags = 0) {
    keyStates.push_back(std::move(answer));
    return handler->handleKey('k', 40, flags);
  }
  std::vector<std::string> refreshes() {
    std::vector<std::string> out;
    for (const auto& c : fake.calls()) {
      if (c.op == "refresh_segmented_preview") out.push_back(c.text);
    }
    return out;
  }
};

TEST_F(Handler, CommitComesBeforeTheNewMarkedText) {
  MacosRenderState s = composing("b");
  s.commitText = "\u1780";
  EXPECT_TRUE(key(s));
  // One answer carries both a commit and a new pre-edit. The event list is compared whole, so it
  // fixes the order as well as the content: insert first, then mark.
  EXPECT_EQ(field.events, (std::vector<std::string>{"insert:\u1780", "mark:b"}));
  EXPECT_EQ(field.document, "\u1780");
  EXPECT_EQ(panel, std::vector<std::string>{"update:b"});
}

TEST_F(Handler, MarkedTextIsRemovedOnlyWhenThePreeditEmptiedNow) {
  key(composing("k"));
  // This state is empty but has preeditChanged false, so an empty pre-edit alone is no reason to
  // clear. The second state differs in that flag, and it is the flag that removes the marked text.
  MacosRenderState unchangedEmpty;
  unchangedEmpty.consumed = false;
  EXPECT_FALSE(key(unchangedEmpty));
  EXPECT_EQ(field.marked, "k") << "an unchanged empty pre-edit leaves the marked text";

  MacosRenderState emptied;
  emptied.consumed = true;
  emptied.preeditChanged = true;
  key(emptied);  // BackSpace on the last letter
  EXPECT_EQ(field.marked, "");
  EXPECT_FALSE(handler->hasMarkedText());
  EXPECT_EQ(panel.back(), "hide");
  // One second is well past the 0.18 s debounce, so a refinement wrongly scheduled for the empty
  // pre-edit would have started by now.
  dispatch.advance(1);
  EXPECT_EQ(refreshes(), std::vector<std::string>{}) << "nothing to refine";
}

TEST_F(Handler, NoClientDropsTheCommitButTracksMarkedText) {
  // The handler was built with a field and loses it here. The commit text has nowhere to go and is
  // dropped, yet hasMarkedText still follows the pre-edit.
  client->field = nullptr;
  MacosRenderState s = composing("k");
  s.commitText = "x";
  EXPECT_TRUE(key(s));
  EXPECT_TRUE(handler->hasMarkedText());
  EXPECT_TRUE(field.events.empty());
}

TEST_F(Handler, ThreeQuickKeysGiveOneRefinementForTheLast) {
  key(composing("k"));
  dispatch.advance(0.06);
  key(composing("kh"));
  dispatch.advance(0.06);
  key(composing("khn"));
  // The keys fall at 0, 0.06 and 0.12 s, so the refinement is due at 0.30 s. This step reaches
  // 0.29 s, past the 0.18 s at which the first key's timer would have fired had the later keys not
  // replaced it; the next step reaches 0.31 s.
  dispatch.advance(0.17);
  dispatch.runUntilIdle();
  EXPECT_TRUE(refreshes().empty()) << "0.18 s after the last key, not before";
  dispatch.advance(0.02);
  dispatch.runUntilIdle();
  EXPECT_EQ(refreshes(), std::vector<std::string>{"khn"});
  ASSERT_EQ(dispatch.queues().size(), 1u);
  EXPECT_EQ(dispatch.queues()[0]->qos, platform::QualityOfService::userInitiated);
}

TEST_F(Handler, UnchangedPreeditCancelsThePendingRefinement) {
  key(composing("k"));
  key(composing("k", false));  // Space through the candidates
  dispatch.advance(1);
  dispatch.runUntilIdle();
  EXPECT_TRUE(refreshes().empty());
}

TEST_F(Handler, RefinementAnswerIsRenderedWithoutChangingTheMarkedText) {
  // The pre-edit given here does not matter, as the refresh overwrites it with "k". What counts is
  // preeditChanged = false: the answer is still rendered, and the same text is marked again.
  refreshState = composing("", false);
  refreshState.candidates = {"\u1780", "\u1781"};
  key(composing("k"));
  panel.clear();
  field.events.clear();
  dispatch.advance(0.2);
  dispatch.runUntilIdle();
  EXPECT_EQ(field.events, std::vector<std::string>{"mark:k"});
  EXPECT_EQ(panel, std::vector<std::string>{"update:k"});
}

TEST_F(Handler, OvertakenRefinementAnswerIsDropped) {
  key(composing("khnhom"));
  dispatch.advance(0.2);  // the refinement starts: queued on the refine queue
  // Running only the refine queue stops the refinement halfway: the answer exists, but its render
  // still waits on main. That opens the gap into which the next key falls.
  ASSERT_EQ(dispatch.queues()[0]->runAll(), 1u);  // computed; its render is queued on main

  MacosRenderState committed;
  committed.isReady = committed.consumed = committed.preeditChanged = true;
  committed.commitText = "\u1781\u17D2\u1789\u17BB\u17C6";
  key(committed);  // Return arrives before the render
  EXPECT_EQ(field.marked, "");
  panel.clear();
  field.events.clear();

  // The waiting render finds that a newer key has overtaken it. It drops its answer and has the
  // engine asked again with empty text; that reply has no pre-edit and preeditChanged false, so
  // the panel hides and the field is left alone.
  dispatch.runUntilIdle();
  EXPECT_TRUE(field.events.empty()) << "stale marked text must not come back";
  EXPECT_EQ(panel, std::vector<std::string>{"hide"}) << "the current state, not the stale panel";
  EXPECT_EQ(refreshes(), (std::vector<std::string>{"khnhom", ""}))
      << "the current state is asked for with a refresh of nothing";
}

TEST_F(Handler, CommandCancelsAndPassesTheKey) {
  key(composing("kh"));
  dispatch.advance(0.2);  // a refinement is under way
  // With Command held the handler cancels the composition and returns false, so the key goes on to
  // the application. The queued answer "ignored" is never fetched, as the count of keyStates shows
  // at the end.
  EXPECT_FALSE(key(composing("ignored"), platform::modifier_flag::command));
  EXPECT_EQ(fake.ops().back(), "cancel_composition");
  EXPECT_EQ(field.marked, "");
  EXPECT_EQ(panel.back(), "hide");
  panel.clear();
  dispatch.runUntilIdle();
  EXPECT_EQ(panel, std::vector<std::string>{"hide"})
      << "the cancelled composition's refinement is not shown";
  EXPECT_EQ(keyStates.size(), 1u) << "the key never reached the adapter";
}

TEST_F(Handler, DeactivateHidesThePanelAndKeepsTheMarkedText) {
  key(composing("kh"));
  handler->deactivate();
  // Deactivation differs from cancelling: the panel goes and the pending timer stops, but the text
  // in the field stays marked.
  EXPECT_EQ(field.marked, "kh");
  EXPECT_EQ(panel.back(), "hide");
  dispatch.advance(1);
  dispatch.runUntilIdle();
  EXPECT_TRUE(refreshes().empty()) << "the pending refinement was cancelled";
}

TEST_F(Handler, CancelCompositionRemovesMarkedTextAndPendingWork) {
  key(composing("kh"));
  handler->cancelComposition();
  // The clearing comes from cancelState, which has an empty pre-edit with preeditChanged set.
  EXPECT_EQ(field.marked, "");
  EXPECT_TRUE(field.document.empty()) << "nothing is inserted";
  dispatch.advance(1);
  dispatch.runUntilIdle();
  EXPECT_TRUE(refreshes().empty());
}

TEST_F(Handler, ReleasedHandlerRunsNoScheduledWork) {
  key(composing("kh"));
  // The timer is still pending here and must not own the handler. If it did, the session would
  // outlive this reset and the refresh would run.
  handler.reset();  // the controller went away
  dispatch.advance(1);
  dispatch.runUntilIdle();
  EXPECT_TRUE(refreshes().empty());
  EXPECT_EQ(fake.ops().back(), "free") << "the session was released with the handler";
}

TEST_F(Handler, RunningRefinementKeepsTheSessionAliveUntilItEnds) {
  key(composing("kh"));
  dispatch.advance(0.2);
  // The handle is read before the reset because the session can no longer be reached through the
  // handler afterwards.
  const std::uint64_t h = handler->session().handle();
  handler.reset();
  panel.clear();
  EXPECT_EQ(fake.refs(h), 1) << "the queued work holds the handler";
  // Once started, the refinement runs to its end and the last reference goes with it, taking the
  // count from 1 to 0.
  dispatch.runUntilIdle();
  EXPECT_EQ(refreshes(), std::vector<std::string>{"kh"});
  EXPECT_EQ(fake.refs(h), 0);
  EXPECT_TRUE(panel.empty()) << "no render after release";
}

}  // namespace
}  // namespace vanterol_frontend
