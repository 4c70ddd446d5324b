/*
 * Turns a command line into calls on the transliteration engine or an input session, and prints
 * what comes back as text or, for some commands, as JSON. Control enters at run, which answers
 * help and version requests, has parse_options fill one Options value, and then follows the chosen
 * command. The suggest and phrases commands ask the engine about each operand, type feeds key
 * words to one session, and eval scores labelled sets. Operands and files are checked before
 * build_engine is called, so a bad argument costs no engine build. Results go to out, errors go to
 * err, and the return value is the exit status.
 */
#include "vanterol/cli/cli.h"

#include <algorithm>
#include <charconv>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "vanterol/cli/key_words.h"
#include "vanterol/command_line/command_line.h"
#include "vanterol/core/builtin_digest.h"
#include "vanterol/cli/typing_eval.h"
#include "vanterol/core/decoder/live_config.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"
#include "vanterol/macos_imk/key_mapping.h"
#include "vanterol/session/ime_session.h"
#include "vanterol/support/text_file.h"
#include "vanterol/support/utf8.h"

namespace vanterol_cli {

namespace {

using vanterol_core::decoder::DecoderConfig;
using vanterol_core::decoder::DecoderMode;
using vanterol_core::roman_lookup::Transliterator;
using Json = nlohmann::json;
namespace cl = vanterol_command_line;

// The command and mode spellings here have to agree with command_name and mode_named. run_type
// prints this text directly after an unknown key, so it ends with its own line break.
constexpr std::string_view kUsage =
    "usage: vanterol-cli -h|--help|--version\n"
    "       vanterol-cli suggest [--mode legacy|shadow|wfst|hybrid] [--budget MS] [--json] INPUT...\n"
    "       vanterol-cli phrases [--mode legacy|shadow|wfst|hybrid] [--budget MS] [--json] INPUT...\n"
    "       vanterol-cli type [--budget MS] [--json] KEY...\n"
    "       vanterol-cli eval [--mode legacy|shadow|wfst|hybrid] [--budget MS] [--misses] FILE...\n"
    "FILE is an evaluation set (tab-separated roman and Khmer rows; - reads standard input).\n"
    "KEY is a character (\"k\", \"1\") or one of space Return BackSpace Tab Escape Left\n"
    "Right Up Down Prior Next Home End Insert Delete F1..F12 Caps_Lock (Page_Up, Page_Down\n"
    "and Enter also work; Caps_Lock switches to NiDA), after any of the prefixes S- C- M-\n"
    "Cmd- (Shift, Control, Option, Command), as vanterol-term --script reads them.\n"
    "Without --mode the mode comes from VANTEROL_DECODER_MODE (unset or unknown: shadow).\n"
    "--budget sets the decoder's time budget in milliseconds (default: the live engine's);\n"
    "a budget that cannot run out makes answers independent of the machine's speed.\n";

const cl::Tool kTool{"vanterol-cli", kUsage, vanterol_core::builtin::data_digest};

// parse_options registers these spellings as the subcommands. A new command needs a case here and
// an entry in the loop there.
std::string_view command_name(Command command) {
  switch (command) {
    case Command::Suggest:
      return "suggest";
    case Command::Phrases:
      return "phrases";
    case Command::Type:
      return "type";
    case Command::Eval:
      return "eval";
  }
  // The switch has no default, so a compiler can warn when an enumerator is left out; this return
  // only serves values outside the enumeration.
  return "suggest";
}

// The match is exact and case-sensitive, so "WFST" gives nothing and parse_options reports it as
// an unknown mode.
std::optional<DecoderMode> mode_named(std::string_view name) {
  if (name == "legacy") return DecoderMode::Legacy;
  if (name == "shadow") return DecoderMode::Shadow;
  if (name == "wfst") return DecoderMode::Wfst;
  if (name == "hybrid") return DecoderMode::Hybrid;
  return std::nullopt;
}

using cl::shown;

// Starts from the environment's settings and then lays the options over them, so an option given
// on the command line wins.
DecoderConfig live_config(const Options& options) {
  DecoderConfig config = vanterol_core::decoder::live_decoder_config_from_environment();
  if (options.mode) config.mode = *options.mode;
  // Tests whether a budget was given, not its value: --budget 0 still replaces the default with
  // zero.
  if (options.budget_ms) config.time_budget_ms = *options.budget_ms;
  return config;
}

// Turns the engine's own error into text. The callers put the tool name in front and choose the
// exit status.
tl::expected<Transliterator, std::string> build_engine(const DecoderConfig& config) {
  auto engine = Transliterator::from_default_data_with_config(config);
  if (!engine) return tl::unexpected("cannot build the engine: " + engine.error().display());
  return std::move(*engine);
}

// --- suggest and phrases

void print_suggestions(std::ostream& out, const Options& options, const std::string& input,
                       const std::vector<std::string>& candidates) {
  // Each input becomes one JSON object on a line of its own, so the output can be read line by
  // line. dump throws on text that is not UTF-8, one reason parse_options checks every argument
  // first.
  if (options.json) {
    out << Json{{"input", input}, {"candidates", candidates}}.dump() << '\n';
    return;
  }
  out << input << '\n';
  if (candidates.empty()) out << "  (no candidates)\n";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // setw holds for the next item only, so it is set again for each number. It lines up 1 to 99,
    // and the printed number is the index plus one.
    out << "  " << std::setw(2) << i + 1 << ". " << candidates[i] << '\n';
  }
}

// In JSON, candidates and segments run in parallel: segments[i] holds the input and output pairs
// of candidates[i]. In text, the pairs follow the phrase, as in "  [a=x | b=y]".
void print_phrases(std::ostream& out, const Options& options, const std::string& input,
                   const std::vector<vanterol_core::decoder::DecodeCandidate>& phrases) {
  if (options.json) {
    // Made as arrays explicitly, because a default Json value is null and would print as null when
    // there are no phrases.
    Json candidates = Json::array();
    Json segments = Json::array();
    for (const auto& p : phrases) {
      candidates.push_back(p.text);
      Json pairs = Json::array();
      // Since pairs is an array, the braces add a two-element array such as ["a","x"], not an
      // object member.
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
        // The first segment has k equal to zero and so gets no separator in front.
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

// Page_Up and Page_Down move the selection by pages of ten, as the front
// end's adapter moves it; without candidates the session gets the key.
vanterol_session::SessionOutcome press(vanterol_session::ImeSession& session,
                                       const vanterol_session::NativeKeyEvent& event) {
  // page_jump has to be asked first; only when it returns nothing does the key reach the session's
  // own handling.
  if (auto outcome = vanterol_macos_imk::page_jump(session, event)) return *outcome;
  return session.process_native_key_event(event);
}

// outcome tells what this one key did, while snap is the session's state after it. The JSON form
// writes null for an absent commit, selection or segment edit, so absence stays distinct from
// empty text or index zero.
void print_key(std::ostream& out, const Options& options, std::string_view word,
               const vanterol_session::SessionOutcome& outcome,
               const vanterol_session::SessionSnapshot& snap) {
  if (options.json) {
    Json segments = Json::array();
    for (const auto& s : snap.segments) {
      segments.push_back({{"input", s.input}, {"output", s.output}, {"focused", s.focused}});
    }
    // A list of pairs that each begin with a string becomes a JSON object. nlohmann::json sorts
    // its keys, so the printed order is alphabetical and not the order written here.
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
  // The mode is left out in Roman mode, so a missing mode line means Roman.
  if (snap.input_mode != vanterol_session::InputMode::Roman) {
    out << "  mode: " << mode_text(snap.input_mode) << '\n';
  }
  out << "  pre-edit: \"" << snap.preedit << "\"\n";
  if (!snap.candidates.empty()) {
    out << "  candidates:";
    for (std::size_t i = 0; i < snap.candidates.size(); ++i) {
      // The index is compared only when there is a selection. With index 1 selected, two
      // candidates print as "  1. a  [2. b]".
      const bool chosen = snap.selected_index && *snap.selected_index == i;
      out << (chosen ? "  [" : "  ") << i + 1 << ". " << snap.candidates[i] << (chosen ? "]" : "");
    }
    out << '\n';
  }
  if (!snap.segments.empty()) {
    out << "  segments:";
    for (std::size_t i = 0; i < snap.segments.size(); ++i) {
      const auto& s = snap.segments[i];
      // Focus and editing are separate marks, and one segment can carry both, as in "*a=x
      // (editing)".
      const bool edited = snap.segment_edit_index && *snap.segment_edit_index == i;
      out << "  " << (s.focused ? "*" : "") << s.input << '=' << s.output
          << (edited ? " (editing)" : "");
    }
    out << '\n';
  }
}

// Converts every word before building the engine, so one unknown word stops the command before any
// key is pressed.
int run_type(const Options& options, std::ostream& out, std::ostream& err) {
  std::vector<vanterol_session::NativeKeyEvent> events;
  for (const std::string& word : options.operands) {
    auto event = key_event_for_word(word);
    if (!event) {
      err << "vanterol-cli: unknown key " << shown(word) << "\n" << kUsage;
      return kExitUsage;
    }
    // Each operand adds exactly one event or ends the function, which keeps events[i] and
    // operands[i] in step for the printing loop.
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
  // The engine moves to the heap and its ownership goes to the builder, so the local engine must
  // not be used after this.
  builder.live = std::make_unique<const Transliterator>(std::move(*engine));
  builder.page_size = 10;
  builder.segmentation = 2;
  builder.input_mode = vanterol_session::InputMode::Roman;
  vanterol_session::ImeSession session = std::move(builder).build();
  // All keys go to the same session, so each one acts on the state the earlier keys left behind.
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto outcome = press(session, events[i]);
    print_key(out, options, options.operands[i], outcome, session.snapshot());
  }
  return kExitOk;
}

// --- eval

std::string percent(std::size_t hits, std::size_t rows) {
  // A local stream keeps fixed and setprecision from sticking to the caller's stream.
  std::ostringstream s;
  // For example, 3 hits in 8 rows give "3/8 (37.5%)". With no rows the division is skipped and the
  // text is "0/0 (0.0%)".
  s << hits << '/' << rows << " (" << std::fixed << std::setprecision(1)
    << (rows ? 100.0 * static_cast<double>(hits) / static_cast<double>(rows) : 0.0) << "%)";
  return s.str();
}

// An evaluation set is a few thousand rows; "-" reads one from standard input.
constexpr std::uint64_t kMaxEvalSetBytes = 64 << 20;

tl::expected<std::string, std::string> read_set(const std::string& path) {
  auto text = vanterol_support::read_text_file(path, kMaxEvalSetBytes);
  if (!text) return tl::unexpected(vanterol_support::plain_reason(text.error()));
  return std::move(*text);
}

// A set that cannot be read or has no rows returns the failure status, while one that is read but
// does not parse returns the usage status.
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
    // Any problem returns early, so sets[i] always belongs to operands[i], which the report below
    // prints as the set's name.
    sets.push_back(std::move(*rows));
  }
  auto engine = build_engine(live_config(options));
  if (!engine) {
    err << "vanterol-cli: " << engine.error() << '\n';
    return kExitFailure;
  }
  // A text counts as a lexicon word when at least one roman spelling leads to it. The lambda holds
  // a reference into the engine's data, so the engine must stay in place while it is used.
  const auto is_lexicon_word = [&data = *engine->data()](std::string_view text) {
    return !data.romans_for_target(text).empty();
  };
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const EvalSummary summary = evaluate(*engine, is_lexicon_word, sets[i]);
    if (i > 0) out << '\n';
    // The denominators differ: the rank figures are per row, the lexicon figure is per suggestion
    // counted among the top five, and the malformed figure is per suggestion of any rank.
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
        // An empty optional never equals 0u, so a row without a match in a list is not skipped on
        // that list's account. Ranks of none and 2 print the row; ranks of 0 and none skip it.
        if (o.suggest_rank == 0u || o.phrase_rank == 0u) continue;
        // Stored ranks start at zero and printed ones at one, so a stored 3 shows as 4; "-" means
        // the expected text was not suggested.
        out << o.row->roman << '\t' << o.row->khmer << '\t'
            << (o.suggest_rank ? std::to_string(*o.suggest_rank + 1) : "-") << '\t'
            << o.suggest_first << '\t' << o.phrase_first << '\n';
      }
    }
  }
  return kExitOk;
}

}  // namespace

