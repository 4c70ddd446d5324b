// vanterol-lexicon: builds, checks and describes the built-in lexicon blobs.
//
//   vanterol-lexicon build --sources DIR [--places FILE] [--pronunciations FILE]
//                          --out DIR
//   vanterol-lexicon verify IMAGE [SIDE_INDEX]
//   vanterol-lexicon stats DIR
// (see kUsage for what each takes).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vanterol/command_line/command_line.h"
#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_verify.h"
#include "vanterol/core/roman_lookup/dict/side_index.h"
#include "vanterol/lexicon/build.h"
#include "vanterol/lexicon/chat_phrases.h"
#include "vanterol/lexicon/clean_words.h"
#include "vanterol/lexicon/sources.h"
#include "vanterol/support/files.h"
#include "vanterol/support/text_file.h"

namespace {

namespace fs = std::filesystem;
namespace rl = vanterol_core::roman_lookup;
namespace lx = vanterol_lexicon;

// Printed whole for help and after every usage error, so it ends with its own newline. Nothing
// ties it to the commands and options that `run` defines: a change there needs a change here.
constexpr const char* kUsage =
    "usage: vanterol-lexicon -h|--help|--version\n"
    "       vanterol-lexicon build --sources DIR [--places FILE] [--pronunciations FILE]\n"
    "                              --out DIR\n"
    "       vanterol-lexicon verify IMAGE [SIDE_INDEX]\n"
    "       vanterol-lexicon stats DIR\n"
    "\n"
    "build   reads words.txt, word_frequencies.json and corpus_sample.txt from the\n"
    "        --sources folder, the place names (khmer, latin, level per line) and the\n"
    "        pronunciations (word, phones per line) from their files, and writes the\n"
    "        four blobs and the side index to the --out folder.\n"
    "verify  checks a dictionary image, the dictionary.kdi1 that build writes, and\n"
    "        with SIDE_INDEX the side_index.ksi1 built for it, with every check an\n"
    "        engine makes of a side index from outside (not the other blobs).\n"
    "stats   prints the counts and sizes of the blobs in a folder build wrote.\n"
    "A FILE or IMAGE of - is read from standard input.\n";

// No digest is given, so `--version` says that the program holds no built-in data.
const vanterol_command_line::Tool kTool{"vanterol-lexicon", kUsage};

// The largest blob read; the image's budget is 64 MB.
constexpr std::uint64_t kMaxBlobBytes = 256 << 20;

// Status 1 is for work that failed, as against 2 for a wrong command line. It returns the status
// so that a caller can print and leave in one statement, `return fail(...)`.
int fail(const std::string& message) {
  std::cerr << "vanterol-lexicon: " << message << "\n";
  return 1;
}

// A usage error: the message and the usage on standard error, status 2.
int usage_error(const std::string& message) {
  return vanterol_command_line::usage_error(kTool, message, std::cerr);
}

// A blob, or standard input for "-": a regular file within the bound, so a
// FIFO, a device or a file far too large is refused before it is read.
bool read_bytes(const fs::path& path, std::vector<std::uint8_t>& out, std::string& error) {
  // The bound of 256 << 20, or 268435456 bytes, applies to standard input as it does to a file.
  if (path == vanterol_support::kStandardInputPath) {
    auto bytes = vanterol_support::read_standard_input(kMaxBlobBytes);
    if (!bytes) {
      error = "cannot read standard input: " + vanterol_support::plain_reason(bytes.error());
      return false;
    }
    // `assign` replaces whatever `out` held, so a caller may pass the same buffer again, as
    // `run_stats` does.
    out.assign(bytes->begin(), bytes->end());
    return true;
  }
  auto bytes = vanterol_support::read_regular_file(path, kMaxBlobBytes,
                                                   vanterol_support::FileLinks::Follow);
  // On failure `out` keeps its old content and only `error` is set, so callers must test the
  // result before they use the bytes.
  if (!bytes) {
    error = "cannot read " + path.string() + ": " + vanterol_support::plain_reason(bytes.error());
    return false;
  }
  out = std::move(*bytes);
  return true;
}

// The options that `run` adds hold references to these fields, so the object must stay in place
// until the parse is over. An empty field means that its option was not given.
struct BuildArgs {
  std::optional<std::string> sources, places, pronunciations, out;
};

int run_build(const BuildArgs& args) {
  // CLI11 is not told that these two are required, so their absence is found here, after the
  // parse, and still ends as a usage error with status 2.
  if (!args.sources || !args.out) return usage_error("build needs --sources and --out");
  const fs::path sources_dir = *args.sources, out_dir = *args.out;
  // A steady clock is not moved by changes of the system time. The time printed at the end covers
  // loading, building and writing.
  const auto started = std::chrono::steady_clock::now();
  auto sources = lx::load_sources(sources_dir);
  if (!sources) return fail(sources.error());
  // The file's places replace what `load_sources` put in this field and are not added to it. The
  // pronunciations below work the same way.
  if (args.places) {
    auto places = lx::load_places(*args.places);
    if (!places) return fail(places.error());
    sources->places = std::move(*places);
  }
  if (args.pronunciations) {
    auto heard = lx::load_pronunciations(*args.pronunciations);
    if (!heard) return fail(heard.error());
    sources->pronunciations = std::move(*heard);
  }
  // `write_blobs` is reached only when every source has loaded and the whole build has succeeded,
  // so an error up to here is reported before any blob is written.
  auto blobs = lx::build_blobs(*sources, lx::BuildOptions{});
  if (!blobs) return fail(blobs.error());
  if (auto ok = lx::write_blobs(*blobs, out_dir); !ok) return fail(ok.error());
  std::cout << "vanterol-lexicon: " << lx::describe(blobs->cleaning) << "\n";
  std::cout << "vanterol-lexicon: chat phrases:";
  const auto rules = lx::chat_phrase_rules();
  // Names and counts are matched by position alone, so `phrases.rules` must be in the order of
  // `chat_phrase_rules()`. The loop stops at the end of the shorter list, so neither is read past
  // its end.
  for (std::size_t i = 0; i < rules.size() && i < blobs->phrases.rules.size(); ++i) {
    const auto& made = blobs->phrases.rules[i];
    // The first item is preceded by a space and later ones by a comma. Two rules with 4 pairs in 6
    // rows and 2 pairs in 3 rows print as " 4 NAME (6 rows), 2 NAME (3 rows)".
    std::cout << (i ? ", " : " ") << made.pairs << " " << rules[i].name << " (" << made.rows
              << " rows)";
  }
  std::cout << "; " << blobs->phrases.rows << " rows\n";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  std::cout << "vanterol-lexicon: built " << out_dir.string() << " in " << ms << " ms\n";
  return 0;
}

int run_verify(const std::vector<std::string>& args) {
  // The parser accepts any number of operands for this command, so their count is checked here;
  // `args[0]` below relies on it.
  if (args.empty() || args.size() > 2) {
    return usage_error("verify needs one image file and at most one side index");
  }
  std::vector<std::uint8_t> image;
  std::string error;
  if (!read_bytes(fs::path(args[0]), image, error)) return fail(error);
  // The order matters: the bytes are verified first, then opened as a view, and
  // `check_image_targets` works on that view. `image` must not change from here on, as the view
  // and the side index check are both based on it.
  if (auto ok = rl::verify_dictionary_image(image); !ok) {
    return fail(std::string(args[0]) + ": " + ok.error().display());
  }
  auto view = rl::DictionaryImageView::from_image(image);
  if (!view) return fail(std::string(args[0]) + ": " + view.error().display());
  if (auto ok = lx::check_image_targets(*view); !ok) {
    return fail(std::string(args[0]) + ": " + ok.error());
  }
  // Printed before the side index is read, so when that one fails, this line is already on
  // standard output although the status is 1.
  std::cout << "vanterol-lexicon: " << args[0] << " verified (" << image.size() << " bytes)\n";
  if (args.size() == 1) return 0;
  // The embedded copy is opened trusting what this proves.
  std::vector<std::uint8_t> side;
  if (!read_bytes(fs::path(args[1]), side, error)) return fail(error);
  // The image has to be opened before this, as the number of entries comes from its entries
  // section: a section of 3 * kEntrySize bytes holds 3. The side index is then checked against
  // that number and the image's own bytes.
  const std::size_t entries = view->section(rl::image_section::kEntries).size() / rl::kEntrySize;
  if (auto opened = rl::SideIndexView::open(side, image, entries); !opened) {
    return fail(std::string(args[1]) + ": " + opened.error().display());
  }
  std::cout << "vanterol-lexicon: " << args[1] << " verified (" << side.size() << " bytes)\n";
  return 0;
}

// `followers` has one element for each previous word, so its size is their number, however many
// words follow each.
std::size_t distinct_previous(const rl::NextWordStats& s) { return s.followers.size(); }

// Reads the four blobs one after the other into the same buffer and gathers the report in `out`.
// It is printed only after the last blob has been read, so a failure at the third gives one error
// line and not half a report.
int run_stats(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("stats needs the data directory");
  const fs::path dir(args[0]);
  std::vector<std::uint8_t> bytes;
  std::string error;
  std::ostringstream out;

  if (!read_bytes(dir / lx::kLexiconFile, bytes, error)) return fail(error);
  auto rows = rl::parse_compiled_lexicon(bytes);
  if (!rows) return fail(std::string(lx::kLexiconFile) + ": " + rows.error().display());
  {
    // `lo` starts at the largest value so that the first row lowers it: frequencies 7, 3 and 9
    // give 3 to 9. With no rows it starts at 0, and the range reads 0 to 0.
    std::uint32_t lo = rows->empty() ? 0 : UINT32_MAX, hi = 0;
    // The sets hold views, not copies, so the text behind them must stay in place while they are
    // used. They end with this block, before `bytes` is filled again.
    std::unordered_set<std::string_view> romans, targets;
    for (const rl::Entry& e : *rows) {
      lo = std::min(lo, e.frequency);
      hi = std::max(hi, e.frequency);
      romans.insert(e.roman);
      targets.insert(e.target);
    }
    out << lx::kLexiconFile << ": " << bytes.size() << " bytes, " << rows->size() << " rows, "
        << romans.size() << " spellings, " << targets.size() << " words, frequency " << lo
        << " to " << hi << "\n";
  }

  // This overwrites the lexicon's bytes; the figures taken from them are already in `out`.
  if (!read_bytes(dir / lx::kCorpusStatsFile, bytes, error)) return fail(error);
  auto stats = rl::parse_compiled_khpos_stats(bytes);
  if (!stats) return fail(std::string(lx::kCorpusStatsFile) + ": " + stats.error().display());
  out << lx::kCorpusStatsFile << ": " << bytes.size() << " bytes, " << stats->word_unigrams.size()
      << " word unigrams, " << stats->word_bigrams.size() << " word bigrams, "
      << stats->surface_unigrams.size() << " surface unigrams, " << stats->tag_unigrams.size()
      << " tag unigrams, " << stats->tag_bigrams.size() << " tag bigrams, "
      << stats->dominant_tags.size() << " dominant tags\n";

  if (!read_bytes(dir / lx::kNextWordFile, bytes, error)) return fail(error);
  auto next = rl::parse_compiled_next_word_stats(bytes);
  if (!next) return fail(std::string(lx::kNextWordFile) + ": " + next.error().display());
  {
    std::size_t pairs = 0;
    // Adds up the followers of each previous word: two previous words with 3 and 5 followers make
    // 8 pairs.
    for (const auto& [prev, list] : next->followers) pairs += list.size();
    out << lx::kNextWordFile << ": " << bytes.size() << " bytes, " << next->context_counts.size()
        << " contexts, " << pairs << " pairs, " << distinct_previous(*next)
        << " previous words\n";
  }

  if (!read_bytes(dir / lx::kImageFile, bytes, error)) return fail(error);
  // Only the sizes of the sections are read below, so the image is opened but not put through the
  // other checks that `run_verify` makes.
  auto view = rl::DictionaryImageView::from_image(bytes);
  if (!view) return fail(std::string(lx::kImageFile) + ": " + view.error().display());
  {
    namespace s = rl::image_section;
    // Turns a section's size in bytes into a number of records. `size` must be the record size of
    // that very section, since nothing here checks the pair; a wrong one would give a wrong count
    // without an error.
    auto records = [&](std::uint32_t n, std::size_t size) { return view->section(n).size() / size; };
    out << lx::kImageFile << ": " << bytes.size() << " bytes, "
        << records(s::kStringRefs, rl::kStringRefSize) << " strings ("
        << view->section(s::kStringBytes).size() << " bytes), "
        << records(s::kEntries, rl::kEntrySize) << " entries, "
        << records(s::kExactKeys, rl::kKeyRecordSize) << " exact keys, "
        << records(s::kAliasKeys, rl::kKeyRecordSize) << " alias keys, "
        << records(s::kAliasPostings, rl::kPostingSize) << " alias postings, "
        << records(s::kGramKeys, rl::kKeyRecordSize) << " gram keys, "
        << records(s::kGramPostings, rl::kPostingSize) << " gram postings, "
        << records(s::kComposerNodes, rl::kComposerNodeSize) << " composer nodes\n";
  }
  std::cout << out.str();
  return 0;
}

int run(int argc, char** argv) {
  const auto app = vanterol_command_line::make_app();
  // This and the two vectors below are filled through references during the parse, so they are
  // declared here, where they outlive it.
  BuildArgs build;
  CLI::App* build_command = vanterol_command_line::add_command(*app, "build");
  vanterol_command_line::add_value(*build_command, "--sources", build.sources, "a directory");
  vanterol_command_line::add_value(*build_command, "--places", build.places, "a file");
  vanterol_command_line::add_value(*build_command, "--pronunciations", build.pronunciations,
                                   "a file");
  vanterol_command_line::add_value(*build_command, "--out", build.out, "a directory");
  std::vector<std::string> verify_args, stats_args;
  CLI::App* verify_command = vanterol_command_line::add_command(*app, "verify");
  // A name without dashes makes this a positional, and a vector lets it take several operands.
  // None or too many therefore get past the parser and are answered by `run_verify`.
  verify_command->add_option("image", verify_args);
  CLI::App* stats_command = vanterol_command_line::add_command(*app, "stats");
  stats_command->add_option("dir", stats_args);
  // A value here, 0 included, means that everything has been printed and the program ends with it.
  if (const auto done = vanterol_command_line::parse(*app, kTool, argc, argv, std::cout, std::cerr)) {
    return *done;
  }
  // `parse` has already refused a command line that names no command, so when neither `build` nor
  // `verify` was parsed, it was `stats`.
  if (build_command->parsed()) return run_build(build);
  if (verify_command->parsed()) return run_verify(verify_args);
  return run_stats(stats_args);
}

}  // namespace

int main(int argc, char** argv) {
  // The commands report the failures they expect as returned values; what is caught here was
  // thrown, such as std::bad_alloc when memory runs out.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    // A failure no check foresaw still ends with one line, never an abort.
    return fail(e.what());
  }
}
