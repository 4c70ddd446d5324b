// The front end's handle class: the per-call algorithm, its failure answers,
// reference and buffer balance, and the interface check.
#include "Generated/macos_imk_session.h"

#include <gtest/gtest.h>

#include "support/fake_bridge.h"

namespace vanterol_frontend {
namespace {

using testing::FakeBridge;
using testing::FakeCall;
using testing::FakeReply;

// Serves both as the engine's answer and as the expected result. Several fields differ from their
// defaults, so a decoded answer cannot be mistaken for the empty state that a failed call gives.
MacosRenderState populated() {
  MacosRenderState s;
  s.candidates = {"\u1781\u17D2\u1789\u17BB\u17C6"};
  s.preedit = "khnhom";
  s.isReady = true;
  s.consumed = true;
  return s;
}

// The fake is declared first and so outlives the binding and every session a test makes, whose
// release still calls into it.
struct Fixture : ::testing::Test {
  FakeBridge fake;
  BridgeBinding binding{FakeBridge::table()};
};

using HandleClass = Fixture;

TEST_F(HandleClass, OperationClonesCallsDecodesAndBalances) {
  fake.respond = [](const FakeCall&) { return FakeReply{0, "", std::nullopt, populated()}; };
  {
    MacosImkSession session(binding);
    const std::uint64_t h = session.handle();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(session.handleEvent(0x6B, 40, 0x20002), populated());
    EXPECT_EQ(session.refreshSegmentedPreview("khnhom"), populated());
    // The count starts at 1, each clone raises it to 2 and the operation brings it back to 1. A
    // higher number would mean a leaked clone, a lower one that the operation used up the
    // session's own reference.
    EXPECT_EQ(fake.refs(h), 1) << "each call consumes exactly the reference it cloned";
    EXPECT_EQ(fake.liveBuffers(), 0u) << "every result and text buffer is handed back";

    // Taken while the session is still alive, so the log has no "free" yet; that entry is checked
    // after the scope closes.
    const auto calls = fake.calls();
    ASSERT_EQ(fake.ops(), (std::vector<std::string>{"new", "clone", "handle_event", "clone",
                                                    "refresh_segmented_preview"}));
    EXPECT_EQ(calls[2].keyval, 0x6Bu);
    EXPECT_EQ(calls[2].keycode, 40);
    EXPECT_EQ(calls[2].modifiers, 0x20002u);
    EXPECT_EQ(calls[4].text, "khnhom");
  }
  EXPECT_EQ(fake.ops().back(), "free");
  EXPECT_EQ(fake.objectsDestroyed(), 1u);
}

TEST_F(HandleClass, EveryOperationReachesItsEntryPoint) {
  MacosImkSession session(binding);
  session.activate();
  session.cancelComposition();
  session.deactivate();
  session.handleEvent(1, 2, 3);
  session.refineComposition("a");
  session.refineVisible();
  session.refreshSegmentedPreview("b");
  session.setCursorLocation(1, 2, 3, 4);
  session.toggleInputMode();
  std::vector<std::string> operations;
  // Each operation is preceded by its own clone, so those entries and the constructor are filtered
  // out to leave one name per call. No "free" appears because the session is still alive.
  for (const auto& op : fake.ops()) {
    if (op != "clone" && op != "new") operations.push_back(op);
  }
  EXPECT_EQ(operations, (std::vector<std::string>{
                            "activate", "cancel_composition", "deactivate", "handle_event",
                            "refine_composition", "refine_visible", "refresh_segmented_preview",
                            "set_cursor_location", "toggle_input_mode"}));
}

TEST_F(HandleClass, FailedCallsAnswerTheEmptyStateAndLeakNothing) {
  std::vector<std::uint8_t> good = encodeRenderState(populated());
  // Both buffers arrive with code 0, so the call itself succeeds and only decoding can reject
  // them. One loses its last byte, which belongs to the surface mode, and the other has one byte
  // too many.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  struct Case {
    const char* name;
    FakeReply reply;
  };
  const Case cases[] = {
      {"unexpected failure with message", {2, "boom", std::nullopt, populated()}},
      {"unexpected failure without message", {2, "", std::nullopt, {}}},
      {"declared error", {1, "encoded", std::nullopt, {}}},
      {"cancelled", {3, "", std::nullopt, {}}},
      {"unknown code", {42, "x", std::nullopt, {}}},
      {"truncated buffer", {0, "", truncated, {}}},
      {"trailing bytes", {0, "", trailing, {}}},
  };
  MacosImkSession session(binding);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda refers to the loop's current case, so it holds only for this pass. The next pass
    // replaces it, and so does the line after the loop before the handle is used again.
    fake.respond = [&](const FakeCall&) { return c.reply; };
    MacosRenderState expected;
    // A failed key or activation answers an empty pre-edit marked as changed. The input handler
    // clears its marked text on just that combination, so a failure leaves no stale composition in
    // the field.
    expected.preeditChanged = true;
    EXPECT_EQ(session.handleEvent(0x61, 0, 0), expected);
    EXPECT_EQ(session.activate(), expected);
    // A refresh is the exception, because its answer must not make the handler touch the marked
    // text.
    expected.preeditChanged = false;
    EXPECT_EQ(session.refreshSegmentedPreview("a"), expected) << "a refresh never sets it";
    EXPECT_EQ(fake.refs(session.handle()), 1);
    EXPECT_EQ(fake.liveBuffers(), 0u);
  }
  fake.respond = [](const FakeCall&) { return FakeReply{0, "", std::nullopt, populated()}; };
  EXPECT_EQ(session.handleEvent(0x61, 0, 0), populated()) << "the handle stays usable";
}

