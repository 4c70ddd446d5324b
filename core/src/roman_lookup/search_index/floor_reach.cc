// Whether any key of a view can reach the similarity floor against a query,
// judged by length first. A key of k characters is at least |k - L| edits
// from a query of L, so only keys whose length allows the floor are compared;
// when none of them reaches it, no gram size has an answer, and a long query
// (a run-on composition, whose every cosine pass would touch most documents
// for nothing) is answered without walking any postings. A query a few
// edits from the last one found out of reach (the next letter of a run-on,
// a letter deleted inside it) is at most that many edits nearer to each key,
// so most keys are settled by their last distance without being compared.
#include <algorithm>
#include <string>
#include <vector>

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

// Which view what a thread keeps was found for: its texts, size and keys.
struct ViewShape {
  const char* bytes = nullptr;
  std::size_t docs = 0;
  std::uint64_t digest = 0;

  static ViewShape of(const NgramSearchView& view) {
    return {view.text(0, 0).data(), view.document_count(), view.keys_digest()};
  }
  bool operator==(const ViewShape&) const = default;
};

// One view's documents by key length, longest first (then by number), kept by
// this thread: `at_least[k]` of them are k characters long or longer.
struct LengthOrder {
  ViewShape shape;
  std::vector<std::uint32_t> by_length;
  std::vector<std::uint32_t> at_least;

  bool holds(const NgramSearchView& view) const { return shape == ViewShape::of(view); }

  void build(const NgramSearchView& view) {
    shape = ViewShape::of(view);
    const std::size_t docs = shape.docs;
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
  // The length of the key at position i of by_length: the longest k with
  // at_least[k] > i (at_least falls as k grows).
  std::size_t length_at(std::size_t i) const {
    const auto past = std::partition_point(at_least.begin(), at_least.end(),
                                           [i](std::uint32_t n) { return n > i; });
    return static_cast<std::size_t>(past - at_least.begin()) - 1;
  }
};

LengthOrder& length_order(const NgramSearchView& view) {
  thread_local LengthOrder order;
  if (!order.holds(view)) order.build(view);
  return order;
}

// The last query this thread found out of reach of a view, and for each key
// of its run of the length order (`begin` on) its edit distance, or a lower
// bound of it.
struct LastJudgement {
  ViewShape shape;  // none while no judgement is whole
  std::string query;
  std::size_t begin = 0;
  std::vector<std::uint32_t> distance;

  bool holds(const NgramSearchView& view) const { return shape == ViewShape::of(view); }
  bool covers(std::size_t i) const { return i >= begin && i - begin < distance.size(); }
};

LastJudgement& last_judgement() {
  thread_local LastJudgement last;
  return last;
}

// Where a judgement is written until it is whole, its room kept.
LastJudgement& next_judgement() {
  thread_local LastJudgement next;
  return next;
}

// A query more edits than this from the last judged one is judged afresh:
// the bounds left by so many settle few keys.
constexpr std::size_t kReusedEdits = 8;

// Whether a key `distance` edits from a query and this long (both in
// characters) falls below the floor, as QueryRescorer::score finds it: the
// same quotient, which only falls as the distance grows.
bool below_floor(std::size_t distance, std::size_t key_chars, std::size_t query_chars) {
  const std::size_t longest = std::max(key_chars, query_chars);
  if (longest == 0) return false;
  return 1.0 - static_cast<double>(distance) / static_cast<double>(longest) < kMinScore;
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

// Judges the keys of order[begin, end) against the query, `edits` from
// `last.query` when `last` holds the view: a key of the last run is at least
// its distance then less `edits` from the query, and is compared only when
// that does not keep it below the floor. When none reaches the floor, `last`
// takes the query, with each key's distance or that lower bound of it.
bool judge_run(const NgramSearchView& view, const LengthOrder& order, std::string_view q,
               QueryRescorer& rescorer, std::size_t begin, std::size_t end, std::size_t edits,
               LastJudgement& last) {
  const bool reuses = last.holds(view);
  LastJudgement& next = next_judgement();
  next.distance.clear();
  for (std::size_t i = begin; i < end; ++i) {
    const std::size_t key_chars = order.length_at(i);
    if (reuses && last.covers(i)) {
      const std::uint32_t then = last.distance[i - last.begin];
      const auto least = static_cast<std::uint32_t>(then > edits ? then - edits : 0);
      if (below_floor(least, key_chars, rescorer.query_chars())) {
        next.distance.push_back(least);
        continue;
      }
    }
    const std::size_t distance = rescorer.distance(view.document_key(order.by_length[i]));
    if (!below_floor(distance, key_chars, rescorer.query_chars())) return false;
    next.distance.push_back(static_cast<std::uint32_t>(distance));
  }
  std::swap(last.distance, next.distance);
  last.shape = ViewShape::of(view);
  last.query.assign(q);
  last.begin = begin;
  return true;
}

}  // namespace

bool floor_out_of_reach(const NgramSearchView& view, std::string_view q) {
  if (!view.use_similarity() || view.document_count() == 0) return false;
  QueryRescorer rescorer(q);
  if (rescorer.query_chars() < kShortestJudged) return false;
  const LengthOrder& order = length_order(view);
  const auto [begin, end] = allowed_run(order, rescorer.query_chars());
  if ((end - begin) * kComparedShare > view.document_count()) return false;
  LastJudgement& last = last_judgement();
  const std::size_t edits = last.holds(view) ? rescorer.distance(last.query) : 0;
  if (edits > kReusedEdits) last.shape = ViewShape{};  // too far to settle many keys
  return judge_run(view, order, q, rescorer, begin, end, edits, last);
}

}  // namespace vanterol_core::roman_lookup::search_index::detail
