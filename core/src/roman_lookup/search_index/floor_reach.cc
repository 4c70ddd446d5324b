// Whether any key of a view can reach the similarity floor against a query,
// judged by length first. A key of k characters is at least |k - L| edits
// from a query of L, so only keys whose length allows the floor are compared;
// when none of them reaches it, no gram size has an answer, and a long query
// (a run-on composition, whose every cosine pass would touch most documents
// for nothing) is answered without walking any postings.
#include <algorithm>

#include "search_index_internal.h"

namespace vanterol_core::roman_lookup::search_index::detail {

namespace {

// Compare the keys a length allows only when they are at most this share of
// the documents; more would cost about as much as the passes they spare.
constexpr std::size_t kComparedShare = 8;

// Shorter queries are answered false unjudged. The lengths they allow run
// from a third of theirs to three times theirs: for all but a letter or two
// that takes in most keys of a lexicon of words (the share test gives up),
// and a letter or two has a short key that reaches. Judging them would only
// cost the length order, a pass over every key, on a thread's first key.
constexpr std::size_t kShortestJudged = 24;

std::size_t key_char_count(std::string_view s, std::u32string& scratch) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return s.size();
  }
  decode_chars(s, scratch);
  return scratch.size();
}

// One view's documents by key length, longest first (then by number), kept by
// this thread: `at_least[k]` of them are k characters long or longer.
struct LengthOrder {
  const char* bytes = nullptr;  // the view's texts, and its shape below
  std::size_t docs = 0;
  std::uint64_t digest = 0;
  std::vector<std::uint32_t> by_length;
  std::vector<std::uint32_t> at_least;

  bool holds(const NgramSearchView& view) const {
    return bytes == view.text(0, 0).data() && docs == view.document_count() &&
           digest == view.keys_digest();
  }

  void build(const NgramSearchView& view) {
    bytes = view.text(0, 0).data();
    docs = view.document_count();
    digest = view.keys_digest();
    std::vector<std::uint32_t> lengths(docs);
    std::u32string scratch;
    std::size_t longest = 0;
    for (std::size_t d = 0; d < docs; ++d) {
      lengths[d] = static_cast<std::uint32_t>(key_char_count(view.document_key(d), scratch));
      longest = std::max<std::size_t>(longest, lengths[d]);
    }
    // Counting sort, longest first.
    at_least.assign(longest + 2, 0);
    for (const std::uint32_t length : lengths) ++at_least[length];
    for (std::size_t k = longest + 1; k-- > 0;) at_least[k] += at_least[k + 1];
    std::vector<std::uint32_t> next(at_least.begin() + 1, at_least.end());
    by_length.resize(docs);
    for (std::size_t d = 0; d < docs; ++d) by_length[next[lengths[d]]++] = static_cast<std::uint32_t>(d);
  }

  std::size_t longest() const { return at_least.size() - 2; }
};

LengthOrder& length_order(const NgramSearchView& view) {
  thread_local LengthOrder order;
  if (!order.holds(view)) order.build(view);
  return order;
}

// The run of `order` whose lengths allow the floor against a query of
// `query_chars`: length_bound rises up to the query's length and falls
// after it, so those lengths are one interval.
std::pair<std::size_t, std::size_t> allowed_run(const LengthOrder& order,
                                                std::size_t query_chars) {
  std::size_t shortest = std::min(query_chars, order.longest() + 1);
  while (shortest > 0 && !(length_bound(shortest - 1, query_chars) < kMinScore)) --shortest;
  std::size_t longest = query_chars;
  while (longest < order.longest() && !(length_bound(longest + 1, query_chars) < kMinScore)) {
    ++longest;
  }
  if (shortest > order.longest() || length_bound(shortest, query_chars) < kMinScore) return {0, 0};
  longest = std::min(longest, order.longest());
  return {order.at_least[longest + 1], order.at_least[shortest]};
}

}  // namespace

bool floor_out_of_reach(const NgramSearchView& view, std::string_view q) {
  if (!view.use_similarity() || view.document_count() == 0) return false;
  QueryRescorer rescorer(q);
  if (rescorer.query_chars() < kShortestJudged) return false;
  const LengthOrder& order = length_order(view);
  const auto [begin, end] = allowed_run(order, rescorer.query_chars());
  if ((end - begin) * kComparedShare > view.document_count()) return false;
  for (std::size_t i = begin; i < end; ++i) {
    if (!(rescorer.score(view.document_key(order.by_length[i])) < kMinScore)) return false;
  }
  return true;
}

}  // namespace vanterol_core::roman_lookup::search_index::detail
