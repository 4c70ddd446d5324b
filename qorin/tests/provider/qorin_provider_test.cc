/*
 * Covers the proposer from the inside out: the score mapping and propose_on with a scripted model,
 * then a provider that loads its directory at the first proposal, and last the provider found
 * through the decoder's registry after arming. A proposal runs a search held to the vocabulary,
 * then an open one that may add further words, and leaves a line in the status text. A failed load
 * is reported as an event instead. The status text and the registered provider outlive a single
 * call, so tests that read or arm them run in their own process.
 */
#include "vanterol/qorin/provider/qorin_provider.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bigram_t5.h"
#include "support/event_capture.h"
#include "support/model_dir_fixture.h"
#include "support/scripted_step_model.h"
#include "support/t5_fixture.h"
#include "vanterol/core/decoder/span_proposal.h"
#include "vanterol/qorin/provider/arming.h"
#include "vanterol/qorin/provider/qorin_c.h"
#include "vanterol/qorin/provider/status_text.h"
#include "vanterol/support/utf8.h"
#include "vanterol/testing/own_process.h"

namespace vanterol_qorin::provider {
namespace {

using namespace vanterol_qorin::formats;
using namespace vanterol_qorin::network;
using namespace vanterol_qorin::search;

namespace fs = std::filesystem;
using test_support::EventCapture;
using test_support::ScriptedStepModel;
using test_support::TempDir;
using test_support::word_model;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

const std::string kKa = "\xE1\x9E\x80", kKha = "\xE1\x9E\x81", kKo = "\xE1\x9E\x82";
const std::string kSok = "\xE1\x9E\x9F\xE1\x9E\xBB\xE1\x9E\x81";  // សុខ

// Dereferences the validation result directly, so the words passed in have to build a valid trie.
// An empty list is used too, for a vocabulary that allows nothing.
Vocab vocab_of(std::vector<std::string_view> words) { return *Vocab::validate(build_vocab_trie(words)); }

std::vector<std::string> texts(const std::vector<SpanProposal>& proposals) {
  std::vector<std::string> out;
  for (const auto& p : proposals) out.push_back(p.text);
  return out;
}

// Makes the span cover the whole input. The end is counted in Unicode scalars and not in bytes, so
// "ka" gives the range 0 to 2.
SpanProposalRequest whole(std::string_view input) {
  return {input, input, 0, vanterol_support::scalar_count(input)};
}

// Fails every phase after the first, so the exploratory search fails once
// the constrained one has run.
class FailsSecondPhase final : public StepModel {
 public:
  // Keeps a reference, so the wrapped model has to outlive this object.
  explicit FailsSecondPhase(StepModel& inner) : inner_(inner) {}
  void clear() override { inner_.clear(); }
  Result<void> encode(std::span<const std::uint32_t> ids) override {
    // Each encode call starts a phase. The count is raised before the comparison: the first call
    // sees 1 and goes through, the second sees 2 and fails, as does any later one.
    if (++phases_ > 1) return fail("encoder failed");
    return inner_.encode(ids);
  }
  Result<Logits> decode(std::span<const std::uint32_t> t) override { return inner_.decode(t); }
  Result<void> reorder(std::span<const std::uint32_t> p) override { return inner_.reorder(p); }

