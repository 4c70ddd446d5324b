#include "vanterol/core/decoder/weighted_span/beam_item.h"

#include <algorithm>

#include "span_text.h"

namespace vanterol_core::decoder::weighted_span {

std::string BeamItem::text() const {
  std::string out;
  for (const auto& o : outputs) out += o;
  return out;
}

std::int32_t weighted_score(const BeamItem& item, const DecoderConfig& config) {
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
  for (const auto& o : item.outputs) n += detail::char_count(o);
  return n;
}

// Bytewise comparison of the joined outputs without building them.
std::strong_ordering compare_joined(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b) {
  std::size_t ia = 0, pa = 0, ib = 0, pb = 0;
  for (;;) {
    while (ia < a.size() && pa == a[ia].size()) ++ia, pa = 0;
    while (ib < b.size() && pb == b[ib].size()) ++ib, pb = 0;
    const bool end_a = ia == a.size();
    const bool end_b = ib == b.size();
    if (end_a || end_b) return end_b <=> end_a;  // the shorter text comes first
    const auto ca = static_cast<unsigned char>(a[ia][pa]);
    const auto cb = static_cast<unsigned char>(b[ib][pb]);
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
  if (wa != wb) return wb <=> wa;
  if (a.spans.size() != b.spans.size()) return a.spans.size() <=> b.spans.size();
  if (a.end != b.end) return b.end <=> a.end;
  const std::size_t ca = output_chars(a);
  const std::size_t cb = output_chars(b);
  if (ca != cb) return cb <=> ca;
  if (const auto t = compare_joined(a.outputs, b.outputs); t != 0) return t;
  return std::lexicographical_compare_three_way(a.keys.begin(), a.keys.end(), b.keys.begin(),
                                                b.keys.end());
}

}  // namespace vanterol_core::decoder::weighted_span
