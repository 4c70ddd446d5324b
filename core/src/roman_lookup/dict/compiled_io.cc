#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/compiled_io_check.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {

namespace {

using vanterol_support::as_chars;
using vanterol_support::is_valid_utf8;
using vanterol_support::load_u32le;

constexpr std::string_view kLexiconHeader = "invalid compiled lexicon header";
constexpr std::string_view kLexiconPayload = "invalid compiled lexicon payload";
constexpr std::string_view kLexiconUtf8 = "compiled lexicon contains invalid UTF-8";
constexpr std::string_view kLexiconCount = "compiled lexicon entry count mismatch";
constexpr std::string_view kStatsHeader = "invalid compiled khPOS stats header";
constexpr std::string_view kStatsTruncated = "compiled khPOS stats payload is truncated";
constexpr std::string_view kStatsNoNul = "compiled khPOS stats string is missing NUL terminator";
constexpr std::string_view kStatsUtf8 = "compiled khPOS stats contains invalid UTF-8";
constexpr std::string_view kStatsTrailing = "compiled khPOS stats has trailing bytes";
constexpr std::string_view kNextWordHeader = "invalid compiled next-word stats header";
constexpr std::string_view kNextWordTrailing = "compiled next-word stats has trailing bytes";

// Smallest encodings of one record: each string at least its zero byte.
constexpr std::uint64_t kMinRlx2Record = 7;  // "" "" u32 ""
constexpr std::uint64_t kMinRlx1Record = 2;  // "" ""
constexpr std::uint64_t kMinStringCountRecord = 5;
constexpr std::uint64_t kMinPairCountRecord = 6;

tl::unexpected<LexiconError> fail(std::string_view message) {
  return parse_error(std::string(message));
}

std::uint64_t remaining(Bytes bytes, std::size_t pos) {
  return pos < bytes.size() ? static_cast<std::uint64_t>(bytes.size()) - pos : 0;
}

// Room for `count` records as the data claims, but never more than the bytes
// left could hold, so a forged count cannot force a huge allocation.
std::size_t reserve_hint(std::uint32_t count, std::uint64_t bytes_left, std::uint64_t min_record) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_left / min_record));
}

// The zero-terminated text at `from`: the index of its zero byte (nothing
// when none follows) and whether the text is UTF-8, found in one pass.
// Inlined: it runs for every string of the blobs.
struct TextAt {
  std::optional<std::size_t> end;
  bool valid = false;
};

[[gnu::always_inline]] inline TextAt text_at(Bytes bytes, std::size_t from) {
  if (from >= bytes.size()) return {};
  const auto scan = vanterol_support::scan_nul_terminated(
      {reinterpret_cast<const char*>(bytes.data()) + from, bytes.size() - from});
  if (scan.length == std::string_view::npos) return {};
  return {from + scan.length, scan.valid};
}

std::string_view slice(Bytes bytes, std::size_t begin, std::size_t end) {
  return as_chars(bytes.subspan(begin, end - begin));
}

LexiconResult<std::uint32_t> read_stats_u32(Bytes bytes, std::size_t& pos) {
  if (remaining(bytes, pos) < 4) return fail(kStatsTruncated);
  const std::uint32_t v = load_u32le(bytes.data() + pos);
  pos += 4;
  return v;
}

// A count followed by that many records; `read_record` reads one and stores it.
template <typename Map, typename ReadRecord>
LexiconResult<Map> read_counted_map(Bytes bytes, std::size_t& pos, std::uint64_t min_record,
                                    ReadRecord read_record) {
  auto n = read_stats_u32(bytes, pos);
  if (!n) return tl::unexpected(n.error());
  Map map;
  map.reserve(reserve_hint(*n, remaining(bytes, pos), min_record));
  for (std::uint32_t i = 0; i < *n; ++i) {
    if (auto ok = read_record(map); !ok) return tl::unexpected(ok.error());
  }
  return map;
}

// Count highest first, then word bytes ascending.
bool ranks_before(const WordCount& a, const WordCount& b) {
  if (a.second != b.second) return a.second > b.second;
  return a.first < b.first;
}

void sort_ranked(std::vector<WordCount>& list) {
  std::sort(list.begin(), list.end(), ranks_before);
}

// ---- writing ----

class BlobWriter {
 public:
  explicit BlobWriter(std::string_view magic) { raw(magic); }

