/*
 * Follows a refinement from a second engine through its three steps: refine_inputs hands out the
 * raw text, the history and the refiner, compute_segmented_refinement turns them into a result
 * without the session, and apply_segmented_refinement weighs that result against the state the
 * session has by then. apply_refined_candidate is the separate path that asks and applies in one
 * call. Engines are scripted through FakeWorld, so a script entry must be set before the key or
 * call that reads it.
 */
#include "vanterol/session/refinement.h"

#include <gtest/gtest.h>

#include <thread>

#include "vanterol/testing/fake_engine.h"
#include "vanterol/session/ime_session.h"

namespace vanterol_session {
namespace {

using vanterol_testing::FakeWorld;
using vanterol_testing::phrase;
using Strings = std::vector<std::string>;

const std::string kKa = "\u1780";
const std::string kKha = "\u1781";

struct Fixture {
  // Both worlds are declared before the session because members are built in declaration order and
  // the session's initializer takes engines from them.
  FakeWorld live, refiner;
  ImeSession session;
  Fixture(std::uint8_t segmentation = 2)
      : session(ImeSession::new_with_visible_and_commit_refiners_input_mode_and_options(
            live.engine(), refiner.engine(), nullptr, {}, InputMode::Roman, 10, segmentation)) {}
  void type(std::string_view text) {
    for (char c : text) session.process_key_event(static_cast<unsigned char>(c), 0, 0);
  }
};

TEST(RefineInputs, FiveConditions) {
  Fixture f;
  f.live.script->suggest["ab"] = {kKa, kKha};
  EXPECT_FALSE(f.session.refine_inputs("")) << "empty raw input";
  f.type("ab");
  auto inputs = f.session.refine_inputs("ab");
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->raw, "ab");
  EXPECT_EQ(inputs->visible_refiner, f.session.visible_refiner());
  EXPECT_FALSE(f.session.refine_inputs("a")) << "another raw text";
  // Space moves from kKa to kKha; the raw text is still "ab", so the user's choice alone now bars
  // the refinement.
  f.session.process_key_event(' ', 0, 0);
  EXPECT_FALSE(f.session.refine_inputs("ab")) << "selection touched";

  Fixture unsegmented(0);
  unsegmented.type("ab");
  EXPECT_FALSE(unsegmented.session.refine_inputs("ab"));

