// Validates arbitrary bytes as a vocabulary trie; a trie that passes must
// answer every read without a fault. The same bytes, split at line feeds, are
// also written as a word list and must read back as exactly those words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "vanterol/qorin/formats/vocab.h"

using vanterol_qorin::formats::Vocab;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto v = Vocab::validate(std::vector<std::uint8_t>(data, data + size));
  if (v) {
    for (std::uint32_t n = 0; n < v->node_count(); ++n) {
      auto range = v->edge_range(n);
      if (!range || !v->node_flags(n)) std::abort();
      for (std::uint64_t e = range->first; e < range->end; ++e) {
        auto edge = v->edge(e);
        if (!edge) std::abort();
        auto child = v->child(n, edge->label);
        if (!child || *child != edge->child) std::abort();
      }
    }
    (void)v->is_complete_word(text.substr(16));
  }

  std::vector<std::string_view> words;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    words.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  auto built = Vocab::validate(vanterol_qorin::formats::build_vocab_trie(words));
  if (!built) std::abort();
  for (const auto w : words) {
    if (!built->is_complete_word(w)) std::abort();
    if (!w.empty() && built->is_complete_word(w.substr(0, w.size() - 1))) {
      // A proper prefix is a word only when the list holds it too.
      bool listed = false;
      for (const auto other : words) listed |= other == w.substr(0, w.size() - 1);
      if (!listed) std::abort();
    }
  }
  return 0;
}
