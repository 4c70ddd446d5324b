/*
 * Checks a whole dictionary image, from its header down to each posting and trie edge, and returns
 * the first failure as an error. The header and section directory are read from the raw bytes;
 * once they pass, a DictionaryImageView is built over the same bytes and later checks take their
 * sections from it. Strings come next because nearly all the other tables hold string ids, and the
 * sorted tables compare the texts behind those ids. Key tables then check their posting runs, and
 * the alias records and the composer trie come last. The counts taken from the string and entry
 * sections are the limits for the ids found later.
 */
#include "vanterol/core/roman_lookup/dict/dictionary_image_verify.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vanterol_core::roman_lookup {

using vanterol_support::load_u32le;

namespace {

// Returns the error from the enclosing function, whatever value type its result has, since only
// the error is passed on. The do/while wrapper makes it a single statement, so it can stand as the
// body of an if without braces, as in entries().
#define VERIFY_TRY(expr)                                        \
  do {                                                          \
    if (auto verify_result_ = (expr); !verify_result_) {        \
      return tl::unexpected(std::move(verify_result_.error())); \
    }                                                           \
  } while (0)

std::string section_name(std::uint32_t n) {
  return "dictionary image section " + std::to_string(n);
}

// Sections are validated as whole records before any of these reads.
std::uint32_t field(ImageBytes table, std::size_t index, std::size_t record_size, std::size_t f) {
  // With 12-byte records, field 2 of record 3 is read at byte 3 * 12 + 2 * 4 = 44. There is no
  // bounds check here, so callers keep index below the record count of the table.
  return load_u32le(table.data() + index * record_size + f * 4);
}

// posting_run takes two things from this value: whether the postings are entry ids, checked
// against entry_count_, or string ids, checked against string_count_, and which comparison
// neighbouring values must satisfy.
enum class PostingOrder {
  kEntriesAscending,      // entry ids, each at most once per key
  kEntriesNondecreasing,  // entry ids, repeats kept
  kStringsByFrequency,    // target ids, section-18 frequency high first, then text
  kStringsInAnyOrder,     // string ids in record order
  kStringsByLength,       // string ids, shorter UTF-8 first, then text, each once
};

class Verifier {
 public:
  explicit Verifier(ImageBytes image) : image_(image) {}

  LexiconResult<void> run() {
    VERIFY_TRY(header());
    // The view is built only after header() passes, and the checks below read through view_, so
    // none of them can move above this point.
    auto view = DictionaryImageView::from_image(image_);
    if (!view) return tl::unexpected(std::move(view.error()));
    view_ = *view;
    // Both counts must be set before the table checks: string_id() compares with string_count_,
    // and the posting and alias checks compare with entry_count_. At their initial zero every id
    // would be out of range.
    string_count_ = view_.section(image_section::kStringRefs).size() / kStringRefSize;
    entry_count_ = view_.section(image_section::kEntries).size() / kEntrySize;

    VERIFY_TRY(strings());
    VERIFY_TRY(entries());
    // Count tables first: the legacy postings order is checked through the
    // target frequency table, which must itself be sorted to be searched.
    for (std::uint32_t n : {image_section::kLegacyTargetFrequencies, image_section::kWordUnigrams,
                            image_section::kCorpusWordUnigrams,
                            image_section::kCorpusSurfaceUnigrams, image_section::kTagUnigrams}) {
      VERIFY_TRY(unigram_table(n));
    }
    for (std::uint32_t n : {image_section::kWordBigrams, image_section::kCorpusWordBigrams,
                            image_section::kTagBigrams}) {
      VERIFY_TRY(bigram_table(n));
    }
    // Only the key section is named in these calls; key_table takes the section numbered one
    // higher as its postings.
    VERIFY_TRY(key_table(image_section::kExactKeys, PostingOrder::kEntriesAscending));
    VERIFY_TRY(key_table(image_section::kAliasKeys, PostingOrder::kEntriesAscending));
    VERIFY_TRY(key_table(image_section::kGramKeys, PostingOrder::kEntriesNondecreasing));
    VERIFY_TRY(key_table(image_section::kLegacyRomanKeys, PostingOrder::kStringsByFrequency));
    VERIFY_TRY(key_table(image_section::kLegacyNormalizedKeys, PostingOrder::kStringsByFrequency));
    VERIFY_TRY(key_table(image_section::kLegacyTargetKeys, PostingOrder::kStringsInAnyOrder));
    VERIFY_TRY(key_table(image_section::kLegacyPrefixKeys, PostingOrder::kStringsByLength));
    VERIFY_TRY(alias_refs());
    VERIFY_TRY(composer());
    return {};
  }

