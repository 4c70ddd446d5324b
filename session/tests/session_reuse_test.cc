// What the engine remembers from earlier keys and earlier calls of the same
// recompute must never show: after every key of an edited input the session
// shows exactly what an engine that remembers nothing would give it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vanterol/core/decoder/live_config.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"
#include "vanterol/session/ime_session.h"
#include "vanterol/testing/quiet_engine.h"

namespace vanterol_session {
namespace {

using vanterol_core::decoder::DecoderMode;
using vanterol_core::roman_lookup::SharedTransliteratorData;
using vanterol_core::roman_lookup::Transliterator;
using vanterol_core::roman_lookup::TransliteratorApi;

constexpr std::size_t kBudgetThatCannotRunOut = 24ull * 60 * 60 * 1000;

// Forwards to an engine whose memories of recent decodes and hints are
// emptied before every call, so that each answer is computed afresh.
class ForgetfulEngine final : public vanterol_testing::ForwardingEngine {
 public:
  explicit ForgetfulEngine(std::shared_ptr<const Transliterator> engine)
      : ForwardingEngine(engine), engine_(std::move(engine)) {}

  std::vector<std::string> suggest(std::string_view input,
                                   const HistoryMap& history) const override {
    forget();
    return ForwardingEngine::suggest(input, history);
  }
  std::vector<vanterol_core::decoder::DecodeCandidate> phrase_candidates(
      std::string_view input, const HistoryMap& history) const override {
    forget();
    return ForwardingEngine::phrase_candidates(input, history);
  }
  vanterol_core::decoder::observer::ShadowObservation shadow_observation(
      std::string_view input, const HistoryMap& history) const override {
    forget();
    return ForwardingEngine::shadow_observation(input, history);
  }
  std::vector<std::string> exact_match_roman_variants(std::string_view input,
                                                      std::string_view target,
                                                      std::size_t most) const override {
    forget();
    return ForwardingEngine::exact_match_roman_variants(input, target, most);
  }

