// The n-gram index written out and read in place: a header, the document
// records (key and roman key in the text area), the norms per gram size, the
// gram records sorted bytewise, the postings (document and count in one
// word), and the texts. Opening checks
// every size and bound once, and whether the dense search may read it.
#include <algorithm>
#include <bit>
#include <limits>

#include "search_index_internal.h"

namespace vanterol_core::roman_lookup::search_index {

namespace {

constexpr std::uint8_t kViewMagic[4] = {'N', 'G', 'V', '2'};
constexpr std::size_t kViewHeaderSize = 48;
constexpr std::size_t kDocRecordSize = 16;
constexpr std::size_t kGramRecordSize = 16;
constexpr std::size_t kPostingRecordSize = detail::kPostingBytes;
// Gram sizes a view may hold; real builds use 2 and 3.
constexpr std::size_t kMaxViewSizes = 16;
// Header bytes 40..47: the largest posting count, then flags, of which bit
// 0 says the dense search may read the postings.
constexpr std::size_t kFactsAt = 40;
constexpr std::uint32_t kDenseFlag = 1;

using vanterol_support::load_u32le;
using vanterol_support::load_u64le;

void put_u32(std::vector<std::uint8_t>& out, std::uint64_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  vanterol_support::store_u32le(out.data() + at, static_cast<std::uint32_t>(v));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v));
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

std::uint64_t keys_digest(std::span<const std::string_view> roman_keys) {
  // Each key's length, then its bytes eight at a time, each word taken in by
  // steps that are one-to-one in it, so that no one changed word goes unseen.
  std::uint64_t h = 0xCBF29CE484222325ull;
  auto add = [&h](std::uint64_t w) { h = std::rotl((h ^ w) * 0x9E3779B185EBCA87ull, 29); };
  for (std::string_view key : roman_keys) {
    add(key.size());
    std::size_t at = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(key.data());
    for (; at + 8 <= key.size(); at += 8) add(load_u64le(bytes + at));
    std::uint64_t tail = 0;
    for (std::size_t i = 0; at + i < key.size(); ++i) {
      tail |= std::uint64_t{static_cast<std::uint8_t>(key[at + i])} << (8 * i);
    }
    if (at < key.size()) add(tail);
  }
  return h;
}

std::vector<std::uint8_t> write_ngram_view(const NgramSearchIndex& index,
                                           std::uint64_t digest) {
  if (index.min_gram_size > index.max_gram_size ||
      index.max_gram_size - index.min_gram_size >= kMaxViewSizes) {
    return {};
  }
  const auto first = index.documents.find(index.min_gram_size);
  if (first == index.documents.end()) return {};
  const auto& docs = first->second;
  for (std::size_t n = index.min_gram_size; n <= index.max_gram_size; ++n) {
    const auto it = index.documents.find(n);
    if (it == index.documents.end() || it->second.size() != docs.size()) return {};
    for (std::size_t d = 0; d < docs.size(); ++d) {
      if (it->second[d].second != docs[d].second) return {};
    }
  }
  std::vector<std::uint8_t> texts;
  auto text = [&texts](std::string_view s) {
    const std::size_t at = texts.size();
    texts.insert(texts.end(), s.begin(), s.end());
    return at;
  };
  std::vector<std::uint8_t> doc_records, norms, gram_records, postings;
  for (const auto& [norm, key] : docs) {
    const auto roman = index.roman_by_key.find(key);
    if (roman == index.roman_by_key.end()) return {};
    // A roman key that is its normalised key (every romanised one) shares
    // its bytes.
    const std::size_t key_at = text(key);
    put_u32(doc_records, key_at);
    put_u32(doc_records, key.size());
    put_u32(doc_records, roman->second == key ? key_at : text(roman->second));
    put_u32(doc_records, roman->second.size());
  }
  for (std::size_t n = index.min_gram_size; n <= index.max_gram_size; ++n) {
    for (const auto& [norm, key] : index.documents.at(n)) put_u64(norms, std::bit_cast<std::uint64_t>(norm));
  }
  std::vector<std::string_view> grams;
  grams.reserve(index.postings.size());
  for (const auto& [gram, list] : index.postings) grams.push_back(gram);
  std::sort(grams.begin(), grams.end());
  std::uint64_t posting_count = 0;
  for (std::string_view gram : grams) {
    const detail::PostingList& list = index.postings.find(gram)->second;
    put_u32(gram_records, text(gram));
    put_u32(gram_records, gram.size());
    put_u32(gram_records, posting_count);
    put_u32(gram_records, list.size());
    for (const auto& [doc, count] : list) {
      // Beyond what a record holds (no real build comes near either): no view.
      if (doc > detail::kPostingDocMask || count > detail::kPostingMaxCount) return {};
      put_u32(postings, doc | count << 24);
    }
    posting_count += list.size();
  }
  if (docs.size() > UINT32_MAX || grams.size() > UINT32_MAX || posting_count > UINT32_MAX ||
      texts.size() > UINT32_MAX) {
    return {};
  }
  std::vector<std::uint8_t> out(kViewMagic, kViewMagic + 4);
  put_u32(out, index.use_similarity ? 1 : 0);
  put_u64(out, digest);
  put_u32(out, docs.size());
  put_u32(out, grams.size());
  put_u32(out, posting_count);
  put_u32(out, index.min_gram_size);
  put_u32(out, index.max_gram_size);
  put_u32(out, texts.size());
  put_u64(out, 0);
  for (const auto* part : {&doc_records, &norms, &gram_records, &postings, &texts}) {
    out.insert(out.end(), part->begin(), part->end());
  }
  // The facts a full opening finds, stated for an opening that trusts them.
  const std::optional<NgramSearchView> view = NgramSearchView::laid_out(out);
  const std::optional<NgramSearchView::PostingFacts> facts =
      view ? view->checked_facts() : std::nullopt;
  if (!facts) return {};
  vanterol_support::store_u32le(out.data() + kFactsAt, facts->max_count);
  vanterol_support::store_u32le(out.data() + kFactsAt + 4, facts->dense ? kDenseFlag : 0);
  return out;
}

std::optional<NgramSearchView> NgramSearchView::laid_out(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kViewHeaderSize || !std::equal(kViewMagic, kViewMagic + 4, bytes.begin())) {
    return std::nullopt;
  }
  const std::uint8_t* h = bytes.data();
  const std::uint32_t similarity = load_u32le(h + 4);
  const std::uint64_t docs = load_u32le(h + 16), grams = load_u32le(h + 20),
                      postings = load_u32le(h + 24), min_gram = load_u32le(h + 28),
                      max_gram = load_u32le(h + 32), text_size = load_u32le(h + 36);
  if (similarity > 1 || min_gram > max_gram || max_gram - min_gram >= kMaxViewSizes) {
    return std::nullopt;
  }
  const std::uint64_t sizes = max_gram - min_gram + 1;
  const std::uint64_t expected = kViewHeaderSize + kDocRecordSize * docs + 8 * sizes * docs +
                                 kGramRecordSize * grams + kPostingRecordSize * postings +
                                 text_size;
  if (expected != bytes.size()) return std::nullopt;

