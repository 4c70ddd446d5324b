#include "vanterol/cli/cli.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "vanterol/cli/key_words.h"
#include "vanterol/cli/typing_eval.h"
#include "vanterol/core/decoder/live_config.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"
#include "vanterol/macos_imk/key_mapping.h"
#include "vanterol/session/ime_session.h"
#include "vanterol/support/utf8.h"

namespace vanterol_cli {

namespace {

using vanterol_core::decoder::DecoderConfig;
using vanterol_core::decoder::DecoderMode;
using vanterol_core::roman_lookup::Transliterator;
using Json = nlohmann::json;

constexpr std::string_view kUsage =
    "usage: vanterol-cli -h|--help\n"
    "       vanterol-cli suggest [--mode legacy|shadow|wfst|hybrid] [--budget MS] [--json] INPUT...\n"
    "       vanterol-cli phrases [--mode legacy|shadow|wfst|hybrid] [--budget MS] [--json] INPUT...\n"
    "       vanterol-cli type [--budget MS] [--json] KEY...\n"
    "       vanterol-cli eval [--mode legacy|shadow|wfst|hybrid] [--budget MS] [--misses] FILE...\n"
    "KEY is a character (\"k\", \"1\"), S-<key> for Shift, or one of space Return BackSpace\n"
    "Tab Left Right Up Down Escape Page_Up Page_Down Caps_Lock (Caps_Lock switches to NiDA).\n"
    "Without --mode the mode comes from VANTEROL_DECODER_MODE (unset or unknown: shadow).\n"
    "--budget sets the decoder's time budget in milliseconds (default: the live engine's);\n"
    "a budget that cannot run out makes answers independent of the machine's speed.\n";

std::optional<Command> command_named(std::string_view name) {
  if (name == "suggest") return Command::Suggest;
  if (name == "phrases") return Command::Phrases;
  if (name == "type") return Command::Type;
  if (name == "eval") return Command::Eval;
  return std::nullopt;
}

std::optional<DecoderMode> mode_named(std::string_view name) {
  if (name == "legacy") return DecoderMode::Legacy;
  if (name == "shadow") return DecoderMode::Shadow;
  if (name == "wfst") return DecoderMode::Wfst;
  if (name == "hybrid") return DecoderMode::Hybrid;
  return std::nullopt;
}

// Arguments are shown in messages; bytes that are not UTF-8 become U+FFFD.
std::string shown(std::string_view arg) { return "'" + vanterol_support::decode_lossy(arg) + "'"; }

DecoderConfig live_config(const Options& options) {
  DecoderConfig config = vanterol_core::decoder::live_decoder_config_from_environment();
  if (options.mode) config.mode = *options.mode;
  if (options.budget_ms) config.time_budget_ms = *options.budget_ms;
  return config;
}

tl::expected<Transliterator, std::string> build_engine(const DecoderConfig& config) {
  auto engine = Transliterator::from_default_data_with_config(config);
  if (!engine) return tl::unexpected("cannot build the engine: " + engine.error().display());
  return std::move(*engine);
}

// --- suggest and phrases

void print_suggestions(std::ostream& out, const Options& options, const std::string& input,
                       const std::vector<std::string>& candidates) {
  if (options.json) {
    out << Json{{"input", input}, {"candidates", candidates}}.dump() << '\n';
    return;
  }
  out << input << '\n';
  if (candidates.empty()) out << "  (no candidates)\n";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    out << "  " << std::setw(2) << i + 1 << ". " << candidates[i] << '\n';
  }
}

void print_phrases(std::ostream& out, const Options& options, const std::string& input,
                   const std::vector<vanterol_core::decoder::DecodeCandidate>& phrases) {
  if (options.json) {
    Json candidates = Json::array();
    Json segments = Json::array();
    for (const auto& p : phrases) {
      candidates.push_back(p.text);
      Json pairs = Json::array();
      for (const auto& s : p.segments) pairs.push_back({s.input, s.output});
      segments.push_back(std::move(pairs));
    }
    out << Json{{"input", input}, {"candidates", candidates}, {"segments", segments}}.dump()
        << '\n';
    return;
  }
  out << input << '\n';
  if (phrases.empty()) out << "  (no candidates)\n";
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    out << "  " << std::setw(2) << i + 1 << ". " << phrases[i].text;
    if (!phrases[i].segments.empty()) {
      out << "  [";
      for (std::size_t k = 0; k < phrases[i].segments.size(); ++k) {
        const auto& s = phrases[i].segments[k];
        out << (k ? " | " : "") << s.input << '=' << s.output;
      }
      out << ']';
    }
    out << '\n';
  }
}