  void raw(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void u32(std::uint32_t v) {
    const std::size_t at = out_.size();
    out_.resize(at + 4);
    vanterol_support::store_u32le(out_.data() + at, v);
  }
  // Strings the readers could not give back are refused rather than written.
  bool str(std::string_view s) {
    if (s.find('\0') != std::string_view::npos) {
      error_ = "cannot write blob: text contains a zero byte";
      return false;
    }
    if (!is_valid_utf8(s)) {
      error_ = "cannot write blob: text is not valid UTF-8";
      return false;
    }
    raw(s);
    out_.push_back(0);
    return true;
  }
  bool count(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      error_ = "cannot write blob: too many records";
      return false;
    }
    u32(static_cast<std::uint32_t>(n));
    return true;
  }

  LexiconResult<std::vector<std::uint8_t>> finish() {
    if (!error_.empty()) return parse_error(std::move(error_));
    return std::move(out_);
  }

 private:
  std::vector<std::uint8_t> out_;
  std::string error_;
};

template <typename Map>
std::vector<const typename Map::value_type*> sorted_by_key(const Map& map) {
  std::vector<const typename Map::value_type*> items;
  items.reserve(map.size());
  for (const auto& kv : map) items.push_back(&kv);
  std::sort(items.begin(), items.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return items;
}

bool write_string_count_map(BlobWriter& w, const StringCountMap& map) {
  if (!w.count(map.size())) return false;
  for (const auto* kv : sorted_by_key(map)) {
    if (!w.str(kv->first)) return false;
    w.u32(kv->second);
  }
  return true;
}

bool write_pair_count_map(BlobWriter& w, const PairCountMap& map) {
  if (!w.count(map.size())) return false;
  for (const auto* kv : sorted_by_key(map)) {
    if (!w.str(kv->first.first) || !w.str(kv->first.second)) return false;
    w.u32(kv->second);
  }
  return true;
}

}  // namespace

std::optional<std::string_view> CorpusStats::dominant_tag(std::string_view word) const {
  const auto it = dominant_tags.find(word);
  if (it == dominant_tags.end()) return std::nullopt;
  return std::string_view(it->second.tag);
}

namespace {

// One record of a compiled lexicon, as views into its bytes.
struct LexiconRecord {
  std::string_view roman;
  std::string_view target;
  std::uint32_t frequency = 1;
  std::string_view frequency_lang = "km";
};

// Walks the records of a compiled lexicon, checking each, and hands each to
// `take`; the first fault ends the walk with its message.
template <typename Take>
LexiconResult<void> walk_compiled_lexicon(Bytes bytes, Take take) {
  if (bytes.size() < 8) return fail(kLexiconHeader);
  const std::string_view magic = as_chars(bytes.first(4));
  const bool rlx2 = magic == "RLX2";
  if (!rlx2 && magic != "RLX1") return fail(kLexiconHeader);

  const std::uint32_t declared = load_u32le(bytes.data() + 4);
  std::uint64_t seen = 0;
  std::size_t pos = 8;
  while (pos < bytes.size()) {
    const TextAt roman = text_at(bytes, pos);
    if (!roman.end || *roman.end + 1 == bytes.size()) return fail(kLexiconPayload);
    const TextAt target = text_at(bytes, *roman.end + 1);
    if (!target.end) return fail(kLexiconPayload);

    LexiconRecord record;
    record.roman = slice(bytes, pos, *roman.end);
    record.target = slice(bytes, *roman.end + 1, *target.end);
    if (!roman.valid || !target.valid) return fail(kLexiconUtf8);
    pos = *target.end + 1;
    if (rlx2) {
      // The frequency must be followed by at least the language's zero byte.
      if (remaining(bytes, pos) <= 4) return fail(kLexiconPayload);
      record.frequency = load_u32le(bytes.data() + pos);
      pos += 4;
      const TextAt lang = text_at(bytes, pos);
      if (!lang.end) return fail(kLexiconPayload);
      record.frequency_lang = slice(bytes, pos, *lang.end);
      if (!lang.valid) return fail(kLexiconUtf8);
      pos = *lang.end + 1;
    }
    take(record);
    ++seen;
  }

  if (seen != declared) return fail(kLexiconCount);
  return {};
}

// Room for the records a compiled lexicon declares, bounded by its bytes.
std::size_t lexicon_reserve_hint(Bytes bytes) {
  if (bytes.size() < 8) return 0;
  const bool rlx2 = as_chars(bytes.first(4)) == "RLX2";
  return reserve_hint(load_u32le(bytes.data() + 4), remaining(bytes, 8),
                      rlx2 ? kMinRlx2Record : kMinRlx1Record);
}

}  // namespace

