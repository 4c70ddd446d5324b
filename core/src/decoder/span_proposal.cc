/*
 * Holds one process-wide provider of span proposals and a small table-driven provider with fixed
 * answers. Registration happens at most once and readers need no lock. The static provider works
 * in two steps: it first names the ends where a table row matches, then answers for a span that
 * equals a row.
 */
#include "vanterol/core/decoder/span_proposal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "vanterol/support/utf8.h"

namespace vanterol_core::decoder {

namespace {

// Set at most once, never cleared; the handle lives until the process ends.
struct Registry {
  std::once_flag once;
  SharedSpanProposalProvider provider;
  std::atomic<bool> set{false};
};

Registry& registry() {
  static auto* cell = new Registry;  // never destroyed: providers may be used at exit
  return *cell;
}

struct StaticRow {
  std::string_view roman;
  std::string_view khmer;
};

constexpr std::array<StaticRow, 5> kStaticRows = {{
    {"knhm", "\u1781\u17D2\u1789\u17BB\u17C6"},
    {"ttv", "\u1791\u17C5"},
    {"salarien", "\u179F\u17B6\u179B\u17B6\u179A\u17C0\u1793"},
    {"novpeldael",
     "\u1794\u1785\u17D2\u1785\u17BB\u1794\u17D2\u1794\u1793\u17D2\u1793\u1797\u17B6\u1796"},
    {"qzx", "\u1782\u17A0\u17B7\u1794\u178F\u17B8"},
}};

}  // namespace

void register_span_proposal_provider(SharedSpanProposalProvider provider) {
  Registry& r = registry();
  // The first registration wins; later calls return without effect and drop their provider.
  std::call_once(r.once, [&] {
    r.provider = std::move(provider);
    // Stored after the provider with release order: a reader that sees true through its acquire
    // load also sees the finished handle.
    r.set.store(true, std::memory_order_release);
  });
}

bool span_proposal_provider_is_registered() {
  return registry().set.load(std::memory_order_acquire);
}

SharedSpanProposalProvider registered_span_proposal_provider() {
  Registry& r = registry();
  return r.set.load(std::memory_order_acquire) ? r.provider : nullptr;
}

std::vector<std::size_t> candidate_span_ends(std::size_t start, std::size_t char_count) {
  std::vector<std::size_t> ends;
  // Ends are exclusive and spans run from 2 to 12 characters: start 3 of 8 gives 5, 6, 7 and 8.
  // With fewer than two characters left the list is empty.
  const std::size_t bound = std::min(char_count, start + 12);
  for (std::size_t end = start + 2; end <= bound; ++end) ends.push_back(end);
  return ends;
}

std::vector<std::size_t> StaticTestSpanProposalProvider::candidate_ends(
    std::string_view input, std::size_t start, const std::u32string& chars) const {
  std::vector<std::size_t> ends;
  // A start equal to the length is allowed and leaves an empty rest that matches no row.
  if (start > chars.size()) return ends;
  const std::string rest = vanterol_support::to_utf8(std::u32string_view(chars).substr(start));
  const std::size_t input_chars = vanterol_support::scalar_count(input);
  for (const auto& row : kStaticRows) {
    if (!rest.starts_with(row.roman)) continue;
    const std::size_t end = start + vanterol_support::scalar_count(row.roman);
    if (end <= input_chars) ends.push_back(end);
  }
  return ends;
}

std::vector<SpanProposal> StaticTestSpanProposalProvider::propose(
    const SpanProposalRequest& request) const {
  for (const auto& row : kStaticRows) {
    // The whole span must equal the row, whereas candidate_ends accepts a row as a prefix of the
    // rest.
    if (row.roman == request.span) {
      return {SpanProposal{std::string(row.khmer), std::string(row.roman), kSource, kScore}};
    }
  }
  return {};
}

}  // namespace vanterol_core::decoder