  NgramSearchView view;
  view.keys_digest_ = load_u64le(h + 8);
  view.docs_ = static_cast<std::size_t>(docs);
  view.grams_ = static_cast<std::size_t>(grams);
  view.postings_ = static_cast<std::size_t>(postings);
  view.min_gram_ = static_cast<std::size_t>(min_gram);
  view.max_gram_ = static_cast<std::size_t>(max_gram);
  view.use_similarity_ = similarity == 1;
  view.doc_records_ = h + kViewHeaderSize;
  view.norms_ = view.doc_records_ + kDocRecordSize * docs;
  view.gram_records_ = view.norms_ + 8 * sizes * docs;
  view.posting_records_ = view.gram_records_ + kGramRecordSize * grams;
  view.texts_ = bytes.subspan(bytes.size() - static_cast<std::size_t>(text_size));
  return view;
}

std::optional<NgramSearchView::PostingFacts> NgramSearchView::checked_facts() const {
  if (!check_doc_records() || !check_gram_records()) return std::nullopt;
  std::optional<PostingFacts> facts = check_postings(postings_);
  if (!facts) return std::nullopt;
  const std::uint64_t norms = (max_gram_ - min_gram_ + 1) * docs_;
  for (std::uint64_t i = 0; i < norms && facts->dense; ++i) {
    const double norm = std::bit_cast<double>(load_u64le(norms_ + 8 * i));
    if (!(norm >= 1.0 && norm <= std::numeric_limits<double>::max())) facts->dense = false;
  }
  return facts;
}