 private:
  LexiconResult<void> header() {
    if (image_.size() < kDictionaryHeaderSize) {
      return parse_error("dictionary image header is truncated");
    }
    if (std::memcmp(image_.data(), "KDI1", 4) != 0) {
      return parse_error("dictionary image magic is not KDI1");
    }
    if (load_u32le(image_.data() + 4) != kDictionaryImageVersion) {
      return parse_error("dictionary image version is not " +
                         std::to_string(kDictionaryImageVersion));
    }
    if (load_u32le(image_.data() + 8) != kDictionarySectionCount) {
      return parse_error("dictionary image does not have " +
                         std::to_string(kDictionarySectionCount) + " sections");
    }
    struct Placed {
      std::uint64_t offset, end;
      std::uint32_t number;
    };
    std::vector<Placed> placed;
    for (std::uint32_t n = 1; n <= kDictionarySectionCount; ++n) {
      // Directory entries are 12 bytes each and start after the 12 bytes of magic, version and
      // section count, so the entry for section 3 is at 12 + 2 * 12 = 36.
      const std::uint8_t* entry = image_.data() + 12 + (n - 1) * 12;
      const std::uint32_t id = load_u32le(entry);
      if (id != n) {
        return parse_error("dictionary image directory entry " + std::to_string(n) + " holds id " +
                           std::to_string(id));
      }
      // Held in 64 bits so the sum below cannot wrap: offset 0xFFFFFFF0 with length 0x20 gives
      // 0x100000010, where 32-bit arithmetic would give 0x10 and pass the bounds check.
      const std::uint64_t offset = load_u32le(entry + 4);
      const std::uint64_t length = load_u32le(entry + 8);
      if (offset + length > image_.size()) {
        return parse_error(section_name(n) + " is out of bounds");
      }
      // An empty section holds no bytes that could overlap anything, so its offset only has to lie
      // within the image.
      if (length == 0) continue;
      if (offset < kDictionaryHeaderSize) {
        return parse_error(section_name(n) + " overlaps the header");
      }
      placed.push_back({offset, offset + length, n});
    }
    // Outer sections before the sections they hold.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
      // At equal offsets the longer section comes first. With [100,150) ahead of [100,200), the
      // loop below would take the shorter one as outer and report an overlap, although one lies
      // within the other.
      return a.offset != b.offset ? a.offset < b.offset : a.end > b.end;
    });
    // A section may lie wholly within another (each is then checked by its
    // own rules), never partly.
    const Placed* outer = nullptr;
    for (const Placed& p : placed) {
      // With [100,200) as outer, [150,180) is nested and skipped, [150,250) is an error, and
      // [200,260) becomes the new outer because ends are exclusive. The outer pointer stays valid
      // since placed no longer changes.
      if (outer != nullptr && p.offset < outer->end) {
        if (p.end > outer->end) {
          return parse_error("dictionary image sections " + std::to_string(outer->number) +
                             " and " + std::to_string(p.number) + " overlap");
        }
        continue;
      }
      outer = &p;
    }
    // The writer ends the image with its last section, as the other blobs end
    // with their last record: bytes after it are damage or something appended.
    std::uint64_t end = kDictionaryHeaderSize;
    // The furthest end is not always that of the last section in the sorted list, which may be
    // nested in a longer one. With no non-empty sections, the image must be exactly the header.
    for (const Placed& p : placed) end = std::max(end, p.end);
    if (image_.size() > end) return parse_error("dictionary image has trailing bytes");
    return {};
  }

  LexiconResult<void> strings() {
    for (std::uint64_t id = 0; id < string_count_; ++id) {
      // Section lengths are 32-bit fields, so the id fits the narrowing cast. The id is added to
      // the error because the view's message is passed on as it stands.
      auto text = view_.string(static_cast<std::uint32_t>(id));
      if (!text) {
        return parse_error(text.error().message() + " (string " + std::to_string(id) + ")");
      }
    }
    return {};
  }

  // A required string field: in range, never the sentinel.
  LexiconResult<void> string_id(std::uint32_t id, const std::string& where) const {
    if (id == kMissingString) {
      return parse_error(where + " uses the missing-string sentinel");
    }
    if (id >= string_count_) return parse_error(where + " has string id out of range");
    return {};
  }

  LexiconResult<std::string_view> text(std::uint32_t id, const std::string& where) const {
    // The id is checked before the lookup so that the error names the table holding the bad id.
    VERIFY_TRY(string_id(id, where));
    return view_.string(id);
  }

  LexiconResult<void> entries() {
    const ImageBytes s = view_.section(image_section::kEntries);
    for (std::uint64_t i = 0; i < entry_count_; ++i) {
      const std::string where = "dictionary image entry " + std::to_string(i);
      for (std::size_t f : {entry_field::kTarget, entry_field::kCanonicalRoman,
                            entry_field::kNormalizedKey, entry_field::kFrequencyLang}) {
        VERIFY_TRY(string_id(field(s, i, kEntrySize, f), where));
      }
      // Tags are optional: the writer stores the sentinel when the target has no words or the word
      // has no dominant tag. Any other value must be a real string id.
      for (std::size_t f : {entry_field::kFirstTag, entry_field::kLastTag}) {
        const std::uint32_t id = field(s, i, kEntrySize, f);
        if (id != kMissingString) VERIFY_TRY(string_id(id, where));
      }
    }
    return {};
  }

  LexiconResult<void> unigram_table(std::uint32_t n) {
    const ImageBytes s = view_.section(n);
    const std::size_t count = s.size() / kUnigramRecordSize;
    std::string_view previous;
    for (std::size_t i = 0; i < count; ++i) {
      auto word = text(field(s, i, kUnigramRecordSize, 0), section_name(n));
      if (!word) return tl::unexpected(std::move(word.error()));
      // Equal neighbours are rejected along with descending ones, so a word has at most one count.
      if (i > 0 && compare_image_keys(previous, *word) >= 0) {
        return parse_error(section_name(n) + " is not sorted and unique");
      }
      previous = *word;
    }
    return {};
  }

  LexiconResult<void> bigram_table(std::uint32_t n) {
    const ImageBytes s = view_.section(n);
    const std::size_t count = s.size() / kBigramRecordSize;
    std::string_view previous_first, previous_second;
    for (std::size_t i = 0; i < count; ++i) {
      auto first = text(field(s, i, kBigramRecordSize, 0), section_name(n));
      if (!first) return tl::unexpected(std::move(first.error()));
      auto second = text(field(s, i, kBigramRecordSize, 1), section_name(n));
      if (!second) return tl::unexpected(std::move(second.error()));
      if (i > 0) {
        // The second word decides only when the first words tie: (a,b), (a,c), (b,a) passes, while
        // (a,c), (a,b) fails.
        int c = compare_image_keys(previous_first, *first);
        if (c == 0) c = compare_image_keys(previous_second, *second);
        if (c >= 0) return parse_error(section_name(n) + " is not sorted and unique");
      }
      previous_first = *first;
      previous_second = *second;
    }
    return {};
  }

  // Runs are checked key by key and need not be contiguous or separate: the writer lets a roman
  // key name the run of its normalised key, so two keys may share postings.
  LexiconResult<void> key_table(std::uint32_t n, PostingOrder order) {
    const ImageBytes keys = view_.section(n);
    const ImageBytes postings = view_.section(n + 1);
    const std::size_t count = keys.size() / kKeyRecordSize;
    std::string_view previous;
    for (std::size_t i = 0; i < count; ++i) {
      auto key = text(field(keys, i, kKeyRecordSize, 0), section_name(n));
      if (!key) return tl::unexpected(std::move(key.error()));
      // The first key is not compared, because previous is still empty then and a legitimate empty
      // key, which the legacy normalised table can hold, would look like a duplicate.
      if (i > 0 && compare_image_keys(previous, *key) >= 0) {
        return parse_error(section_name(n) + " keys are not sorted and unique");
      }
      previous = *key;
      const std::uint64_t start = field(keys, i, kKeyRecordSize, 1);
      const std::uint64_t run = field(keys, i, kKeyRecordSize, 2);
      // Start and run count 4-byte values, not bytes: start 6 with run 3 needs 36 bytes of
      // postings. This must pass before posting_run, which reads without a check of its own.
      if ((start + run) * kPostingSize > postings.size()) {
        return parse_error(section_name(n) + " postings run is out of bounds");
      }
      VERIFY_TRY(posting_run(n + 1, postings, start, run, order));
    }
    return {};
  }

  LexiconResult<void> posting_run(std::uint32_t n, ImageBytes postings, std::uint64_t start,
                                  std::uint64_t run, PostingOrder order) {
    const std::string where = section_name(n);
    const std::string unordered = where + " postings are out of order";
    std::uint32_t previous = 0;
    std::string_view previous_text;
    std::uint32_t previous_frequency = 0;
    for (std::uint64_t k = 0; k < run; ++k) {
      const std::uint32_t value = load_u32le(postings.data() + (start + k) * kPostingSize);
      if (order == PostingOrder::kEntriesAscending ||
          order == PostingOrder::kEntriesNondecreasing) {
        if (value >= entry_count_) return parse_error(where + " has entry id out of range");
        // The run 3, 3 fails for exact and alias keys but passes for grams, where a key such as
        // "anan" lists its entry twice under "an". The run 3, 2 fails for both.
        if (k > 0 &&
            (value < previous || (value == previous && order == PostingOrder::kEntriesAscending))) {
          return parse_error(unordered);
        }
        previous = value;
        continue;
      }
      auto value_text = text(value, where);
      if (!value_text) return tl::unexpected(std::move(value_text.error()));
      if (order == PostingOrder::kStringsByFrequency) {
        auto frequency = view_.unigram_count(view_.section(image_section::kLegacyTargetFrequencies),
                                             *value_text);
        if (!frequency) return tl::unexpected(std::move(frequency.error()));
        // This asks whether the current target belongs before the previous one, so equal
        // neighbours pass. They occur when several records give the same key and target. Frequency
        // 50 followed by 80 is an error.
        if (k > 0 && legacy_target_before(*frequency, *value_text, previous_frequency,
                                          previous_text)) {
          return parse_error(unordered);
        }
        previous_frequency = *frequency;
      } else if (order == PostingOrder::kStringsByLength && k > 0) {
        // The test runs the other way round from the frequency case: the previous spelling must
        // come strictly before this one, so a repeated spelling fails.
        if (!shorter_spelling_before(previous_text, *value_text)) return parse_error(unordered);
      }
      previous_text = *value_text;
    }
    return {};
  }

  LexiconResult<void> alias_refs() {
    const ImageBytes refs = view_.section(image_section::kEntryAliasRefs);
    const ImageBytes postings = view_.section(image_section::kEntryAliasPostings);
    const std::string where = section_name(image_section::kEntryAliasRefs);
    // Records are matched to entries by position, with no entry id stored, so the counts must
    // agree exactly.
    if (refs.size() / kAliasRefSize != entry_count_) {
      return parse_error(where + " does not hold one record per entry");
    }
    for (std::uint64_t i = 0; i < entry_count_; ++i) {
      const std::uint64_t start = field(refs, i, kAliasRefSize, 0);
      const std::uint64_t run = field(refs, i, kAliasRefSize, 1);
      if ((start + run) * kPostingSize > postings.size()) {
        return parse_error(where + " run is out of bounds");
      }
    }
    const std::string posting_where = section_name(image_section::kEntryAliasPostings);
    // The postings are walked once as a whole instead of run by run, which also covers values that
    // no run names.
    for (std::size_t k = 0; k < postings.size() / kPostingSize; ++k) {
      VERIFY_TRY(string_id(load_u32le(postings.data() + k * kPostingSize), posting_where));
    }
    return {};
  }

  // Proves that the nodes form a single tree rooted at node 0, with each edge belonging to exactly
  // one node. An image with no nodes passes only if it has no edges either.
  LexiconResult<void> composer() {
    const ImageBytes nodes = view_.section(image_section::kComposerNodes);
    const ImageBytes edges = view_.section(image_section::kComposerEdges);
    const std::size_t node_count = nodes.size() / kComposerNodeSize;
    const std::size_t edge_count = edges.size() / kComposerEdgeSize;
    const std::string where = "dictionary image composer";
    std::vector<bool> has_parent(node_count, false);
    std::uint64_t next_edge = 0;
    for (std::size_t i = 0; i < node_count; ++i) {
      const std::uint64_t first = field(nodes, i, kComposerNodeSize, node_field::kFirstEdge);
      const std::uint64_t run = field(nodes, i, kComposerNodeSize, node_field::kEdgeCount);
      const std::uint32_t terminal = field(nodes, i, kComposerNodeSize, node_field::kTerminal);
      const std::string node = where + " node " + std::to_string(i);
      if (terminal > 1) return parse_error(node + " has terminal flag other than 0 or 1");
      // A node without edges may hold any first-edge value, but its terminal flag has been checked
      // by now.
      if (run == 0) continue;
      // Edge runs follow each other in node order.
      if (first != next_edge) return parse_error(node + " edge run is not contiguous");
      if (first + run > edge_count) return parse_error(node + " edge run is out of bounds");
      next_edge = first + run;
      std::uint32_t previous_char = 0;
      for (std::uint64_t e = first; e < first + run; ++e) {
        const std::uint32_t c = field(edges, e, kComposerEdgeSize, 0);
        const std::uint32_t child = field(edges, e, kComposerEdgeSize, 1);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
          return parse_error(node + " has an edge that is not a Unicode scalar");
        }
        // The first edge is exempt because previous_char starts at 0, which is itself a valid code
        // point. Equal code points fail, so a character leads to at most one child.
        if (e > first && c <= previous_char) {
          return parse_error(node + " edges are not sorted by code point");
        }
        previous_char = c;
        // Nodes are numbered as they are created, so a child follows its parent.
        if (child <= i || child >= node_count) {
          return parse_error(node + " has child node id out of range");
        }
        if (has_parent[child]) return parse_error(node + " shares a child with another node");
        has_parent[child] = true;
      }
    }
    if (next_edge != edge_count) return parse_error(where + " edges belong to no node");
    // The root has no parent, so the loop starts at 1. Having a parent is enough to be reachable:
    // parents have lower numbers, so following them from any node ends at node 0.
    for (std::size_t i = 1; i < node_count; ++i) {
      if (!has_parent[i])
        return parse_error(where + " node " + std::to_string(i) + " is unreachable");
    }
    return {};
  }

  ImageBytes image_;
  DictionaryImageView view_;
  std::uint64_t string_count_ = 0;
  std::uint64_t entry_count_ = 0;
};

#undef VERIFY_TRY

}  // namespace

// write_dictionary_image runs this on its own output before returning it, so a change to a rule
// here must be matched in the writer, or writing will fail.
LexiconResult<void> verify_dictionary_image(ImageBytes image) { return Verifier(image).run(); }

}  // namespace vanterol_core::roman_lookup
