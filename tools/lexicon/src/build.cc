/*
 * Turns the lexicon's sources into five binary blobs in memory and, in a separate call, writes
 * them to a directory. build_blobs cleans the sources and settles words and counts, then gathers
 * the rows: words first, chat pairs next, place spellings last. One segmenter serves both the
 * compound splitting for the rows and the cutting of corpus lines for the two sets of statistics.
 * The serialised lexicon and corpus statistics are parsed again to make the image, and the side
 * index is made from that image. An error return carries only a message, so no partly filled Blobs
 * reaches the caller.
 */
#include "vanterol/lexicon/build.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"
#include "vanterol/core/roman_lookup/dict/side_index.h"
#include "vanterol/lexicon/chat_phrases.h"
#include "vanterol/lexicon/chat_words.h"
#include "vanterol/lexicon/corpus_counts.h"
#include "vanterol/lexicon/obsolete_letters.h"
#include "vanterol/lexicon/places.h"
#include "vanterol/lexicon/rows.h"
#include "vanterol/lexicon/segmenter.h"

namespace vanterol_lexicon {
namespace {

namespace rl = vanterol_core::roman_lookup;

tl::expected<void, std::string> write_file(const std::filesystem::path& path,
                                           const std::vector<std::uint8_t>& bytes) {
  // Write beside the target and rename, so a failed build never leaves a
  // half-written blob that looks current.
  std::filesystem::path tmp = path;
  // Appends to the file name without a separator ("lexicon.rlx2.tmp"), so the temporary file is in
  // the target's own directory.
  tmp += ".tmp";
  {
    // The inner block closes the stream before the rename, since some platforms refuse to rename
    // an open file.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return tl::unexpected("cannot create " + tmp.string());
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) return tl::unexpected("cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return tl::unexpected("cannot rename " + tmp.string() + ": " + ec.message());
  return {};
}

// Province, district and commune names the list lacks become words, after
// the listed ones.
void add_place_words(Sources& sources) {
  std::unordered_set<std::string> listed(sources.words.begin(), sources.words.end());
  for (const Place& place : sources.places) {
    // The level is tested first, so a village name is never entered in the set and cannot keep out
    // a commune of the same name listed later. The insert both tests and records, so a name shared
    // by two places is added once.
    if (place_becomes_word(place.level) && listed.insert(place.khmer).second) {
      sources.words.push_back(place.khmer);
    }
  }
}

}  // namespace

tl::expected<Blobs, std::string> build_blobs(const Sources& raw_sources,
                                             const BuildOptions& options) {
  Blobs blobs;
  Sources sources = raw_sources;
  // Cleaning comes first because the chat word lists and rules are in the normaliser's spelling
  // and have to match the words and counts.
  blobs.cleaning = clean_sources(sources);
  // Raising reads counts by rank, so it runs while the obsolete words still hold their places in
  // that ranking.
  raise_chat_word_counts(sources.counts);
  forget_obsolete_word_counts(sources.counts);
  // Must precede the segmenter and select_rows, which both take the word list; add_place_rows
  // later spells only names that already have a row.
  add_place_words(sources);
  Segmenter segmenter(sources.words, sources.counts);
  std::vector<rl::Entry> rows =
      select_rows(sources.words, sources.counts, &segmenter, &sources.pronunciations);
  const std::size_t words_end = rows.size();
  std::vector<rl::Entry> phrases = chat_phrase_rows(rows, chat_phrase_rules(), &blobs.phrases);
  rows.insert(rows.end(), std::make_move_iterator(phrases.begin()),
              std::make_move_iterator(phrases.end()));
  // Needs the rows before words_end still in order. It runs before add_place_rows so that the
  // place rows join an ordered list.
  merge_new_rows(rows, words_end);
  add_place_rows(rows, sources.places, sources.counts);

  std::vector<std::vector<Token>> lines;
  lines.reserve(sources.corpus_lines.size());
  for (const std::string& line : sources.corpus_lines) lines.push_back(segmenter.segment(line));

  rl::CorpusStats stats = build_corpus_stats(sources.counts, lines, options.min_bigram_count);
  NextWordCounts next = build_next_word_counts(lines, options.min_pair_count);

  auto lexicon = rl::write_compiled_lexicon(rows);
  if (!lexicon) return tl::unexpected("compiled lexicon: " + lexicon.error().display());
  auto khpos = rl::write_khpos_stats(stats);
  if (!khpos) return tl::unexpected("corpus statistics: " + khpos.error().display());
  auto next_word = rl::write_next_word_stats(next.contexts, next.pairs);
  if (!next_word) return tl::unexpected("next-word statistics: " + next_word.error().display());

  // The image is made from the blobs as they ship, read back, so that it can
  // never disagree with them.
  auto shipped_rows = rl::parse_compiled_lexicon(*lexicon);
  if (!shipped_rows) return tl::unexpected("compiled lexicon: " + shipped_rows.error().display());
  auto shipped_stats = rl::parse_compiled_khpos_stats(*khpos);
  if (!shipped_stats) return tl::unexpected("corpus statistics: " + shipped_stats.error().display());
  // The gram postings ship only in the side index, ranked; an engine that
  // cannot open it derives them from the image's entries.
  auto image =
      rl::write_dictionary_image(*shipped_rows, *shipped_stats, rl::ImageGrams::kLeftOut);
  if (!image) return tl::unexpected("dictionary image: " + image.error().display());
  // Retrieval tables made once here rather than in every engine.
  auto view = rl::DictionaryImageView::from_image(*image);
  if (!view) return tl::unexpected("dictionary image: " + view.error().display());
  // The fuzzy search's index over the rows' roman keys, as engines build it.
  std::vector<std::string_view> romans;
  romans.reserve(shipped_rows->size());
  // These views own no text, so shipped_rows must stay unchanged until the index and digest are
  // made. Position i here is row i.
  for (const rl::Entry& row : *shipped_rows) romans.push_back(row.roman);
  const std::vector<std::uint8_t> fuzzy = rl::search_index::write_ngram_view(
      rl::search_index::NgramSearchIndex::build(romans, true, 2, 3),
      rl::search_index::keys_digest(romans));
  auto side = rl::write_side_index(*image, *view, fuzzy);
  if (!side) return tl::unexpected("side index: " + side.error().display());

  // The moves wait until here because the parsing, image and side index steps above still read
  // these buffers.
  blobs.lexicon = std::move(*lexicon);
  blobs.corpus_stats = std::move(*khpos);
  blobs.next_word = std::move(*next_word);
  blobs.image = std::move(*image);
  blobs.side_index = std::move(*side);
  return blobs;
}

tl::expected<void, std::string> write_blobs(const Blobs& blobs, const std::filesystem::path& dir) {
  std::error_code ec;
  // An existing directory sets no error, so the code tests ec and not the returned bool.
  std::filesystem::create_directories(dir, ec);
  if (ec) return tl::unexpected("cannot create " + dir.string() + ": " + ec.message());
  // The pairs hold pointers, so the list copies no blob.
  for (auto [name, bytes] : {std::pair{kLexiconFile, &blobs.lexicon},
                             std::pair{kCorpusStatsFile, &blobs.corpus_stats},
                             std::pair{kNextWordFile, &blobs.next_word},
                             std::pair{kImageFile, &blobs.image},
                             std::pair{kSideIndexFile, &blobs.side_index}}) {
    if (auto ok = write_file(dir / name, *bytes); !ok) return ok;
  }
  return {};
}

}  // namespace vanterol_lexicon
