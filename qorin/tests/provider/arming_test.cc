// Arming, preflight, probe and release, through the C entry points. The cells
// they fill live for the whole process, and every test runs in a process of
// its own.
#include "vanterol/qorin/provider/arming.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/event_capture.h"
#include "support/model_dir_fixture.h"
#include "support/t5_fixture.h"
#include "vanterol/core/decoder/span_proposal.h"
#include "vanterol/qorin/provider/qorin_c.h"
#include "vanterol/qorin/provider/status_text.h"
#include "vanterol/testing/own_process.h"

namespace vanterol_qorin::provider {
namespace {

using namespace vanterol_qorin::formats;
using namespace vanterol_qorin::network;
using namespace vanterol_qorin::search;

namespace fs = std::filesystem;
using test_support::EventCapture;
using test_support::TempDir;
using test_support::write_file;

const std::string kKa = "\xE1\x9E\x80";
constexpr const char* kNotFound = "qorin model/vocab not found; staying on Standard decoding";

// Members are initialised in declaration order, so options has to stay ahead of the two members
// built from it.
struct Tiny {
  test_support::T5FixtureOptions options;
  std::string config = test_support::t5_fixture_config_json(options);
  std::vector<std::uint8_t> weights = test_support::t5_fixture_bytes(options);
};

// Built on first use and then shared by the rest of the process, so the config and the weights
// written by a test come from the same options.
const Tiny& tiny() {
  static const Tiny t;
  return t;
}

// Writes only the config and the weights. Arming also wants a trie, which vocab adds, so tests
// call one helper without the other to get an incomplete directory.
void plain(const fs::path& dir) { test_support::write_plain_model(dir, tiny().config, tiny().weights); }
void vocab(const fs::path& dir) { test_support::write_vocab(dir / "vocab.trie", {kKa}); }

bool arm(const fs::path& dir) { return vanterol_qorin_init_from_dir(dir.c_str()); }

// The C call hands over a malloc-style string that the caller must free. EXPECT_NE does not stop
// on null, so null is turned into a visible marker, and freeing null does nothing.
std::string probe_result() {
  char* text = vanterol_qorin_probe_result();
  EXPECT_NE(text, nullptr);
  std::string out = text != nullptr ? text : "<null>";
  std::free(text);
  return out;
}

// Call only after a successful arming, since the provider is dereferenced unchecked. False covers
// both an empty cell and one whose lock cannot be taken because it is poisoned.
bool model_loaded() {
  auto loaded = armed_provider()->loaded().lock();
  return loaded && (*loaded)->has_value();
}

// The final 1 overwrites an existing value, which is needed because one test sets the same
// variable several times. A failed ASSERT leaves this helper only, not the calling test.
void set_env(const char* name, const std::string& value) { ASSERT_EQ(::setenv(name, value.c_str(), 1), 0); }

TEST(ArmingTest, RefusesNullNonUtf8AndIncompleteDirectoriesSilently) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  // Capture has to start before the first attempt, or the check for no events would prove nothing.
  EventCapture events;
  TempDir no_trie;
  plain(no_trie.path());
  TempDir no_weights;
  vocab(no_weights.path());
  write_file(no_weights / "config.json", tiny().config);

  EXPECT_FALSE(vanterol_qorin_init_from_dir(nullptr));
  // The byte 0xff never occurs in valid UTF-8, so the path is refused as text.
  EXPECT_FALSE(vanterol_qorin_init_from_dir((no_trie.path().string() + "/\xff").c_str()));
  EXPECT_FALSE(arm(no_trie.path()));
  EXPECT_FALSE(arm(no_weights.path()));
  EXPECT_FALSE(arm("/nonexistent/vanterol"));
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(armed_provider(), nullptr);
  EXPECT_FALSE(vanterol_core::decoder::span_proposal_provider_is_registered());
}

TEST(ArmingTest, ArmingRegistersTheProviderItKeepsAndLoadsNothing) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  TempDir dir;
  plain(dir.path());
  vocab(dir.path());
  ASSERT_TRUE(arm(dir.path()));
  const auto provider = armed_provider();
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->model_dir(), dir.path());
  EXPECT_EQ(provider->vocab_path(), dir / "vocab.trie");
  // Comparing raw addresses shows that the decoder holds the very object kept here, not an equal
  // second one.
  EXPECT_EQ(vanterol_core::decoder::registered_span_proposal_provider().get(), provider.get());
  EXPECT_FALSE(model_loaded());
  EXPECT_EQ(probe_result(), "");  // arming writes no status line
}

TEST(ArmingTest, ASecondArmingAnswersTrueButTheFirstProviderStays) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  TempDir first, second;
  for (const TempDir* d : {&first, &second}) {
    plain(d->path());
    vocab(d->path());
  }
  // The second directory's trie is broken, so a probe shows which one is used.
  write_file(second / "vocab.trie", "broken");
  EXPECT_TRUE(arm(first.path()));
  // True here means that a provider is in place, not that this directory was taken. The directory
  // passes the file check because arming does not read the trie's contents.
  EXPECT_TRUE(arm(second.path()));
  EXPECT_EQ(armed_provider()->model_dir(), first.path());
  EXPECT_EQ(vanterol_core::decoder::registered_span_proposal_provider().get(), armed_provider().get());
  vanterol_qorin_probe();
  EXPECT_EQ(probe_result(), "PROBE: LOAD OK");
}