TEST_F(HandleClass, FailedCloneOrTextCopySkipsTheOperation) {
  MacosImkSession session(binding);
  const std::uint64_t h = session.handle();

  // The clone fails first, so there is no reference to give back, and "clone" is the last entry
  // logged.
  fake.cloneCode = 2;
  EXPECT_TRUE(session.handleEvent(1, 2, 3).preeditChanged);
  EXPECT_EQ(fake.ops().back(), "clone");
  fake.cloneCode = 0;

  // Here the clone succeeds and the text copy fails after it. The count has gone from 1 to 2, and
  // the session must call free to bring it back to 1, since no operation will consume the clone.
  fake.bufferFromBytesCode = 2;
  EXPECT_FALSE(session.refreshSegmentedPreview("abc").preeditChanged);
  EXPECT_EQ(fake.ops(), (std::vector<std::string>{"new", "clone", "clone", "free"}))
      << "the clone's reference is given back and the operation never runs";
  EXPECT_EQ(fake.refs(h), 1);
  EXPECT_EQ(fake.liveBuffers(), 0u);
}

TEST_F(HandleClass, NoHandleCallsNothing) {
  // An empty table: any call into it would crash.
  BridgeBinding nothing{BridgeApi{}};
  {
    MacosImkSession session(NoHandle{}, nothing);
    EXPECT_EQ(session.handle(), 0u);
    // Without a handle the answer is the plain default state with preeditChanged false, unlike a
    // failed call, which sets it for a key. The key is also unconsumed.
    EXPECT_EQ(session.handleEvent(0x61, 0, 0), MacosRenderState{});
    EXPECT_EQ(session.refreshSegmentedPreview("a"), MacosRenderState{});
    EXPECT_EQ(session.activate(), MacosRenderState{});
    EXPECT_FALSE(session.handleEvent(0x61, 0, 0).consumed);
  }
}

TEST_F(HandleClass, FailedConstructorKeepsHandleZero) {
  // After a failed constructor the session behaves like one made with NoHandle, except that the
  // engine's error message must still be freed.
  fake.newCode = 2;
  {
    MacosImkSession session(binding);
    EXPECT_EQ(session.handle(), 0u);
    EXPECT_EQ(session.handleEvent(0x61, 0, 0), MacosRenderState{});
  }
  EXPECT_EQ(fake.ops(), std::vector<std::string>{"new"}) << "no clone, no operation, no free";
  EXPECT_EQ(fake.liveBuffers(), 0u) << "the constructor's message buffer is freed";
}

TEST_F(HandleClass, AdoptingAHandleDoesNotClone) {
  // create() hands out a handle with one reference, which the session takes over. A clone would
  // show as 2 inside the scope and leave 1 after it.
  const std::uint64_t h = fake.create();
  {
    MacosImkSession session(UnsafeFromHandle{}, h, binding);
    EXPECT_EQ(fake.refs(h), 1);
  }
  EXPECT_EQ(fake.refs(h), 0);
}

