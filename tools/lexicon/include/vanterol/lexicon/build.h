// Sources -> the built-in blobs: the four data blobs and the side index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "vanterol/lexicon/chat_phrases.h"
#include "vanterol/lexicon/clean_words.h"
#include "vanterol/lexicon/sources.h"

namespace vanterol_lexicon {

// File names of the blobs in a data directory.
inline constexpr const char* kLexiconFile = "lexicon.rlx2";
inline constexpr const char* kCorpusStatsFile = "corpus_stats.kps1";
inline constexpr const char* kNextWordFile = "next_word_stats.nws1";
inline constexpr const char* kImageFile = "dictionary.kdi1";
inline constexpr const char* kSideIndexFile = "side_index.ksi1";

struct BuildOptions {
  std::uint32_t min_bigram_count = 1;  // the sample is small: every corpus word pair counts
  std::uint32_t min_pair_count = 2;    // next-word pairs seen once are noise
};

struct Blobs {
  std::vector<std::uint8_t> lexicon;      // RLX2
  std::vector<std::uint8_t> corpus_stats; // KPS1
  std::vector<std::uint8_t> next_word;    // NWS1
  std::vector<std::uint8_t> image;        // KDI1, made from exactly the two above
  std::vector<std::uint8_t> side_index;   // KSI1, retrieval tables of the image
  CleanReport cleaning;                   // what cleaning the sources' Khmer did
  ChatPhraseReport phrases;               // the chat pairs added as words
};

// Builds all the blobs from the sources' cleaned Khmer (clean_words.h); the
// same sources always give the same bytes.
tl::expected<Blobs, std::string> build_blobs(const Sources& sources, const BuildOptions& options);

// Writes the blobs into `dir` (created if missing) under the names above.
tl::expected<void, std::string> write_blobs(const Blobs& blobs, const std::filesystem::path& dir);

}  // namespace vanterol_lexicon