// --- type

std::string_view mode_text(vanterol_session::InputMode mode) {
  switch (mode) {
    case vanterol_session::InputMode::Roman:
      return "roman";
    case vanterol_session::InputMode::Nida:
      return "nida";
    case vanterol_session::InputMode::CharPick:
      return "char-pick";
  }
  return "roman";
}

// Page_Up and Page_Down move the selection by pages of ten, through Down
// keys, as the front end does; without candidates the session gets the key.
vanterol_session::SessionOutcome press(vanterol_session::ImeSession& session,
                                       const vanterol_session::NativeKeyEvent& event) {
  const int delta = vanterol_macos_imk::page_delta(event.keyval);
  if (delta != 0) {
    const auto snap = session.snapshot();
    const std::size_t n = snap.candidates.size();
    if (n != 0) {
      const std::size_t current = static_cast<std::size_t>(snap.selected_index.value_or(0));
      const std::size_t target = vanterol_macos_imk::page_jump_target(
          current, n, vanterol_macos_imk::kPageJumpSize, delta);
      const std::size_t presses = (target + n - current % n) % n;
      vanterol_session::SessionOutcome outcome{std::nullopt, true, false};
      for (std::size_t i = 0; i < presses; ++i) {
        outcome = session.process_native_key_event(
            {vanterol_session::keysym::Down, 30, event.modifiers});
      }
      return outcome;
    }
  }
  return session.process_native_key_event(event);
}

void print_key(std::ostream& out, const Options& options, std::string_view word,
               const vanterol_session::SessionOutcome& outcome,
               const vanterol_session::SessionSnapshot& snap) {
  if (options.json) {
    Json segments = Json::array();
    for (const auto& s : snap.segments) {
      segments.push_back({{"input", s.input}, {"output", s.output}, {"focused", s.focused}});
    }
    Json line = {
        {"key", word},
        {"consumed", outcome.consumed},
        {"commit", outcome.commit_text ? Json(*outcome.commit_text) : Json(nullptr)},
        {"learned", outcome.learned},
        {"preedit", snap.preedit},
        {"composition", snap.composition},
        {"input_mode", mode_text(snap.input_mode)},
        {"candidates", snap.candidates},
        {"selected", snap.selected_index ? Json(*snap.selected_index) : Json(nullptr)},
        {"segments", segments},
        {"segment_edit", snap.segment_edit_index ? Json(*snap.segment_edit_index) : Json(nullptr)},
    };
    out << line.dump() << '\n';
    return;
  }
  out << word << ": " << (outcome.consumed ? "consumed" : "not consumed");
  if (outcome.commit_text) out << ", commit \"" << *outcome.commit_text << '"';
  if (outcome.learned) out << ", learned";
  out << '\n';
  if (snap.input_mode != vanterol_session::InputMode::Roman) {
    out << "  mode: " << mode_text(snap.input_mode) << '\n';
  }
  out << "  pre-edit: \"" << snap.preedit << "\"\n";
  if (!snap.candidates.empty()) {
    out << "  candidates:";
    for (std::size_t i = 0; i < snap.candidates.size(); ++i) {
      const bool chosen = snap.selected_index && *snap.selected_index == i;
      out << (chosen ? "  [" : "  ") << i + 1 << ". " << snap.candidates[i] << (chosen ? "]" : "");
    }
    out << '\n';
  }
  if (!snap.segments.empty()) {
    out << "  segments:";
    for (std::size_t i = 0; i < snap.segments.size(); ++i) {
      const auto& s = snap.segments[i];
      const bool edited = snap.segment_edit_index && *snap.segment_edit_index == i;
      out << "  " << (s.focused ? "*" : "") << s.input << '=' << s.output
          << (edited ? " (editing)" : "");
    }
    out << '\n';
  }
}