 private:
  void forget() const {
    engine_->decode_memo().clear();
    engine_->hint_memo().clear();
  }
  std::shared_ptr<const Transliterator> engine_;
};

const SharedTransliteratorData& shared_data() {
  static const SharedTransliteratorData data = [] {
    auto built = Transliterator::from_default_shared_data();
    if (!built) throw std::runtime_error(built.error().display());
    return std::move(*built);
  }();
  return data;
}

Transliterator engine(DecoderMode mode) {
  auto config = vanterol_core::decoder::live_decoder_config(std::nullopt, std::nullopt);
  config.time_budget_ms = kBudgetThatCannotRunOut;
  config.mode = mode;
  return Transliterator::from_shared_data_with_config(shared_data(), config);
}

ImeSession session_over(std::unique_ptr<const TransliteratorApi> e) {
  return ImeSession::new_with_input_mode_and_options(std::move(e), {}, InputMode::Roman, 10, 2);
}

std::vector<std::uint32_t> keys(const std::string& letters) {
  return {letters.begin(), letters.end()};
}

std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> a,
                                     const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::uint32_t> repeat(std::uint32_t key, std::size_t n) {
  return std::vector<std::uint32_t>(n, key);
}

struct Script {
  const char* name;
  std::vector<std::uint32_t> keys;
};

std::vector<Script> scripts() {
  using namespace keysym;
  return {
      {"retype after BackSpace",
       keys("khnhomtovsala") + repeat(BackSpace, 4) + keys("phsar") + repeat(BackSpace, 9) +
           keys("sok")},
      {"a different letter after BackSpace", keys("sokbtay") + repeat(BackSpace, 1) + keys("i") +
                                                 repeat(BackSpace, 2) + keys("ey")},
      {"commit then type the same again",
       keys("khnhom") + std::vector<std::uint32_t>{Right, Return} + keys("khnhom") +
           std::vector<std::uint32_t>{Return} + keys("khnhomtov")},
      {"segment edits", keys("khnhomtovsala") + std::vector<std::uint32_t>{Tab, Right, Right} +
                            keys("x") + std::vector<std::uint32_t>{BackSpace, Left, Tab} +
                            keys("k")},
  };
}

TEST(SessionReuse, EveryKeyShowsWhatAFreshDecodeGives) {
  for (DecoderMode mode : {DecoderMode::Shadow, DecoderMode::Hybrid}) {
    for (const Script& script : scripts()) {
      ImeSession reusing = session_over(std::make_unique<const Transliterator>(engine(mode)));
      ImeSession fresh = session_over(std::make_unique<const ForgetfulEngine>(
          std::make_shared<const Transliterator>(engine(mode))));
      for (std::size_t k = 0; k < script.keys.size(); ++k) {
        const std::uint32_t key = script.keys[k];
        const auto a = reusing.process_key_event(key, 0, 0);
        const auto b = fresh.process_key_event(key, 0, 0);
        ASSERT_EQ(a.commit_text, b.commit_text) << script.name << " key " << k;
        ASSERT_EQ(reusing.snapshot(), fresh.snapshot())
            << script.name << " key " << k << " raw " << fresh.raw()
            << " mode " << static_cast<int>(mode);
      }
    }
  }
}

// Steps of a script that are not keys: the history forgotten, the live
// engine replaced by one of the other mode.
constexpr std::uint32_t kForgetHistory = 0xFFFF0001;
constexpr std::uint32_t kReplaceEngine = 0xFFFF0002;

// A script step applied to a session: the commit text of a key, nothing for
// the other steps.
std::optional<std::string> apply_step(ImeSession& s, std::uint32_t step) {
  if (step == kForgetHistory) {
    s.reset_history();
    return std::nullopt;
  }
  if (step == kReplaceEngine) {
    s.replace_live_transliterator(std::make_unique<const Transliterator>(engine(DecoderMode::Hybrid)),
                                  2);
    return std::nullopt;
  }
  return s.process_key_event(step, 0, 0).commit_text;
}

// A key reads only the focused segment's list, and a segment edit only the
// edited one's (its saved copy keeps the others deferred too); what reads
// the others later (a cycle, a pick, an edit, Escape, a commit) must see what
// reading them at the key would have shown, even once the engine or the
// history has changed since.
TEST(SessionReuse, SegmentListsReadLateMatchListsReadAtOnce) {
  using namespace keysym;
  using Keys = std::vector<std::uint32_t>;
  // The last segment's list differs between the modes, and once its third
  // candidate is learned.
  const std::string two_segments = "sokkhnhomtov";
  const Keys learn_third = keys("khnhomtov") + Keys{Down, Down, Return};
  std::vector<Script> all = scripts();
  all.push_back({"cycles and picks", keys("khnhomtovsala") + Keys{Down, Down, '2', Up, Return}});
  all.push_back({"picks in an edit", keys("khnhomtovsala") + Keys{Tab, Right, '3', Escape, Tab,
                                                                  Right, Right, Down, Tab,
                                                                  Return}});
  all.push_back({"an edit put back", keys("khnhomtovsala") +
                                         Keys{Tab, Escape, Right, Down, Tab, Right, Right,
                                              BackSpace, Left, Escape, Down, Return}});
  all.push_back({"cycles in an edit", keys("khnhomtovsalaphsar") +
                                          Keys{Tab, Down, Down, Right, Up, Right, '2', Left,
                                               Escape, Return}});
  all.push_back({"an emptied segment", keys("khnhomtovsala") +
                                           Keys{Tab, Right, Right, BackSpace, BackSpace, BackSpace,
                                                BackSpace, BackSpace, Escape, Right, Tab, Return}});
  all.push_back({"an edit over a replaced engine",
                 keys(two_segments) + Keys{Tab, kReplaceEngine, Escape, Tab, Right, Escape,
                                           Return}});
  all.push_back({"an edit over a forgotten history",
                 learn_third + keys(two_segments) +
                     Keys{Tab, kForgetHistory, Escape, Tab, Right, Escape, Return}});
  for (const Script& script : all) {
    ImeSession late = session_over(std::make_unique<const Transliterator>(engine(DecoderMode::Shadow)));
    ImeSession at_once =
        session_over(std::make_unique<const Transliterator>(engine(DecoderMode::Shadow)));
    for (std::size_t k = 0; k < script.keys.size(); ++k) {
      const auto a = apply_step(late, script.keys[k]);
      const auto b = apply_step(at_once, script.keys[k]);
      (void)at_once.segmented();  // reads every list now
      ASSERT_EQ(a, b) << script.name << " key " << k;
      ASSERT_EQ(late.snapshot(), at_once.snapshot()) << script.name << " key " << k;
    }
    ASSERT_EQ(late.segmented(), at_once.segmented()) << script.name;
  }
}

}  // namespace
}  // namespace vanterol_session