NgramSearchView::PostingFacts NgramSearchView::stated_facts(std::span<const std::uint8_t> bytes) {
  return PostingFacts{(load_u32le(bytes.data() + kFactsAt + 4) & kDenseFlag) != 0,
                      load_u32le(bytes.data() + kFactsAt)};
}

std::optional<NgramSearchView> NgramSearchView::open(std::span<const std::uint8_t> bytes) {
  std::optional<NgramSearchView> view = laid_out(bytes);
  if (!view) return std::nullopt;
  const std::optional<PostingFacts> facts = view->checked_facts();
  // The header states what the postings show.
  if (!facts || *facts != stated_facts(bytes)) return std::nullopt;
  view->dense_ = facts->dense;
  view->max_count_ = facts->max_count;
  return view;
}

std::optional<NgramSearchView> NgramSearchView::open_embedded(std::span<const std::uint8_t> bytes) {
  std::optional<NgramSearchView> view = laid_out(bytes);
  if (!view || !view->check_gram_records()) return std::nullopt;
  const PostingFacts facts = stated_facts(bytes);
  view->dense_ = facts.dense;
  view->max_count_ = facts.max_count;
  return view;
}

bool NgramSearchView::check_doc_records() const {
  const std::uint64_t text_size = texts_.size();
  std::uint32_t bad = 0;
  for (std::size_t d = 0; d < docs_; ++d) {
    const std::uint8_t* r = doc_records_ + kDocRecordSize * d;
    bad |= static_cast<std::uint32_t>(std::uint64_t{load_u32le(r)} + load_u32le(r + 4) >
                                      text_size) |
           static_cast<std::uint32_t>(std::uint64_t{load_u32le(r + 8)} + load_u32le(r + 12) >
                                      text_size);
  }
  return bad == 0;
}

bool NgramSearchView::check_gram_records() const {
  const std::uint64_t text_size = texts_.size();
  std::string_view previous;
  for (std::size_t g = 0; g < grams_; ++g) {
    const std::uint8_t* r = gram_records_ + kGramRecordSize * g;
    if (std::uint64_t{load_u32le(r)} + load_u32le(r + 4) > text_size) return false;
    if (std::uint64_t{load_u32le(r + 8)} + load_u32le(r + 12) > postings_) return false;
    const std::string_view gram = text(load_u32le(r), load_u32le(r + 4));
    if (g > 0 && !(previous < gram)) return false;
    previous = gram;
  }
  return true;
}

// Every posting names a document; whether the dense search may read them
// (in document order within each gram, counts of at least 1), and the
// largest count. The runs of a written index follow each other in gram
// order and hold every posting, so each run's loop is also the bounds check,
// in memory order and with no early exit; other layouts take a pass for the
// bounds first.
std::optional<NgramSearchView::PostingFacts> NgramSearchView::check_postings(
    std::uint64_t postings) const {
  std::uint64_t next = 0;
  bool tiled = true;
  for (std::size_t g = 0; g < grams_ && tiled; ++g) {
    const std::uint8_t* r = gram_records_ + kGramRecordSize * g;
    tiled = load_u32le(r + 8) == next;
    next += load_u32le(r + 12);
  }
  tiled = tiled && next == postings;
  if (!tiled) {
    for (std::uint64_t i = 0; i < postings; ++i) {
      const std::uint32_t record = load_u32le(posting_records_ + kPostingRecordSize * i);
      if (detail::posting_doc(record) >= docs_) return std::nullopt;
    }
  }
  const auto docs = static_cast<std::uint32_t>(docs_);
  std::uint32_t outside = 0, disorder = 0, max_count = 0;
  for (std::size_t g = 0; g < grams_; ++g) {
    const std::uint8_t* r = gram_records_ + kGramRecordSize * g;
    const std::uint8_t* p = posting_records_ + kPostingRecordSize * load_u32le(r + 8);
    const std::uint32_t n = load_u32le(r + 12);
    std::int64_t previous = -1;
    for (std::uint32_t k = 0; k < n; ++k, p += kPostingRecordSize) {
      const std::uint32_t record = load_u32le(p);
      const std::uint32_t doc = detail::posting_doc(record), count = detail::posting_count(record);
      outside |= static_cast<std::uint32_t>(doc >= docs);
      disorder |= static_cast<std::uint32_t>(count == 0) |
                  static_cast<std::uint32_t>(std::int64_t{doc} <= previous);
      max_count = std::max(max_count, count);
      previous = doc;
    }
  }
  if (outside != 0) return std::nullopt;
  return PostingFacts{disorder == 0, max_count};
}