  FakeWorld w;
  ImeSession no_refiner = ImeSession::new_(w.engine(), {});
  no_refiner.process_key_event('a', 0, 0);
  EXPECT_FALSE(no_refiner.refine_inputs("a"));
}

TEST(ComputeRefinement, FlatListStartsWithPhraseTextsWithoutSegments) {
  FakeWorld w;
  w.script->phrases["ab"] = {phrase({{"ab", kKa}}), phrase({{"ab", kKha}})};
  // kKha is already there as a phrase text, so the flat list keeps it once: two phrases and two
  // suggestions give three entries.
  w.script->suggest["ab"] = {kKha, "ab"};
  const auto engine = w.engine();
  const auto r = compute_segmented_refinement(*engine, "ab", {});
  EXPECT_FALSE(r.segmented);
  EXPECT_EQ(r.candidates, (Strings{kKa, kKha, "ab"}));
  EXPECT_EQ(r.phrase_candidates.size(), 2u);

  // The engine made above reads the script when it is called, so it answers from this new
  // two-segment phrase.
  w.script->phrases["ab"] = {phrase({{"a", kKa}, {"b", kKha}})};
  const auto seg = compute_segmented_refinement(*engine, "ab", {});
  ASSERT_TRUE(seg.segmented);
  EXPECT_EQ(seg.segmented->choices.size(), 2u);
  EXPECT_EQ(seg.candidates, (Strings{kKha, "ab"})) << "with segments: the suggestions alone";
}

// The return value does not tell whether the refinement was taken: it is false for changed input,
// for lost Khmer and for an accepted result without segments, yet true for a touched selection.
// The candidate list shows what happened.
TEST(ApplyRefinement, OrderedChecks) {
  SegmentedRefinement latin{{"latin"}, {}, std::nullopt};
  SegmentedRefinement khmer{{kKha}, {}, std::nullopt};

  Fixture f;
  f.live.script->suggest["ab"] = {kKa};
  f.type("ab");
  EXPECT_FALSE(f.session.apply_segmented_refinement("abc", khmer)) << "input changed";
  EXPECT_FALSE(f.session.apply_segmented_refinement("ab", latin)) << "would lose Khmer";
  EXPECT_EQ(f.session.candidates(), Strings{kKa});
  EXPECT_FALSE(f.session.apply_segmented_refinement("ab", khmer));  // accepted, no segments
  EXPECT_EQ(f.session.candidates(), Strings{kKha});

  Fixture touched;
  touched.live.script->suggest["ab"] = {kKa, kKha};
  touched.type("ab");
  touched.session.process_key_event(' ', 0, 0);
  EXPECT_TRUE(touched.session.apply_segmented_refinement("ab", khmer));
  EXPECT_EQ(touched.session.candidates(), (Strings{kKa, kKha}));

  Fixture off(0);
  off.type("ab");
  EXPECT_FALSE(off.session.apply_segmented_refinement("ab", khmer));
}

TEST(ApplyRefinement, KeepsMoreSegmentsUnlessTheModelRescues) {
  Fixture f;
  f.live.script->phrases["abc"] = {phrase({{"a", kKa}, {"b", kKa}, {"c", kKa}})};
  f.type("abc");
  ASSERT_EQ(f.session.segmented()->choices.size(), 3u);
  SegmentedRefinement fewer{{kKha}, {}, std::nullopt};
  EXPECT_TRUE(f.session.apply_segmented_refinement("abc", fewer));
  EXPECT_EQ(f.session.segmented()->choices.size(), 3u);

  // One segment with the first flag set is what refinement_carries_model_rescue accepts. It
  // overrides the rule that fewer segments lose, so the three segments give way to a flat reading.
  PhraseCandidate rescue{kKha, {{"abc", kKha, {}}}, true, false};
  SegmentedRefinement rescued{{kKha}, {rescue}, std::nullopt};
  EXPECT_FALSE(f.session.apply_segmented_refinement("abc", rescued));
  EXPECT_FALSE(f.session.segmented());
  EXPECT_EQ(f.session.phrase_candidates().size(), 1u);
}

TEST(ApplyRefinement, DegradeAndRescueTests) {
  EXPECT_TRUE(would_degrade_to_roman({kKa}, {}));
  EXPECT_TRUE(would_degrade_to_roman({kKa}, {"x"}));
  EXPECT_FALSE(would_degrade_to_roman({kKa}, {kKha}));
  EXPECT_FALSE(would_degrade_to_roman({"x"}, {}));
  // U+19E0 lies in the separate Khmer Symbols block, outside U+1780 to U+17FF, so a list holding
  // just that counts as having no Khmer.
  EXPECT_TRUE(would_degrade_to_roman({kKa}, {"\u19E0"})) << "Khmer symbols do not count";
  EXPECT_FALSE(refinement_carries_model_rescue({{kKa, {{"a", kKa, {}}}, false, false}}));
  // The flag is set here, but the reading has two segments; a rescue needs a single one.
  EXPECT_FALSE(refinement_carries_model_rescue(
      {{kKa + kKa, {{"a", kKa, {}}, {"b", kKa, {}}}, true, false}}));
  EXPECT_TRUE(refinement_carries_model_rescue({{kKa, {{"a", kKa, {}}}, true, false}}));
}

TEST(ApplyRefinedCandidate, PutsTheRefinedTextFirstOnce) {
  Fixture f(0);
  f.live.script->suggest["abc"] = {"x", "P Q", "abc"};
  vanterol_core::decoder::observer::ShadowObservation o;
  o.weighted_segments = {{"a", "P", 9000}, {"bc", "Q", 9000}};
  f.refiner.script->observations["abc"] = o;
  f.type("abc");
  // The pieces join to "PQ". The suggestion "P Q" differs from it by a space alone, so it goes and
  // one entry stays, in front.
  EXPECT_EQ(f.session.apply_refined_candidate("abc"), "PQ");
  EXPECT_EQ(f.session.candidates(), (Strings{"PQ", "x", "abc"}));
  EXPECT_EQ(f.session.refined_segments(), (Strings{"P", "Q"}));
  const auto out = f.session.process_key_event(0xFF0D, 0, 0);
  EXPECT_EQ(out.commit_text, "PQ");
  EXPECT_EQ(f.session.history().count("P"), 1u);

  f.type("abc");
  // The commit emptied the composition, so "abc" is typed afresh. These pieces join to the raw
  // text itself, which would add nothing, and no candidate is returned.
  o.weighted_segments = {{"a", "a", 9000}, {"bc", "bc", 9000}};
  f.refiner.script->observations["abc"] = o;
  EXPECT_FALSE(f.session.apply_refined_candidate("abc")) << "joined equals the raw input";
}

TEST(RefinementThreads, ComputationKeepsTheRefinerAliveAfterItIsReplaced) {
  Fixture f;
  f.live.script->suggest["ab"] = {kKa};
  f.refiner.script->suggest["ab"] = {kKha};
  f.type("ab");
  auto inputs = f.session.refine_inputs("ab");
  ASSERT_TRUE(inputs);
  std::weak_ptr<const Engine> weak = inputs->visible_refiner;
  // After this the shared pointer inside inputs is the last owner of the refiner, which is why
  // weak expires once inputs is reset.
  f.session.replace_engines(f.live.engine(), nullptr, 2);  // drops the visible refiner
  EXPECT_FALSE(weak.expired());
  std::thread worker([&] {
    const auto r = compute_segmented_refinement(*inputs->visible_refiner, inputs->raw,
                                                inputs->history);
    EXPECT_EQ(r.candidates, Strings{kKha});
  });
  // The worker uses inputs by reference, so it must be joined before inputs is reset.
  worker.join();
  inputs.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vanterol_session
