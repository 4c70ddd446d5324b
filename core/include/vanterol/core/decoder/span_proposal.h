// Span proposals: readings that an outside source (the neural proposer, or the
// built-in test table) offers for stretches of the input, and the process-wide
// registry that holds at most one such source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vanterol_core::decoder {

struct SpanProposal {
  std::string text;
  std::string roman;
  std::string_view source;  // static text, e.g. "static-test"
  std::uint16_t score = 0;  // 0..10000; larger values are clamped by the decoder

  friend bool operator==(const SpanProposal&, const SpanProposal&) = default;
};

// Borrowed for one call. Positions count characters (Unicode scalar values).
struct SpanProposalRequest {
  std::string_view input;
  std::string_view span;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Called from any thread; implementations must be safe for concurrent calls.
class SpanProposalProvider {
 public:
  virtual ~SpanProposalProvider() = default;

  // Exclusive char positions at which a proposal span beginning at `start` may end.
  virtual std::vector<std::size_t> candidate_ends(std::string_view input, std::size_t start,
                                                  const std::u32string& chars) const = 0;
  // Readings for the request's span, best first; empty means none.
  virtual std::vector<SpanProposal> propose(const SpanProposalRequest& request) const = 0;
};

using SharedSpanProposalProvider = std::shared_ptr<const SpanProposalProvider>;

// Installs `provider` process-wide when no provider is installed yet; otherwise
// the handle is released and nothing changes.
void register_span_proposal_provider(SharedSpanProposalProvider provider);
bool span_proposal_provider_is_registered();
// The installed provider, or null.
SharedSpanProposalProvider registered_span_proposal_provider();

// start + 2 ... min(char_count, start + 12), ascending.
std::vector<std::size_t> candidate_span_ends(std::size_t start, std::size_t char_count);

// A fixed five-row table, for tests and for seeing the proposal route work.
class StaticTestSpanProposalProvider final : public SpanProposalProvider {
 public:
  static constexpr std::string_view kSource = "static-test";
  static constexpr std::uint16_t kScore = 9500;

  std::vector<std::size_t> candidate_ends(std::string_view input, std::size_t start,
                                          const std::u32string& chars) const override;
  std::vector<SpanProposal> propose(const SpanProposalRequest& request) const override;
};

}  // namespace vanterol_core::decoder