 private:
  StepModel& inner_;
  // clear() leaves this count alone, so clearing the model between the two searches does not bring
  // the second one back to life.
  int phases_ = 0;
};

// The bigram model's answer for every span: the three vocabulary words, then
// the one word the open search adds.
void expect_bigram_list(const std::vector<SpanProposal>& proposals, std::string_view span) {
  // This is not the order of the scores. The decoder test ranks the same words at 7113, 6733, 6372
  // and 5476, which puts kKha second; here it comes last because it is outside the vocabulary and
  // is added after the constrained words.
  ASSERT_THAT(texts(proposals), ElementsAre(kKa, kKa + kKa, kKo, kKha));
  for (const SpanProposal& p : proposals) {
    EXPECT_EQ(p.roman, span);
    EXPECT_EQ(p.source, "qorin-v3");
    // Goes through the same mapping as the provider, so the comparison is exact and needs no
    // tolerance.
    EXPECT_EQ(p.score, proposal_score(test_support::bigram_expected_score(p.text))) << p.text;
  }
}

void write_bigram_dir(const fs::path& dir, bool packed) {
  const std::string config = test_support::t5_fixture_config_json(test_support::bigram_t5_options());
  const auto weights = test_support::t5_fixture_bytes(test_support::bigram_t5_tensors());
  if (packed) {
    test_support::write_packed_model(dir, config, weights);
  } else {
    test_support::write_plain_model(dir, config, weights);
  }
  // kKha is left out on purpose: expect_bigram_list relies on the open search being the one that
  // finds it.
  test_support::write_vocab(dir / "vocab.trie", {kKa, kKo, kKa + kKa});
}

TEST(QorinProviderTest, AnswersOnlyAWholeInputOfTwoToFourteenChars) {
  // Neither path exists, so the answers below cannot depend on a loaded model.
  const QorinProvider provider("/nonexistent", "/nonexistent/vocab.trie");
  // 2 and 14 are the inclusive edges, 1 and 15 the nearest refused lengths. With 14 chars and a
  // start of 2, the remaining 12 would fit the range, but a start other than 0 gives no ends at
  // all.
  const struct {
    std::size_t chars;
    std::size_t start;
    std::vector<std::size_t> ends;
  } cases[] = {
      {0, 0, {}}, {1, 0, {}}, {2, 0, {2}}, {14, 0, {14}}, {15, 0, {}}, {5, 1, {}}, {14, 2, {}},
  };
  for (const auto& c : cases) {
    const std::u32string chars(c.chars, U'a');
    // The input text is not read: a mismatching one changes nothing.
    EXPECT_EQ(provider.candidate_ends("zz", c.start, chars), c.ends) << c.chars << "@" << c.start;
  }
}

// The score is e to the given value, capped at 1, times 10000 and rounded to nearest. For -1, e^-1
// is 0.367879, which gives 3678.79 and so 3679; cutting off would give 3678. A value of 0.7 would
// exceed 1 and is capped at 10000, while -20 rounds down to 0. NaN of either sign has to give 0,
// because converting it to an integer is undefined.
TEST(ProposalScoreTest, IsTheCappedProbabilityInTenThousandths) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float normalized;
    std::uint16_t score;
  } cases[] = {
      {0.0f, 10000},     {std::log(0.9f), 9000}, {-0.5f, 6065}, {-1.0f, 3679},
      {0.7f, 10000},     {inf, 10000},           {-inf, 0},     {-20.0f, 0},
      {nan, 0},          {-nan, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(proposal_score(c.normalized), c.score) << c.normalized;
}

TEST(ProposeOnTest, KeepsTheRequestsSpanAndWritesTheStatusLine) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  ScriptedStepModel fake(word_model({{kSok, 0.6}, {kKa, 0.2}, {kKha, 0.1}}));
  // kKha is missing here, so it can come just from the open search and is listed after the two
  // vocabulary words.
  const Vocab vocab = vocab_of({kSok, kKa});
  // A known line to start from, so the match at the end shows that propose_on replaced it.
  write_status("before");
  const auto proposals = propose_on(fake, vocab, "Sok");
  // The model saw the lower-cased span; the proposals keep the capital.
  ASSERT_FALSE(fake.encoded_inputs.empty());
  EXPECT_EQ(fake.encoded_inputs[0], encode_input("sok"));
  ASSERT_THAT(texts(proposals), ElementsAre(kSok, kKa, kKha));
  for (const auto& p : proposals) {
    EXPECT_EQ(p.roman, "Sok");
    EXPECT_EQ(p.source, "qorin-v3");
  }
  EXPECT_GT(proposals[0].score, proposals[1].score);
  // The span appears as the request spelled it, not in lower case, and top is the first proposal.
  // The time varies from run to run, so any number is accepted.
  EXPECT_THAT(read_status(), MatchesRegex("INFER span=Sok ms=[0-9]+ top=" + kSok));
}

TEST(ProposeOnTest, NothingFinishedGivesNoProposalsAndTopNone) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  // The open search only finishes a Latin word, which is no Khmer proposal.
  ScriptedStepModel fake(word_model({{"ab", 0.9}}));
  // With no words allowed, the constrained search cannot finish anything either, so both searches
  // end without a proposal.
  const Vocab vocab = vocab_of({});
  EXPECT_THAT(propose_on(fake, vocab, "ab"), IsEmpty());
  // An empty result still writes an ordinary INFER line; it is not treated as a failure.
  EXPECT_THAT(read_status(), MatchesRegex("INFER span=ab ms=[0-9]+ top=NONE"));
}

