// vanterol-lexicon: builds, checks and describes the built-in lexicon blobs.
//
//   vanterol-lexicon build --sources DIR [--places FILE] [--pronunciations FILE]
//                          --out DIR
//   vanterol-lexicon verify IMAGE
//   vanterol-lexicon stats DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_verify.h"
#include "vanterol/lexicon/build.h"
#include "vanterol/lexicon/chat_phrases.h"
#include "vanterol/lexicon/clean_words.h"
#include "vanterol/lexicon/sources.h"

namespace {

namespace fs = std::filesystem;
namespace rl = vanterol_core::roman_lookup;
namespace lx = vanterol_lexicon;

constexpr const char* kUsage =
    "usage: vanterol-lexicon -h|--help\n"
    "       vanterol-lexicon build --sources DIR [--places FILE] [--pronunciations FILE]\n"
    "                              --out DIR\n"
    "       vanterol-lexicon verify IMAGE\n"
    "       vanterol-lexicon stats DIR\n";

int fail(const std::string& message) {
  std::cerr << "vanterol-lexicon: " << message << "\n";
  return 1;
}

// A usage error: the message and the usage on standard error, status 2.
int usage_error(const std::string& message) {
  std::cerr << "vanterol-lexicon: " << message << "\n" << kUsage;
  return 2;
}

bool read_bytes(const fs::path& path, std::vector<std::uint8_t>& out, std::string& error) {
  // A directory opens like a file and then fails inside the read.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    error = "cannot read " + path.string() +
            (fs::is_directory(path, ec) ? ": a directory"
                                        : fs::exists(path, ec) ? ": not a regular file" : ": no such file");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path.string();
    return false;
  }
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path.string();
    return false;
  }
  return true;
}

int run_build(const std::vector<std::string_view>& args) {
  fs::path sources_dir, places_file, out_dir, pronunciations;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--sources") {
      sources_dir = args[i + 1];
    } else if (args[i] == "--places") {
      places_file = args[i + 1];
    } else if (args[i] == "--pronunciations") {
      pronunciations = args[i + 1];
    } else if (args[i] == "--out") {
      out_dir = args[i + 1];
    } else {
      return usage_error("unknown option " + std::string(args[i]));
    }
  }
  if (sources_dir.empty() || out_dir.empty() || args.size() % 2 != 0) {
    return usage_error("build needs --sources and --out");
  }
  const auto started = std::chrono::steady_clock::now();
  auto sources = lx::load_sources(sources_dir);
  if (!sources) return fail(sources.error());
  if (!places_file.empty()) {
    auto places = lx::load_places(places_file);
    if (!places) return fail(places.error());
    sources->places = std::move(*places);
  }
  if (!pronunciations.empty()) {
    auto heard = lx::load_pronunciations(pronunciations);
    if (!heard) return fail(heard.error());
    sources->pronunciations = std::move(*heard);
  }
  auto blobs = lx::build_blobs(*sources, lx::BuildOptions{});
  if (!blobs) return fail(blobs.error());
  if (auto ok = lx::write_blobs(*blobs, out_dir); !ok) return fail(ok.error());
  std::cout << "vanterol-lexicon: " << lx::describe(blobs->cleaning) << "\n";
  std::cout << "vanterol-lexicon: chat phrases:";
  const auto rules = lx::chat_phrase_rules();
  for (std::size_t i = 0; i < rules.size() && i < blobs->phrases.rules.size(); ++i) {
    const auto& made = blobs->phrases.rules[i];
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

int run_verify(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage_error("verify needs one image file");
  std::vector<std::uint8_t> image;
  std::string error;
  if (!read_bytes(fs::path(args[0]), image, error)) return fail(error);
  if (auto ok = rl::verify_dictionary_image(image); !ok) {
    return fail(std::string(args[0]) + ": " + ok.error().display());
  }
  auto view = rl::DictionaryImageView::from_image(image);
  if (!view) return fail(std::string(args[0]) + ": " + view.error().display());
  if (auto ok = lx::check_image_targets(*view); !ok) {
    return fail(std::string(args[0]) + ": " + ok.error());
  }
  std::cout << "vanterol-lexicon: " << args[0] << " verified (" << image.size() << " bytes)\n";
  return 0;
}

std::size_t distinct_previous(const rl::NextWordStats& s) { return s.followers.size(); }

int run_stats(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage_error("stats needs the data directory");
  const fs::path dir(args[0]);
  std::vector<std::uint8_t> bytes;
  std::string error;
  std::ostringstream out;

  if (!read_bytes(dir / lx::kLexiconFile, bytes, error)) return fail(error);
  auto rows = rl::parse_compiled_lexicon(bytes);
  if (!rows) return fail(std::string(lx::kLexiconFile) + ": " + rows.error().display());
  {
    std::uint32_t lo = rows->empty() ? 0 : UINT32_MAX, hi = 0;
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
    for (const auto& [prev, list] : next->followers) pairs += list.size();
    out << lx::kNextWordFile << ": " << bytes.size() << " bytes, " << next->context_counts.size()
        << " contexts, " << pairs << " pairs, " << distinct_previous(*next)
        << " previous words\n";
  }

  if (!read_bytes(dir / lx::kImageFile, bytes, error)) return fail(error);
  auto view = rl::DictionaryImageView::from_image(bytes);
  if (!view) return fail(std::string(lx::kImageFile) + ": " + view.error().display());
  {
    namespace s = rl::image_section;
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

int run(std::vector<std::string_view> args) {
  // -h or --help anywhere, after a command too, asks for the usage.
  if (std::ranges::any_of(args, [](std::string_view a) { return a == "-h" || a == "--help"; })) {
    std::cout << kUsage;
    return 0;
  }
  if (args.empty()) return usage_error("no command given");
  const std::string_view command = args.front();
  args.erase(args.begin());
  if (command == "build") return run_build(args);
  if (command == "verify") return run_verify(args);
  if (command == "stats") return run_stats(args);
  return usage_error("unknown command " + std::string(command));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // A failure no check foresaw still ends with one line, never an abort.
    return fail(e.what());
  }
}