TEST(ArmingTest, BeforeArmingTheOperationsSayThereIsNoProvider) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  EXPECT_EQ(probe_result(), "");
  vanterol_qorin_release();  // nothing to release
  vanterol_qorin_preflight();
  // Without a provider, preflight and probe still write a status line, and each one replaces the
  // line before it.
  EXPECT_EQ(probe_result(), "PREFLIGHT: no provider registered");
  vanterol_qorin_probe();
  EXPECT_EQ(probe_result(), "PROBE: no provider registered");
}

TEST(ArmingTest, AMissingConfigPassesArmingAndFailsTheFirstLoad) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  TempDir dir;
  vocab(dir.path());
  write_file(dir / "model.safetensors", tiny().weights);
  // Arming asks for the weights and the trie but not for config.json, so the gap shows only when
  // something reads the model.
  ASSERT_TRUE(arm(dir.path()));
  vanterol_qorin_preflight();
  EXPECT_EQ(probe_result(), "PREFLIGHT FAILED: config.json: No such file or directory (os error 2)");
  vanterol_qorin_probe();
  EXPECT_EQ(probe_result(), "PROBE: LOAD FAILED: config.json: No such file or directory (os error 2)");
  EXPECT_FALSE(model_loaded());
}

TEST(ArmingTest, ABrokenContainerIsFinalEvenBesideValidPlainFiles) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  TempDir dir;
  plain(dir.path());
  vocab(dir.path());
  // Flipping one bit of the last of 32 key bytes gives a pack written under a key other than
  // container_key(). Authentication must then fail, and the valid plain files beside it must not
  // be used as a fallback.
  aead::Key wrong = container_key();
  wrong[31] ^= 0x80;
  test_support::write_packed_model(dir.path(), tiny().config, tiny().weights, wrong);
  ASSERT_TRUE(arm(dir.path()));
  vanterol_qorin_preflight();
  EXPECT_EQ(probe_result(),
            "PREFLIGHT FAILED: decrypting model.pack: pack decryption/authentication failed");
  vanterol_qorin_probe();
  EXPECT_EQ(probe_result(),
            "PROBE: LOAD FAILED: decrypting model.pack: pack decryption/authentication failed");
}

TEST(ArmingTest, PreflightSkipsTheTrieThatProbeReads) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  TempDir dir;
  plain(dir.path());
  write_file(dir / "vocab.trie", "KHV");
  // The expected text comes from validating the same three bytes directly, so the test follows the
  // validator's wording instead of fixing it here.
  const std::string trie_error =
      Vocab::validate(std::vector<std::uint8_t>{'K', 'H', 'V'}).error().to_string();
  ASSERT_TRUE(arm(dir.path()));
  vanterol_qorin_preflight();
  // Success despite the bad trie shows that preflight reads only the config and the weights. The
  // probe that follows does read the trie and fails.
  EXPECT_EQ(probe_result(), "PREFLIGHT OK (config+weights; vocab skipped)");
  vanterol_qorin_probe();
  EXPECT_EQ(probe_result(), "PROBE: LOAD FAILED: " + trie_error);
  EXPECT_FALSE(model_loaded());
}

TEST(ArmingTest, ProbeLoadsReleaseDropsAndTheNextProposalLoadsAgain) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  TempDir dir;
  plain(dir.path());
  vocab(dir.path());
  ASSERT_TRUE(arm(dir.path()));
  vanterol_qorin_probe();
  EXPECT_EQ(probe_result(), "PROBE: LOAD OK");
  EXPECT_TRUE(model_loaded());
  vanterol_qorin_release();
  EXPECT_FALSE(model_loaded());
  EXPECT_EQ(probe_result(), "PROBE: LOAD OK");  // release writes no status line
  // The tiny model's rows are too narrow for byte tokens, so the search
  // fails, but only after the lazy load.
  const auto proposals = armed_provider()->propose({"ka", "ka", 0, 2});
  EXPECT_TRUE(proposals.empty());
  EXPECT_TRUE(model_loaded());
  // The elapsed milliseconds vary, so only the prefix is compared: rfind with position 0 returns 0
  // exactly when the text starts with it.
  EXPECT_EQ(probe_result().rfind("INFER FAILED span=ka ms=", 0), 0u) << probe_result();
}