TEST(ProposeOnTest, AFailedOpenSearchKeepsTheConstrainedWords) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  EventCapture events;
  // kKha is the word the open search would have added. Its absence from the result shows that the
  // failed phase contributed nothing.
  ScriptedStepModel inner(word_model({{kKa, 0.5}, {kKo, 0.3}, {kKa + kKa, 0.1}, {kKha, 0.05}}));
  FailsSecondPhase fake(inner);
  const Vocab vocab = vocab_of({kKa, kKo, kKa + kKa});
  const auto proposals = propose_on(fake, vocab, "ka");
  EXPECT_THAT(texts(proposals), ElementsAre(kKa, kKo, kKa + kKa));
  // The line is that of a success, since the constrained words are still a usable answer; the
  // failure shows up just in the debug event.
  EXPECT_THAT(read_status(), MatchesRegex("INFER span=ka ms=[0-9]+ top=" + kKa));
  const auto debug = events.named("qorin exploratory decode failed");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].level, diagnostics::Level::Debug);
  EXPECT_EQ(*debug[0].field("err"), "encoder failed");
  EXPECT_EQ(*debug[0].field("span"), "ka");
}

TEST(ProposeOnTest, AFailedConstrainedSearchWritesTheFailureLine) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  EventCapture events;
  ScriptedStepModel fake(word_model({{kKa, 0.5}}));
  fake.next_logits = Logits{{1, 100}, std::vector<float>(100, 0.0f)};  // too narrow for bytes
  const Vocab vocab = vocab_of({kKa});
  EXPECT_THAT(propose_on(fake, vocab, "Ka"), IsEmpty());
  // Unlike a failed open search, this one leaves no words to return, so the line names the error
  // in place of a top word. The span keeps its capital, both here and in the event.
  EXPECT_THAT(read_status(),
              MatchesRegex("INFER FAILED span=Ka ms=[0-9]+ error=logits rows of 100 entries miss "
                           "byte token ids"));
  const auto debug = events.named("qorin propose failed");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].level, diagnostics::Level::Debug);
  EXPECT_EQ(*debug[0].field("span"), "Ka");
}

TEST(ProposeOnTest, ANanLogitGivesEveryWordOfItsStepAScoreOfZero) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  // A broken model: the first step's row holds one NaN (for a byte no word
  // starts with) beside the finite logits of the Khmer words. The row's
  // normaliser is NaN, so no word of that step keeps a usable probability.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ScriptedStepModel fake(word_model({{kKa, 0.5}, {kKo, 0.3}, {"z", nan}}));
  const Vocab vocab = vocab_of({kKa, kKo});
  const auto proposals = propose_on(fake, vocab, "ka");
  // The order is left open: comparisons with NaN are false both ways, so neither word can be
  // ranked above the other.
  ASSERT_THAT(texts(proposals), UnorderedElementsAre(kKa, kKo));
  // The words are still offered, but a NaN probability maps to 0, the lowest score, as the score
  // test above shows.
  for (const auto& p : proposals) EXPECT_EQ(p.score, 0) << p.text;
}

TEST(QorinProviderTest, AMissingModelGivesNothingAWarningAndIsTriedAgain) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  EventCapture events;
  TempDir dir;
  const QorinProvider provider(dir.path(), dir / "vocab.trie");
  write_status("earlier line");
  EXPECT_THAT(provider.propose(whole("ka")), IsEmpty());
  // A failed load leaves the status text alone; it is reported through the event instead.
  EXPECT_EQ(read_status(), "earlier line");
  const auto warned = events.named("qorin lazy load failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, diagnostics::Level::Warn);
  // The event carries the outer context alone. The full error text, as the loading tests expect
  // it, would go on with the cause after a colon.
  EXPECT_EQ(*warned[0].field("err"), "reading packed vocab \"" + (dir / "vocab.trie").string() + "\"");

  // The same provider object is kept, so the next proposal has to notice that the files have
  // appeared.
  write_bigram_dir(dir.path(), /*packed=*/false);
  expect_bigram_list(provider.propose(whole("ka")), "ka");
  EXPECT_EQ(events.named("qorin lazy load failed").size(), 1u);
}