// Contract and checksum functions that count their calls and can lie.
std::uint32_t versionAnswer = 0;
// These are globals because the table's entries are lambdas without captures and have nowhere else
// to keep a count or an answer.
int versionCalls = 0;
int handleEventChecksumCalls = 0;
std::uint16_t handleEventChecksum = 0;

BridgeApi countingTable() {
  BridgeApi api = FakeBridge::table();
  // The true answers are read before the entries are replaced below. Every call of this function
  // also resets the counters, so a test undoes its earlier lies by building a new table.
  versionAnswer = api.contractVersion();
  handleEventChecksum = api.checksumHandleEvent();
  versionCalls = 0;
  handleEventChecksumCalls = 0;
  api.contractVersion = [] {
    ++versionCalls;
    return versionAnswer;
  };
  api.checksumHandleEvent = [] {
    ++handleEventChecksumCalls;
    return handleEventChecksum;
  };
  return api;
}

TEST(InterfaceCheck, ComparesVersionFirstThenChecksumsInOrder) {
  BridgeApi api = countingTable();
  EXPECT_EQ(runInterfaceCheck(api).outcome, InterfaceCheckOutcome::passed);

  // Changing the global is enough, as the entry already in api reads it on each call. The checksum
  // counter is reset because the passing check above has raised it.
  versionAnswer += 1;
  handleEventChecksumCalls = 0;
  auto result = runInterfaceCheck(api);
  EXPECT_EQ(result.outcome, InterfaceCheckOutcome::contractVersionDiffers);
  EXPECT_EQ(handleEventChecksumCalls, 0) << "nothing else is compared";
  EXPECT_NE(interfaceMismatchMessage(result).find("contract version"), std::string::npos);
  versionAnswer -= 1;

  // Flipping one bit is sure to differ from the true checksum. With a second mismatch planted in a
  // later function, the result shows that the check stops at the first one.
  handleEventChecksum ^= 1;
  api.checksumRefineComposition = [] { return std::uint16_t{0}; };  // later: never reached
  result = runInterfaceCheck(api);
  EXPECT_EQ(result.outcome, InterfaceCheckOutcome::checksumDiffers);
  EXPECT_EQ(result.function, "handle_event");
  const std::string message = interfaceMismatchMessage(result);
  EXPECT_NE(message.find("`handle_event`"), std::string::npos);
  EXPECT_NE(message.find("rebuild"), std::string::npos);

  // A new table restores both checksums, so the constructor's is the only one changed. Had an
  // earlier comparison failed, its name would be reported instead.
  api = countingTable();
  api.checksumNew = [] { return std::uint16_t{1}; };
  EXPECT_EQ(runInterfaceCheck(api).function, "new") << "the constructor is compared last";
}

TEST(InterfaceCheck, RunsOncePerBinding) {
  FakeBridge fake;
  BridgeBinding binding{countingTable()};
  {
    MacosImkSession first(binding);
    MacosImkSession second(binding);
    first.handleEvent(1, 2, 3);
  }
  // Two sessions and one operation share the binding, yet each entry was called once: the result
  // belongs to the binding, not to the session.
  EXPECT_EQ(versionCalls, 1);
  EXPECT_EQ(handleEventChecksumCalls, 1);
}

TEST(InterfaceCheckDeathTest, MismatchStopsBeforeAnyObjectExists) {
  // In this style the child process runs the test again from the start instead of continuing from
  // a fork. The changes to the globals inside the statement stay in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FakeBridge fake;
        BridgeApi api = countingTable();
        handleEventChecksum ^= 0x5A5A;
        BridgeBinding binding{api};
        MacosImkSession session(binding);
      },
      "interface checksum of `handle_event` differs.*clean and rebuild");
  EXPECT_DEATH(
      {
        FakeBridge fake;
        BridgeApi api = countingTable();
        versionAnswer += 7;
        BridgeBinding binding{api};
        MacosImkSession session(binding);
      },
      "contract version differs");
}

}  // namespace
}  // namespace vanterol_frontend