// Binds the command-line options to local values, lets CLI11 fill them, and then checks the mode
// and budget texts itself. Errors come back as text for run to report.
tl::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  // After "--" everything is an operand; CLI11 sees only what comes before.
  const auto options_end = std::ranges::find(args, std::string_view("--"));
  Options options;
  // Kept as optional text, so that an option left out differs from one given a bad value, and the
  // error can quote what was typed.
  std::optional<std::string> mode, budget;
  const auto app = cl::make_app();
  for (const Command command : {Command::Suggest, Command::Phrases, Command::Type, Command::Eval}) {
    CLI::App* c = cl::add_command(*app, std::string(command_name(command)));
    // command is captured by value because the loop variable changes with each pass; options is
    // captured by reference and outlives the parsing below.
    c->callback([&options, command] { options.command = command; });
    // Every command writes to the same vector, so later code can read the operands without asking
    // which command ran.
    c->add_option("operands", options.operands);
    // type takes no --mode, so options.mode stays empty and live_config keeps the environment's
    // mode.
    if (command != Command::Type) {
      cl::add_value(*c, "--mode", mode, "a mode: legacy, shadow, wfst or hybrid");
    }
    cl::add_value(*c, "--budget", budget, "a value: a whole number of milliseconds");
    if (command != Command::Eval) c->add_flag("--json", options.json);
    if (command == Command::Eval) c->add_flag("--misses", options.misses);
  }
  // Checks the whole span, including the words after "--" that CLI11 is not given.
  for (const std::string_view arg : args) {
    if (!vanterol_support::is_valid_utf8(arg)) {
      return tl::unexpected("argument " + shown(arg) + " is not valid UTF-8");
    }
  }
  if (auto parsed = cl::parse_arguments(*app, {args.begin(), options_end}); !parsed) {
    return tl::unexpected(parsed.error());
  }
  if (options_end != args.end()) {
    // The +1 leaves out the "--" itself. "suggest a -- --json" gives the operands "a" and
    // "--json", and a second "--" would be kept as an operand.
    options.operands.insert(options.operands.end(), options_end + 1, args.end());
  }
  if (mode) {
    options.mode = mode_named(*mode);
    if (!options.mode) return tl::unexpected("unknown mode " + shown(*mode));
  }
  if (budget) {
    std::uint64_t ms = 0;
    const auto [end, ec] = std::from_chars(budget->data(), budget->data() + budget->size(), ms);
    // from_chars stops at the first character that is not a digit, so the end must be checked too:
    // "20ms" stops at "m" and is refused. A sign, a leading blank or a number beyond 64 bits is
    // refused as well.
    if (budget->empty() || ec != std::errc() || end != budget->data() + budget->size()) {
      return tl::unexpected("bad budget " + shown(*budget) + ": a whole number of milliseconds");
    }
    options.budget_ms = ms;
  }
  // Checked after the words behind "--" are added, since those alone are enough to work on.
  if (options.operands.empty()) return tl::unexpected(std::string("nothing to do: no operands"));
  return options;
}

int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  // Comes before parse_options, so a help request is not refused for lacking operands.
  if (const auto answered = cl::answer_help_or_version(kTool, args, out)) return *answered;
  auto options = parse_options(args);
  if (!options) return cl::usage_error(kTool, options.error(), err);
  // type and eval build their own engine once their operands are checked. The other two commands
  // share the code below.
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
  // Stays empty and const for the whole loop, so no input's answer can add to the history used for
  // the next.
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
