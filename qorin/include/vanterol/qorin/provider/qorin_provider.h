// The neural span-proposal provider: Khmer words from the T5 model for a
// whole input of 2 to 14 characters.
//
// The model loads on the first proposal, and again after a release. A failed
// load is remembered with the stamp of the files it read and not tried again
// until one of them changes; load_failure() tells why. One lock, the provider's model lock, is held for a whole call, so
// proposals of all engines and threads run one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/decoder/span_proposal.h"
#include "vanterol/qorin/provider/model_loading.h"
#include "vanterol/qorin/provider/poison_mutex.h"
#include "vanterol/qorin/search/step_model.h"
#include "vanterol/qorin/formats/vocab.h"

namespace vanterol_qorin::provider {

using search::StepModel;

using vanterol_core::decoder::SpanProposal;
using vanterol_core::decoder::SpanProposalRequest;

inline constexpr std::string_view kProposalSource = "qorin-v3";
inline constexpr std::size_t kMinSpanChars = 2;
inline constexpr std::size_t kMaxSpanChars = 14;

class QorinProvider final : public vanterol_core::decoder::SpanProposalProvider {
 public:
  // Nothing is read here: the files are looked for only at the first load.
  QorinProvider(std::filesystem::path model_dir, std::filesystem::path vocab_path)
      : model_dir_(std::move(model_dir)), vocab_path_(std::move(vocab_path)) {}

  // [the char count] for start 0 and 2 to 14 chars, else [].
  std::vector<std::size_t> candidate_ends(std::string_view input, std::size_t start,
                                          const std::u32string& chars) const override;
  // At most 6 proposals, best first; every failure gives []. An exception
  // from the searches leaves the model lock poisoned and passes on.
  std::vector<SpanProposal> propose(const SpanProposalRequest& request) const override;

  const std::filesystem::path& model_dir() const { return model_dir_; }
  const std::filesystem::path& vocab_path() const { return vocab_path_; }

  // The model lock over the loaded model, for probe and release.
  PoisonMutex<std::optional<Loaded>>& loaded() const { return loaded_; }

  // Why the last lazy load failed (with its causes); empty when it did not
  // fail or none was tried. Never waits for a running proposal.
  std::string load_failure() const;
  // Forgets a failed load (a probe loaded the model).
  void forget_load_failure() const;

 private:
  struct FailedLoad {
    ModelFilesStamp files;
    std::string reason;
  };
  // The model, loaded now unless the same files failed before.
  bool ensure_loaded(std::optional<Loaded>& slot) const;

  std::filesystem::path model_dir_;
  std::filesystem::path vocab_path_;
  mutable PoisonMutex<std::optional<Loaded>> loaded_;
  // Taken only briefly, inside the model lock or alone.
  mutable PoisonMutex<std::optional<FailedLoad>> failed_;
};

// round(min(exp(normalized_score), 1) * 10000) in 32-bit float: 0 to 10000,
// NaN giving 0.
std::uint16_t proposal_score(float normalized_score);

// A proposal over a ready model: both searches and the merge, the status line,
// the proposals. Failures give [] (a failed exploratory search keeps the
// constrained words).
std::vector<SpanProposal> propose_on(StepModel& step, const Vocab& vocab, std::string_view span);

}  // namespace vanterol_qorin::provider