// Each model file replaced by something that is not one: the load says why
// (naming the file where it could not be read), never blocks, is not tried
// again while the files stay as they are, and is tried again once the file is
// put right.
TEST(QorinProviderTest, AnUnusableModelFileIsReadOnceSaysWhyAndIsTriedAgainOnceItChanges) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  enum class Kind { Fifo, Directory, Device, Truncated, Oversize };
  // packed picks the layout that contains the file: model.pack exists just in the packed one, the
  // next two just in the plain one. bound is that file's own size limit, used for the oversize
  // kind.
  const struct {
    const char* name;
    bool packed;
    std::uint64_t bound;
  } files[] = {
      {"model.pack", true, kMaxPackBytes},
      {"model.safetensors", false, kMaxMappedBytes},
      {"config.json", false, kMaxConfigBytes},
      {"vocab.trie", false, kMaxVocabBytes},
  };
  const struct {
    Kind kind;
    const char* what;
    const char* says;  // a part of the reason; the file is named too unless empty
  } kinds[] = {
      {Kind::Fifo, "a FIFO", "not a regular file"},
      {Kind::Directory, "a directory", "Is a directory"},
      {Kind::Device, "a link to /dev/zero", "not a regular file"},
      {Kind::Truncated, "cut to half its size", ""},
      {Kind::Oversize, "past its size bound", "larger than"},
  };
  for (const auto& file : files) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(file.name) + " " + kind.what);
      EventCapture events;
      TempDir dir;
      write_bigram_dir(dir.path(), file.packed);
      const fs::path path = dir / file.name;
      // Taken while the file is still intact, since the truncated kind needs the original size.
      const auto size = fs::file_size(path);
      if (kind.kind == Kind::Truncated) {
        fs::resize_file(path, size / 2);
      } else if (kind.kind == Kind::Oversize) {
        // One byte past the bound is the smallest size that has to be refused.
        fs::resize_file(path, file.bound + 1);  // sparse: nothing is written
      } else {
        // mkfifo and create_symlink fail when the path already exists, so the good file has to go
        // first.
        fs::remove(path);
        if (kind.kind == Kind::Fifo) {
          ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        if (kind.kind == Kind::Directory) fs::create_directory(path);
        if (kind.kind == Kind::Device) fs::create_symlink("/dev/zero", path);
      }
      const QorinProvider provider(dir.path(), dir / "vocab.trie");
      // Three calls on unchanged files may produce one warning between them: the provider has to
      // remember the failure and answer the later calls without loading again.
      for (int i = 0; i < 3; ++i) EXPECT_THAT(provider.propose(whole("ka")), IsEmpty());
      EXPECT_EQ(events.named("qorin lazy load failed").size(), 1u) << "read once, not at every call";
      const std::string reason = provider.load_failure();
      EXPECT_NE(reason.find(kind.says), std::string::npos) << reason;
      if (*kind.says != '\0') {
        EXPECT_NE(reason.find(file.name), std::string::npos) << reason;
      }

      // Removes a directory as well as a file, and for the link it removes the link itself and not
      // its target. Writing without this step could go through the link into /dev/zero or wait on
      // the FIFO for a reader.
      fs::remove_all(path);
      write_bigram_dir(dir.path(), file.packed);
      expect_bigram_list(provider.propose(whole("ka")), "ka");
      EXPECT_EQ(provider.load_failure(), "");
      // The reload succeeded, so the count stays at the one warning from the first attempt.
      EXPECT_EQ(events.named("qorin lazy load failed").size(), 1u);
    }
  }
}

TEST(QorinProviderTest, APoisonedModelLockGivesEmptyListsFromThenOn) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  EventCapture events;
  TempDir dir;
  write_bigram_dir(dir.path(), /*packed=*/false);
  const QorinProvider provider(dir.path(), dir / "vocab.trie");
  // Proves that the model loads and answers, so the empty lists further down cannot come from a
  // failed load.
  expect_bigram_list(provider.propose(whole("ka")), "ka");
  try {
    // The guard lives inside the try block, so it is destroyed while the exception unwinds. That
    // is what poisons the lock; catching the exception within the guard's own scope would not.
    auto held = provider.loaded().lock();
    throw std::runtime_error("inference failed unexpectedly");
  } catch (const std::runtime_error&) {
  }
  write_status("after the failure");
  for (int i = 0; i < 2; ++i) EXPECT_THAT(provider.propose(whole("ka")), IsEmpty());
  EXPECT_EQ(read_status(), "after the failure");
  // A poisoned lock is silent: the proposals come back empty with neither an event nor a new
  // status line.
  EXPECT_TRUE(events.events().empty());
}