LexiconResult<std::vector<std::string_view>> compiled_lexicon_roman_keys(Bytes bytes) {
  std::vector<std::string_view> keys;
  keys.reserve(lexicon_reserve_hint(bytes));
  auto ok = walk_compiled_lexicon(bytes, [&](const LexiconRecord& r) { keys.push_back(r.roman); });
  if (!ok) return tl::unexpected(std::move(ok.error()));
  return keys;
}

LexiconResult<std::vector<Entry>> parse_compiled_lexicon(Bytes bytes) {
  std::vector<Entry> entries;
  entries.reserve(lexicon_reserve_hint(bytes));
  auto ok = walk_compiled_lexicon(bytes, [&](const LexiconRecord& r) {
    entries.push_back(Entry{std::string(r.roman), std::string(r.target), r.frequency,
                            std::string(r.frequency_lang)});
  });
  if (!ok) return tl::unexpected(std::move(ok.error()));
  return entries;
}

namespace {

LexiconResult<std::string_view> read_nul_terminated_view(Bytes bytes, std::size_t& pos) {
  const TextAt text = text_at(bytes, pos);
  if (!text.end) return fail(kStatsNoNul);
  if (!text.valid) return fail(kStatsUtf8);
  const std::string_view view = slice(bytes, pos, *text.end);
  pos = *text.end + 1;
  return view;
}

// Steps over a count and that many records of `texts` strings and a u32 each.
LexiconResult<void> skip_counted_records(Bytes bytes, std::size_t& pos, int texts) {
  auto n = read_stats_u32(bytes, pos);
  if (!n) return tl::unexpected(n.error());
  // The steps of read_nul_terminated_view and read_stats_u32, with their
  // errors, but no result built for each of the blob's strings.
  for (std::uint32_t i = 0; i < *n; ++i) {
    for (int t = 0; t < texts; ++t) {
      const TextAt text = text_at(bytes, pos);
      if (!text.end) return fail(kStatsNoNul);
      if (!text.valid) return fail(kStatsUtf8);
      pos = *text.end + 1;
    }
    if (remaining(bytes, pos) < 4) return fail(kStatsTruncated);
    pos += 4;
  }
  return {};
}

}  // namespace

LexiconResult<std::string> read_nul_terminated_str(Bytes bytes, std::size_t& pos) {
  auto text = read_nul_terminated_view(bytes, pos);
  if (!text) return tl::unexpected(text.error());
  return std::string(*text);
}

LexiconResult<StringCountMap> read_string_count_map(Bytes bytes, std::size_t& pos) {
  return read_counted_map<StringCountMap>(bytes, pos, kMinStringCountRecord,
                                          [&](StringCountMap& map) -> LexiconResult<void> {
                                            auto key = read_nul_terminated_str(bytes, pos);
                                            if (!key) return tl::unexpected(key.error());
                                            auto count = read_stats_u32(bytes, pos);
                                            if (!count) return tl::unexpected(count.error());
                                            map.insert_or_assign(std::move(*key), *count);
                                            return {};
                                          });
}

LexiconResult<PairCountMap> read_pair_count_map(Bytes bytes, std::size_t& pos) {
  return read_counted_map<PairCountMap>(
      bytes, pos, kMinPairCountRecord, [&](PairCountMap& map) -> LexiconResult<void> {
        auto first = read_nul_terminated_str(bytes, pos);
        if (!first) return tl::unexpected(first.error());
        auto second = read_nul_terminated_str(bytes, pos);
        if (!second) return tl::unexpected(second.error());
        auto count = read_stats_u32(bytes, pos);
        if (!count) return tl::unexpected(count.error());
        map.insert_or_assign(StringPair(std::move(*first), std::move(*second)), *count);
        return {};
      });
}

