/*
 * Proposes words for a typed span by running two beam searches on a model that is loaded at the
 * first request. propose() holds the model lock throughout, so loading and inference run one at a
 * time. A failed load is remembered with a stamp of the model files and is not repeated until one
 * of them changes. Search outcomes go to the status line, load failures to a diagnostics event and
 * load_failure().
 */
#include "vanterol/qorin/provider/qorin_provider.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "vanterol/qorin/search/beam_search.h"
#include "vanterol/qorin/provider/diagnostics.h"
#include "vanterol/qorin/provider/status_text.h"
#include "vanterol/qorin/search/t5_step_model.h"

namespace vanterol_qorin::provider {

namespace {

using Clock = std::chrono::steady_clock;

std::string elapsed_ms(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return std::to_string(static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(ms.count(), 0)));
}

}  // namespace

// Offers the whole text as one span, and just from position 0. The limits count characters, not
// bytes.
std::vector<std::size_t> QorinProvider::candidate_ends(std::string_view, std::size_t start,
                                                       const std::u32string& chars) const {
  if (start != 0 || chars.size() < kMinSpanChars || chars.size() > kMaxSpanChars) return {};
  return {chars.size()};
}

// Turns a normalised log-probability into a score of up to 10000: -0.5 gives exp 0.6065 and so
// 6065, a value above 0 is capped at 10000, and -10 rounds down to 0. NaN also ends as 0.
std::uint16_t proposal_score(float normalized_score) {
  const float e = std::exp(normalized_score);
  // NaN stays NaN here (std::fmin would turn it into 1, full confidence).
  const float capped = e > 1.0f ? 1.0f : e;
  const float scaled = std::round(capped * 10000.0f);  // halves away from zero
  if (std::isnan(scaled) || scaled <= 0.0f) return 0;
  if (scaled >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(scaled);
}

// The constrained search decides whether there is a result at all: its failure gives an empty
// list, while a failed exploratory search just leaves its words unmerged. Both searches share one
// step model, which each clears before it starts.
std::vector<SpanProposal> propose_on(StepModel& step, const Vocab& vocab, std::string_view span) {
  const Clock::time_point start = Clock::now();
  search::Model model(step, vocab);
  auto constrained = model.constrained(span);
  if (!constrained) {
    write_status("INFER FAILED span=" + std::string(span) + " ms=" + elapsed_ms(start) +
                 " error=" + constrained.error().to_string());
    if (diagnostics::enabled()) {
      diagnostics::emit(diagnostics::Level::Debug, "qorin propose failed",
                        {{"err", constrained.error().message()}, {"span", std::string(span)}});
    }
    return {};
  }

  std::vector<search::ScoredWord> merged;
  auto words = model.exploratory(span);
  if (words) {
    merged = search::merge_exploratory(*constrained, *words, vocab);
  } else {
    if (diagnostics::enabled()) {
      diagnostics::emit(diagnostics::Level::Debug, "qorin exploratory decode failed",
                        {{"err", words.error().message()}, {"span", std::string(span)}});
    }
    merged = std::move(*constrained);
  }

  write_status("INFER span=" + std::string(span) + " ms=" + elapsed_ms(start) +
               " top=" + (merged.empty() ? std::string("NONE") : merged.front().text));

  std::vector<SpanProposal> out;
  out.reserve(merged.size());
  for (search::ScoredWord& w : merged) {
    out.push_back({std::move(w.text), std::string(span), kProposalSource, proposal_score(w.score)});
  }
  return out;
}

bool QorinProvider::ensure_loaded(std::optional<Loaded>& slot) const {
  if (slot) return true;
  // Stamped before reading, so a change made while the load runs is seen.
  ModelFilesStamp files = stamp_model_files(model_dir_, vocab_path_);
  // This lock is released at the end of the if, before the slow load, so load_failure() can be
  // answered while a load runs.
  if (auto failed = failed_.lock()) {
    // The same files would fail again, so neither the read nor the warning is repeated. A change
    // to any stamped file lets the load run once more.
    if (**failed && (**failed)->files == files) return false;
  }
  auto fresh = Loaded::load(model_dir_, vocab_path_);
  if (!fresh) {
    const std::string reason = fresh.error().to_string();
    // The status line keeps the last proposal's; the reason, with its
    // causes, is the event's and load_failure()'s.
    diagnostics::emit(diagnostics::Level::Warn, "qorin lazy load failed",
                      {{"err", fresh.error().message()}, {"reason", reason}});
    if (auto failed = failed_.lock()) (*failed)->emplace(FailedLoad{std::move(files), reason});
    return false;
  }
  // Clears the old reason, so load_failure() does not go on reporting a problem that is gone.
  forget_load_failure();
  slot.emplace(std::move(*fresh));
  return true;
}

std::vector<SpanProposal> QorinProvider::propose(const SpanProposalRequest& request) const {
  auto loaded = loaded_.lock();
  if (!loaded) return {};
  std::optional<Loaded>& slot = **loaded;
  // Runs under the lock on the slot, so two requests cannot load the model at once. Once filled,
  // the slot is used without comparing the files again.
  if (!ensure_loaded(slot)) return {};
  search::T5StepModel step(slot->model);
  return propose_on(step, slot->vocab, request.span);
}

std::string QorinProvider::load_failure() const {
  auto failed = failed_.lock();
  if (!failed || !**failed) return {};
  return (**failed)->reason;
}

void QorinProvider::forget_load_failure() const {
  if (auto failed = failed_.lock()) (*failed)->reset();
}

}  // namespace vanterol_qorin::provider