TEST(QorinProviderTest, ConcurrentProposalsTakeTurnsAndAgree) {
  TempDir dir;
  write_bigram_dir(dir.path(), /*packed=*/false);
  const QorinProvider provider(dir.path(), dir / "vocab.trie");
  // Sized before the threads start and not resized afterwards, so each thread can write to its own
  // element through a reference without a lock.
  std::vector<std::vector<SpanProposal>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    // Nothing has used the provider before this point, so the threads also compete for the first
    // load, not just for the inference.
    threads.emplace_back([&provider, &r] { r = provider.propose(whole("kak")); });
  }
  // The results may be read just after the joins, which make the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (const auto& r : results) expect_bigram_list(r, "kak");
}

TEST(QorinProviderTest, RacingProposalsOnAModelThatReadsItsCacheAgreeWithOneAtATime) {
  // A random model: every decoding step attends over the cached keys, so two
  // inferences sharing the model at once would disturb each other's answers.
  TempDir dir;
  test_support::T5FixtureOptions o;
  o.vocab_size = 260;
  o.num_buckets = 32;
  o.max_distance = 128;
  o.seed = 11;
  test_support::write_t5_fixture_dir(dir.path(), o);
  test_support::write_vocab(dir / "vocab.trie", {kKa, kKo, kKa + kKa, kKha});
  const QorinProvider provider(dir.path(), dir / "vocab.trie");
  const std::vector<std::string> inputs = {"ka", "kak", "kho", "sokhsabay"};
  std::vector<std::vector<std::string>> expected;
  // Asked one at a time, these answers are the reference for the race. They also load the model,
  // so the threads below compete for inference alone.
  for (const auto& input : inputs) expected.push_back(texts(provider.propose(whole(input))));
  // If this list were empty, threads that got nothing would seem to agree with it.
  ASSERT_FALSE(expected[0].empty());

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        // Each thread goes through the four inputs from a different offset: thread 0 takes 0, 1,
        // 2, 3 and thread 5 takes 1, 2, 3, 0. Different inputs are therefore likely to be in
        // flight together, which is when shared cached keys would show.
        const std::size_t k = static_cast<std::size_t>(t + round) % inputs.size();
        // Compares the texts and their order, not the scores.
        if (texts(provider.propose(whole(inputs[k]))) != expected[k]) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

// The parameter picks the layout on disk: true for the packed container, false for the plain
// files.
class ArmedEndToEndTest : public ::testing::TestWithParam<bool> {};

TEST_P(ArmedEndToEndTest, TheRegisteredProviderAnswersWholeInputsFromTheModel) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  TempDir dir;
  write_bigram_dir(dir.path(), /*packed=*/GetParam());
  ASSERT_TRUE(vanterol_qorin_init_from_dir(dir.path().c_str()));
  // Fetched from the decoder's registry and not built here, so this checks that arming registered
  // a working provider.
  const auto provider = vanterol_core::decoder::registered_span_proposal_provider();
  ASSERT_NE(provider, nullptr);
  // The lengths are 2, 3, 10 and 14, which takes in both ends of the accepted range. "Kak" also
  // checks that the capital survives into the proposals and the status line.
  for (const std::string input : {"ka", "Kak", "sokhasabay", "kkkkkkkkkkkkkk"}) {
    const std::u32string chars = vanterol_support::to_u32(input);
    ASSERT_EQ(provider->candidate_ends(input, 0, chars), std::vector<std::size_t>{chars.size()}) << input;
    expect_bigram_list(provider->propose(whole(input)), input);
    EXPECT_THAT(read_status(), MatchesRegex("INFER span=" + input + " ms=[0-9]+ top=" + kKa));
  }
  const std::string too_long = "kkkkkkkkkkkkkkk";
  // With 15 chars the input is refused here already, before any proposal is asked for.
  EXPECT_THAT(provider->candidate_ends(too_long, 0, vanterol_support::to_u32(too_long)), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, ArmedEndToEndTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Packed" : "Plain"; });

}  // namespace
}  // namespace vanterol_qorin::provider