LexiconResult<CorpusStats> parse_compiled_khpos_stats(Bytes bytes) {
  if (bytes.size() < 4 || as_chars(bytes.first(4)) != "KPS1") return fail(kStatsHeader);
  std::size_t pos = 4;
  CorpusStats stats;

  auto word_unigrams = read_string_count_map(bytes, pos);
  if (!word_unigrams) return tl::unexpected(word_unigrams.error());
  stats.word_unigrams = std::move(*word_unigrams);
  auto word_bigrams = read_pair_count_map(bytes, pos);
  if (!word_bigrams) return tl::unexpected(word_bigrams.error());
  stats.word_bigrams = std::move(*word_bigrams);
  auto surface_unigrams = read_string_count_map(bytes, pos);
  if (!surface_unigrams) return tl::unexpected(surface_unigrams.error());
  stats.surface_unigrams = std::move(*surface_unigrams);
  auto tag_unigrams = read_string_count_map(bytes, pos);
  if (!tag_unigrams) return tl::unexpected(tag_unigrams.error());
  stats.tag_unigrams = std::move(*tag_unigrams);
  auto tag_bigrams = read_pair_count_map(bytes, pos);
  if (!tag_bigrams) return tl::unexpected(tag_bigrams.error());
  stats.tag_bigrams = std::move(*tag_bigrams);

  auto dominant = read_counted_map<DominantTagMap>(
      bytes, pos, kMinPairCountRecord, [&](DominantTagMap& map) -> LexiconResult<void> {
        auto word = read_nul_terminated_str(bytes, pos);
        if (!word) return tl::unexpected(word.error());
        auto tag = read_nul_terminated_str(bytes, pos);
        if (!tag) return tl::unexpected(tag.error());
        auto count = read_stats_u32(bytes, pos);
        if (!count) return tl::unexpected(count.error());
        map.insert_or_assign(std::move(*word), DominantTag{std::move(*tag), *count});
        return {};
      });
  if (!dominant) return tl::unexpected(dominant.error());
  stats.dominant_tags = std::move(*dominant);

  if (pos != bytes.size()) return fail(kStatsTrailing);
  return stats;
}

LexiconResult<void> check_compiled_khpos_stats(Bytes bytes) {
  if (bytes.size() < 4 || as_chars(bytes.first(4)) != "KPS1") return fail(kStatsHeader);
  std::size_t pos = 4;
  // The tables in the reader's order: word unigrams, word bigrams, surface
  // unigrams, tag unigrams, tag bigrams, dominant tags (word, tag, count).
  for (const int texts : {1, 2, 1, 1, 2, 2}) {
    if (auto ok = skip_counted_records(bytes, pos, texts); !ok) return ok;
  }
  if (pos != bytes.size()) return fail(kStatsTrailing);
  return {};
}

namespace {

using CountView = std::pair<std::string_view, std::uint32_t>;

// One (previous word, next word, count) record, as views into the blob.
struct PairRecord {
  std::string_view first;
  std::string_view second;
  std::uint32_t count;
};

// Walks the records of a pair count map, checking each as
// read_pair_count_map checks them (the same first error), and hands each to
// `take` as views: nothing is copied or kept, so no large scratch is left
// behind in the heap by the first build.
template <typename Take>
LexiconResult<void> walk_pair_records(Bytes bytes, std::size_t& pos, Take take) {
  auto n = read_stats_u32(bytes, pos);
  if (!n) return tl::unexpected(n.error());
  for (std::uint32_t i = 0; i < *n; ++i) {
    auto first = read_nul_terminated_view(bytes, pos);
    if (!first) return tl::unexpected(first.error());
    auto second = read_nul_terminated_view(bytes, pos);
    if (!second) return tl::unexpected(second.error());
    auto count = read_stats_u32(bytes, pos);
    if (!count) return tl::unexpected(count.error());
    take(PairRecord{*first, *second, *count});
  }
  return {};
}

bool pair_before(const PairRecord& a, const PairRecord& b) {
  const int c = a.first.compare(b.first);
  return c < 0 || (c == 0 && a.second < b.second);
}

// The list in rank order, sorted as views (cheap to move) and copied out once.
std::vector<WordCount> ranked_copy(std::vector<CountView>& list) {
  std::sort(list.begin(), list.end(), [](const CountView& a, const CountView& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::vector<WordCount> out;
  out.reserve(list.size());
  for (const auto& [word, count] : list) out.emplace_back(word, count);
  return out;
}

// Records in strictly ascending order (as the writer emits them) hold each
// pair once and each previous word's followers together, so the lists are
// cut from the records as they come.
LexiconResult<void> add_ascending_followers(NextWordStats& stats, Bytes bytes, std::size_t pos) {
  std::string_view previous;
  std::vector<CountView> list;
  const auto flush = [&] {
    if (!list.empty()) stats.followers.emplace(std::string(previous), ranked_copy(list));
    list.clear();
  };
  auto walked = walk_pair_records(bytes, pos, [&](const PairRecord& r) {
    if (r.first != previous) flush();
    previous = r.first;
    list.emplace_back(r.second, r.count);
  });
  flush();
  return walked;
}

// Any other order: the records go through a map first, so a repeated pair
// keeps its last count, as reading the pair count map gives.
LexiconResult<void> add_followers(NextWordStats& stats, Bytes bytes, std::size_t pos) {
  PairCountMap pairs;
  auto walked = walk_pair_records(bytes, pos, [&](const PairRecord& r) {
    pairs.insert_or_assign(StringPair(std::string(r.first), std::string(r.second)), r.count);
  });
  for (auto& [key, count] : pairs) {
    auto [it, inserted] = stats.followers.try_emplace(key.first);
    it->second.emplace_back(key.second, count);
  }
  for (auto& [previous, list] : stats.followers) sort_ranked(list);
  return walked;
}

// Every context in rank order, sorted through pointers to the map's entries
// (a small array) and copied out once.
std::vector<WordCount> ranked_contexts(const StringCountMap& contexts) {
  std::vector<const StringCountMap::value_type*> order;
  order.reserve(contexts.size());
  for (const auto& entry : contexts) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    if (a->second != b->second) return a->second > b->second;
    return a->first < b->first;
  });
  std::vector<WordCount> out;
  out.reserve(order.size());
  for (const auto* entry : order) out.emplace_back(entry->first, entry->second);
  return out;
}

}  // namespace

