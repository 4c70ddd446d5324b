/*
 * Ranks the partial decodings held in a beam. The component scores of an item are folded into one
 * weighted sum, and compare_beam_items puts the better item first, falling back on span count,
 * reach and output text when sums tie.
 */
#include "vanterol/core/decoder/weighted_span/beam_item.h"

#include <algorithm>

#include "span_text.h"

namespace vanterol_core::decoder::weighted_span {

std::string BeamItem::text() const {
  std::string out;
  for (const SpanCandidate& span : spans) out += span.text;
  return out;
}

std::int32_t weighted_score(const BeamItem& item, const DecoderConfig& config) {
  // Signed overflow is undefined in C++, so plain operators are no substitute for the wrapping
  // helpers here.
  std::int32_t sum = wrapping_mul(config.span_weight, item.span_score);
  sum = wrapping_add(sum, wrapping_mul(config.segmentation_weight, item.segmentation_score));
  sum = wrapping_add(sum, wrapping_mul(config.language_model_weight, item.language_model_score));
  sum = wrapping_add(sum, wrapping_mul(config.tag_weight, item.tag_score));
  sum = wrapping_add(sum, wrapping_mul(config.history_weight, item.history_score));
  return sum;
}

namespace {

std::size_t output_chars(const BeamItem& item) {
  std::size_t n = 0;
  for (const SpanCandidate& span : item.spans) n += detail::char_count(span.text);
  return n;
}

// Bytewise comparison of the joined texts without building them.
std::strong_ordering compare_joined(const std::vector<SpanCandidate>& a,
                                    const std::vector<SpanCandidate>& b) {
  // Each side has a cursor of span index and byte offset. Used-up and empty spans are skipped
  // before each comparison, so {"ab", "c"} and {"a", "bc"} compare equal.
  std::size_t ia = 0, pa = 0, ib = 0, pb = 0;
  for (;;) {
    while (ia < a.size() && pa == a[ia].text.size()) ++ia, pa = 0;
    while (ib < b.size() && pb == b[ib].text.size()) ++ib, pb = 0;
    const bool end_a = ia == a.size();
    const bool end_b = ib == b.size();
    if (end_a || end_b) return end_b <=> end_a;  // the shorter text comes first
    // Plain char may be signed, which would sort non-ASCII UTF-8 bytes before ASCII ones.
    const auto ca = static_cast<unsigned char>(a[ia].text[pa]);
    const auto cb = static_cast<unsigned char>(b[ib].text[pb]);
    if (ca != cb) return ca <=> cb;
    ++pa;
    ++pb;
  }
}

}  // namespace

std::weak_ordering compare_beam_items(const BeamItem& a, const BeamItem& b,
                                      const DecoderConfig& config) {
  const std::int32_t wa = weighted_score(a, config);
  const std::int32_t wb = weighted_score(b, config);
  // The operands are reversed so that the higher sum comes first; the same holds for end and
  // output length below, while fewer spans win.
  if (wa != wb) return wb <=> wa;
  if (a.spans.size() != b.spans.size()) return a.spans.size() <=> b.spans.size();
  if (a.end != b.end) return b.end <=> a.end;
  const std::size_t ca = output_chars(a);
  const std::size_t cb = output_chars(b);
  if (ca != cb) return cb <=> ca;
  if (const auto t = compare_joined(a.spans, b.spans); t != 0) return t;
  // Reached only with equal joined texts and span counts, so this separates items that differ in
  // their romanisation. Items equal here too are equivalent, though other fields may differ.
  return std::lexicographical_compare_three_way(
      a.spans.begin(), a.spans.end(), b.spans.begin(), b.spans.end(),
      [](const SpanCandidate& x, const SpanCandidate& y) {
        return x.canonical_roman <=> y.canonical_roman;
      });
}

}  // namespace vanterol_core::decoder::weighted_span