int run_type(const Options& options, std::ostream& out, std::ostream& err) {
  std::vector<vanterol_session::NativeKeyEvent> events;
  for (const std::string& word : options.operands) {
    auto event = key_event_for_word(word);
    if (!event) {
      err << "vanterol-cli: unknown key " << shown(word) << "\n" << kUsage;
      return kExitUsage;
    }
    events.push_back(*event);
  }
  auto engine = build_engine(live_config(options));
  if (!engine) {
    err << "vanterol-cli: " << engine.error() << '\n';
    return kExitFailure;
  }
  // As the front end builds it: page size 10, automatic segmentation, Roman
  // mode, an empty history.
  vanterol_session::ImeSessionBuilder builder;
  builder.live = std::make_unique<const Transliterator>(std::move(*engine));
  builder.page_size = 10;
  builder.segmentation = 2;
  builder.input_mode = vanterol_session::InputMode::Roman;
  vanterol_session::ImeSession session = std::move(builder).build();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto outcome = press(session, events[i]);
    print_key(out, options, options.operands[i], outcome, session.snapshot());
  }
  return kExitOk;
}

// --- eval

std::string percent(std::size_t hits, std::size_t rows) {
  std::ostringstream s;
  s << hits << '/' << rows << " (" << std::fixed << std::setprecision(1)
    << (rows ? 100.0 * static_cast<double>(hits) / static_cast<double>(rows) : 0.0) << "%)";
  return s.str();
}

// A directory or a device is not an evaluation set; opening one "succeeds".
tl::expected<std::string, std::string> read_set(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return tl::unexpected(std::string("no such file"));
  if (std::filesystem::is_directory(status)) return tl::unexpected(std::string("a directory"));
  if (!std::filesystem::is_regular_file(status)) {
    return tl::unexpected(std::string("not a regular file"));
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return tl::unexpected(std::string("cannot open it"));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return tl::unexpected(std::string("read error"));
  return text;
}

int run_eval(const Options& options, std::ostream& out, std::ostream& err) {
  // Every set is read before the engine is built, so a bad file fails fast.
  std::vector<std::vector<EvalRow>> sets;
  for (const std::string& path : options.operands) {
    auto text = read_set(path);
    if (!text) {
      err << "vanterol-cli: cannot read " << shown(path) << ": " << text.error() << '\n';
      return kExitFailure;
    }
    auto rows = parse_eval_rows(*text);
    if (!rows) {
      err << "vanterol-cli: " << shown(path) << ": " << rows.error() << '\n';
      return kExitUsage;
    }
    if (rows->empty()) {
      // A set with nothing to measure would report 0/0 as if it had run.
      err << "vanterol-cli: " << shown(path) << ": no rows\n";
      return kExitFailure;
    }
    sets.push_back(std::move(*rows));
  }
  auto engine = build_engine(live_config(options));
  if (!engine) {
    err << "vanterol-cli: " << engine.error() << '\n';
    return kExitFailure;
  }
  const auto is_lexicon_word = [&data = *engine->data()](std::string_view text) {
    return !data.romans_for_target(text).empty();
  };
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const EvalSummary summary = evaluate(*engine, is_lexicon_word, sets[i]);
    if (i > 0) out << '\n';
    out << "set: " << options.operands[i] << '\n'
        << "rows: " << summary.rows << '\n'
        << "suggest  top-1: " << percent(summary.suggest_top1, summary.rows)
        << "  top-5: " << percent(summary.suggest_top5, summary.rows) << '\n'
        << "phrase   top-1: " << percent(summary.phrase_top1, summary.rows)
        << "  top-5: " << percent(summary.phrase_top5, summary.rows) << '\n'
        << "top-5 suggestions that are not lexicon words: "
        << percent(summary.top5_not_words, summary.top5_candidates) << '\n'
        << "malformed suggestions: "
        << percent(summary.malformed_candidates, summary.candidates) << '\n';
    // Classes, when the set files its rows under them; the phrase figures of
    // a class of phrases are what its phrase readings get right.
    for (const EvalClassSummary& c : summary.classes) {
      out << "class " << c.name << ": rows " << c.rows
          << "  suggest top-1: " << percent(c.suggest_top1, c.rows)
          << "  top-5: " << percent(c.suggest_top5, c.rows)
          << "  phrase top-1: " << percent(c.phrase_top1, c.rows)
          << "  top-5: " << percent(c.phrase_top5, c.rows) << '\n';
    }
    if (options.misses) {
      // Rows whose expected text is first in neither list.
      out << "misses (roman, expected, suggest rank, first suggestion, first phrase):\n";
      for (const EvalOutcome& o : summary.outcomes) {
        if (o.suggest_rank == 0u || o.phrase_rank == 0u) continue;
        out << o.row->roman << '\t' << o.row->khmer << '\t'
            << (o.suggest_rank ? std::to_string(*o.suggest_rank + 1) : "-") << '\t'
            << o.suggest_first << '\t' << o.phrase_first << '\n';
      }
    }
  }
  return kExitOk;
}

}  // namespace