LexiconResult<NextWordStats> parse_compiled_next_word_stats(Bytes bytes) {
  if (bytes.size() < 4 || as_chars(bytes.first(4)) != "NWS1") return fail(kNextWordHeader);
  std::size_t pos = 4;
  auto contexts = read_string_count_map(bytes, pos);
  if (!contexts) return tl::unexpected(contexts.error());
  // Checked once through, noting the order; then read again into the lists.
  const std::size_t pairs_at = pos;
  bool ascending = true;
  std::optional<PairRecord> last;
  auto checked = walk_pair_records(bytes, pos, [&](const PairRecord& r) {
    if (last && !pair_before(*last, r)) ascending = false;
    last = r;
  });
  if (!checked) return tl::unexpected(checked.error());
  if (pos != bytes.size()) return fail(kNextWordTrailing);

  NextWordStats stats;
  auto added = ascending ? add_ascending_followers(stats, bytes, pairs_at)
                         : add_followers(stats, bytes, pairs_at);
  if (!added) return tl::unexpected(added.error());
  stats.ranked_contexts = ranked_contexts(*contexts);
  stats.context_counts = std::move(*contexts);
  return stats;
}

LexiconResult<std::vector<std::uint8_t>> write_compiled_lexicon(std::span<const Entry> entries) {
  BlobWriter w("RLX2");
  if (w.count(entries.size())) {
    for (const Entry& e : entries) {
      if (!w.str(e.roman) || !w.str(e.target)) break;
      w.u32(e.frequency);
      if (!w.str(e.frequency_lang)) break;
    }
  }
  return w.finish();
}

LexiconResult<std::vector<std::uint8_t>> write_khpos_stats(const CorpusStats& stats) {
  BlobWriter w("KPS1");
  [&] {
    if (!write_string_count_map(w, stats.word_unigrams)) return;
    if (!write_pair_count_map(w, stats.word_bigrams)) return;
    if (!write_string_count_map(w, stats.surface_unigrams)) return;
    if (!write_string_count_map(w, stats.tag_unigrams)) return;
    if (!write_pair_count_map(w, stats.tag_bigrams)) return;
    if (!w.count(stats.dominant_tags.size())) return;
    for (const auto* kv : sorted_by_key(stats.dominant_tags)) {
      if (!w.str(kv->first) || !w.str(kv->second.tag)) return;
      w.u32(kv->second.count);
    }
  }();
  return w.finish();
}

LexiconResult<std::vector<std::uint8_t>> write_next_word_stats(const StringCountMap& context_counts,
                                                               const PairCountMap& pairs) {
  BlobWriter w("NWS1");
  if (write_string_count_map(w, context_counts)) write_pair_count_map(w, pairs);
  return w.finish();
}

}  // namespace vanterol_core::roman_lookup