std::string_view NgramSearchView::text(std::size_t offset, std::size_t length) const {
  return {reinterpret_cast<const char*>(texts_.data()) + offset, length};
}

std::string_view NgramSearchView::document_key(std::size_t doc) const {
  const std::uint8_t* r = doc_records_ + kDocRecordSize * doc;
  return text(load_u32le(r), load_u32le(r + 4));
}

std::span<const std::uint8_t> NgramSearchView::document_records() const {
  return {doc_records_, kDocRecordSize * docs_};
}

std::string_view NgramSearchView::document_roman(std::size_t doc) const {
  const std::uint8_t* r = doc_records_ + kDocRecordSize * doc;
  return text(load_u32le(r + 8), load_u32le(r + 12));
}


std::span<const std::uint8_t> NgramSearchView::postings(std::string_view gram) const {
  std::size_t lo = 0, hi = grams_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint8_t* r = gram_records_ + kGramRecordSize * mid;
    const std::string_view stored = text(load_u32le(r), load_u32le(r + 4));
    if (stored < gram) {
      lo = mid + 1;
    } else if (gram < stored) {
      hi = mid;
    } else {
      return {posting_records_ + kPostingRecordSize * load_u32le(r + 8),
              kPostingRecordSize * std::size_t{load_u32le(r + 12)}};
    }
  }
  return {};
}

std::vector<ScoredKey> NgramSearchView::matches_at(std::string_view q, std::size_t n) const {
  if (auto found = detail::dense_search(*this, q, n)) return std::move(*found);
  return detail::search_one_size(detail::ViewSource{*this}, q, n);
}

std::vector<ScoredKey> NgramSearchView::get_with_size(std::string_view q, std::size_t n) const {
  if (detail::floor_out_of_reach(*this, q)) return {};
  return matches_at(q, n);
}

std::vector<ScoredKey> NgramSearchView::search(std::string_view q) const {
  if (detail::floor_out_of_reach(*this, q)) return {};
  for (std::size_t n = max_gram_ + 1; n-- > min_gram_;) {
    std::vector<ScoredKey> found = matches_at(q, n);
    if (!found.empty()) return found;
  }
  return {};
}

NgramSearchIndex NgramSearchView::to_index() const {
  NgramSearchIndex index;
  index.min_gram_size = min_gram_;
  index.max_gram_size = max_gram_;
  index.use_similarity = use_similarity_;
  for (std::size_t d = 0; d < docs_; ++d) {
    index.roman_by_key.emplace(document_key(d), document_roman(d));
  }
  for (std::size_t n = min_gram_; n <= max_gram_; ++n) {
    auto& docs = index.documents[n];
    for (std::size_t d = 0; d < docs_; ++d) docs.emplace_back(norm(n, d), document_key(d));
  }
  for (std::size_t g = 0; g < grams_; ++g) {
    const std::uint8_t* r = gram_records_ + kGramRecordSize * g;
    auto& list = index.postings[std::string(text(load_u32le(r), load_u32le(r + 4)))];
    const std::span<const std::uint8_t> run(posting_records_ + kPostingRecordSize * load_u32le(r + 8),
                                            kPostingRecordSize * std::size_t{load_u32le(r + 12)});
    detail::ViewSource::each(run, [&list](std::size_t doc, std::size_t count) {
      list.emplace_back(doc, count);
    });
  }
  return index;
}

}  // namespace vanterol_core::roman_lookup::search_index