tl::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  if (args.empty()) return tl::unexpected(std::string("no command given"));
  const auto command = command_named(args[0]);
  if (!command) return tl::unexpected("unknown command " + shown(args[0]));
  Options options;
  options.command = *command;
  const bool takes_mode = *command != Command::Type;
  const bool takes_json = *command != Command::Eval;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!vanterol_support::is_valid_utf8(arg)) {
      return tl::unexpected("argument " + shown(arg) + " is not valid UTF-8");
    }
    // A lone "-" is an ordinary operand (a key or an input).
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      options.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
    } else if (arg == "--json" && takes_json) {
      options.json = true;
    } else if (arg == "--misses" && *command == Command::Eval) {
      options.misses = true;
    } else if ((arg == "--mode" || arg.starts_with("--mode=")) && takes_mode) {
      std::string_view value;
      if (arg == "--mode") {
        if (i + 1 == args.size()) return tl::unexpected(std::string("--mode needs a value"));
        value = args[++i];
      } else {
        value = arg.substr(7);
      }
      const auto mode = mode_named(value);
      if (!mode) return tl::unexpected("unknown mode " + shown(value));
      options.mode = mode;
    } else if (arg == "--budget" || arg.starts_with("--budget=")) {
      std::string_view value;
      if (arg == "--budget") {
        if (i + 1 == args.size()) return tl::unexpected(std::string("--budget needs a value"));
        value = args[++i];
      } else {
        value = arg.substr(9);
      }
      std::uint64_t ms = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        return tl::unexpected("bad budget " + shown(value) + ": a whole number of milliseconds");
      }
      options.budget_ms = ms;
    } else {
      return tl::unexpected("unknown option " + shown(arg));
    }
  }
  if (options.operands.empty()) return tl::unexpected(std::string("nothing to do: no operands"));
  return options;
}

int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  // -h or --help anywhere, after a command too, asks for the usage.
  if (std::ranges::any_of(args, [](std::string_view a) { return a == "-h" || a == "--help"; })) {
    out << kUsage;
    return kExitOk;
  }
  auto options = parse_options(args);
  if (!options) {
    err << "vanterol-cli: " << options.error() << '\n' << kUsage;
    return kExitUsage;
  }
  switch (options->command) {
    case Command::Type:
      return run_type(*options, out, err);
    case Command::Eval:
      return run_eval(*options, out, err);
    case Command::Suggest:
    case Command::Phrases:
      break;
  }
  auto engine = build_engine(live_config(*options));
  if (!engine) {
    err << "vanterol-cli: " << engine.error() << '\n';
    return kExitFailure;
  }
  const vanterol_core::decoder::HistoryMap history;
  for (const std::string& input : options->operands) {
    if (options->command == Command::Suggest) {
      print_suggestions(out, *options, input, engine->suggest(input, history));
    } else {
      print_phrases(out, *options, input, engine->phrase_candidates(input, history));
    }
  }
  return kExitOk;
}

}  // namespace vanterol_cli