TEST(ArmingTest, PoisonedLocksAreSkippedNotReported) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  TempDir dir;
  plain(dir.path());
  vocab(dir.path());
  ASSERT_TRUE(arm(dir.path()));
  // The guard is destroyed while the exception unwinds, and that marks the mutex as poisoned. The
  // parameter is generic because the model cell and the status text are both poisoned this way.
  auto poison = [](auto& mutex) {
    try {
      auto guard = mutex.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(mutex.is_poisoned());
  };
  poison(armed_provider()->loaded());
  vanterol_qorin_probe();  // loads, cannot store, still reports success
  EXPECT_EQ(probe_result(), "PROBE: LOAD OK");
  vanterol_qorin_release();
  EXPECT_TRUE(armed_provider()->propose({"ka", "ka", 0, 2}).empty());
  // Neither release nor propose changed the status. With the model cell poisoned, propose returns
  // empty without the INFER FAILED line that a failed search writes.
  EXPECT_EQ(probe_result(), "PROBE: LOAD OK");

  poison(status_text());
  vanterol_qorin_preflight();
  // Preflight cannot store its line and the reader cannot take the lock, so the caller gets an
  // empty string, not null and not the old text.
  EXPECT_EQ(probe_result(), "");
}

TEST(ArmingTest, AStatusTextHoldingAZeroByteComesBackEmpty) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  // The explicit length 7 counts the five letters, the zero byte and the X. Without it the
  // constructor would stop at the zero and store just PROBE.
  write_status(std::string("PROBE\0X", 7));
  // A C string would end at the zero byte, so the whole text is dropped rather than cut short. The
  // next write shows that the cell still works.
  EXPECT_EQ(probe_result(), "");
  write_status("PROBE: LOAD OK");
  EXPECT_EQ(probe_result(), "PROBE: LOAD OK");
}

TEST(ArmingTest, FromTheEnvironmentBothVariablesAreNeeded) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  EventCapture events;
  // The weights and the trie sit in different directories, which only the two separate variables
  // can describe.
  TempDir weights, elsewhere;
  plain(weights.path());
  vocab(elsewhere.path());
  ::unsetenv(kModelDirEnv);
  ::unsetenv(kVocabEnv);
  EXPECT_FALSE(vanterol_qorin_init());
  set_env(kModelDirEnv, weights.path().string());
  EXPECT_FALSE(vanterol_qorin_init());
  // The path before the added byte is a real trie, so only the invalid text can cause the refusal.
  set_env(kVocabEnv, (elsewhere / "vocab.trie").string() + "\xff");
  EXPECT_FALSE(vanterol_qorin_init());
  EXPECT_TRUE(events.events().empty());  // missing or non-text variables are silent

  // The trie variable names the file itself, not a directory holding one.
  set_env(kVocabEnv, elsewhere.path().string() + "/missing.trie");
  EXPECT_FALSE(vanterol_qorin_init());
  const auto warned = events.named(kNotFound);
  // Exactly one warning also confirms that the earlier calls logged none, and the ASSERT guards
  // the indexing below.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, diagnostics::Level::Warn);
  EXPECT_EQ(*warned[0].field("dir"), "\"" + weights.path().string() + "\"");
  EXPECT_EQ(*warned[0].field("vocab"), "\"" + elsewhere.path().string() + "/missing.trie\"");
  EXPECT_EQ(armed_provider(), nullptr);

  set_env(kVocabEnv, (elsewhere / "vocab.trie").string());
  // Earlier refusals leave nothing behind, so a later call in the same process can still arm.
  EXPECT_TRUE(vanterol_qorin_init());
  EXPECT_EQ(armed_provider()->model_dir(), weights.path());
  EXPECT_EQ(armed_provider()->vocab_path(), elsewhere / "vocab.trie");
}

TEST(ArmingSourceTest, TheResourceDirectoryComesBeforeTheEnvironment) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  TempDir complete, weights_only, trie_only;
  plain(complete.path());
  vocab(complete.path());
  plain(weights_only.path());
  vocab(trie_only.path());
  // The three environment pairs are one complete pair, one whose trie file does not exist and one
  // whose model directory has no weights.
  const ModelPaths env_ok{weights_only.path(), trie_only / "vocab.trie"};
  const ModelPaths env_no_trie{weights_only.path(), weights_only / "vocab.trie"};
  const ModelPaths env_no_weights{trie_only.path(), trie_only / "vocab.trie"};
  // A resource directory wins only when it is complete. With weights but no trie it is passed
  // over, so the result is Environment if that pair is complete and None otherwise; files from the
  // two sources are not combined.
  const struct {
    std::optional<fs::path> resource;
    std::optional<ModelPaths> env;
    ArmingSource want;
  } cases[] = {
      {complete.path(), env_ok, ArmingSource::ResourceDir},
      {complete.path(), std::nullopt, ArmingSource::ResourceDir},
      {weights_only.path(), env_ok, ArmingSource::Environment},
      {std::nullopt, env_ok, ArmingSource::Environment},
      {weights_only.path(), std::nullopt, ArmingSource::None},
      {std::nullopt, env_no_trie, ArmingSource::None},
      {std::nullopt, env_no_weights, ArmingSource::None},
      {std::nullopt, std::nullopt, ArmingSource::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_arming_source(c.resource, c.env), c.want)
        << (c.resource ? c.resource->string() : "-") << " / " << (c.env ? c.env->model_dir.string() : "-");
  }
  // Choosing a source only inspects paths, so no provider may appear as a side effect.
  EXPECT_EQ(armed_provider(), nullptr);  // nothing armed
}

}  // namespace
}  // namespace vanterol_qorin::provider
