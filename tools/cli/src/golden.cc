/*
 * Produces and compares lines that pin down how an input session behaves after each key.
 * golden_inputs gathers roman inputs from evaluation sets, golden_lines types them into a session
 * and digests the golden_key_record of each key, and golden_differences matches two lists of such
 * lines. A line holds mode, input, typed prefix and digest with tabs between, and everything
 * before the digest is its key. Changing the record's fields, their order or the digest changes
 * the lines even when the session behaves as before, so stored lines must then be made again.
 */
#include "vanterol/cli/golden.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "vanterol/cli/typing_eval.h"
#include "vanterol/core/decoder/live_config.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"
#include "vanterol/support/text_file.h"

namespace vanterol_cli {

namespace {

using vanterol_core::decoder::DecoderConfig;
using vanterol_core::decoder::DecoderMode;
using vanterol_core::roman_lookup::Transliterator;

// Length-prefixed fields, so that no two different states share a record.
class Record {
 public:
  // The length counts bytes: the name "commit" with the value "=ab" writes "commit 3:=ab". Without
  // it, a value holding a line break could read like the start of another field.
  void text(std::string_view name, std::string_view value) {
    out_ += name;
    out_ += ' ';
    out_ += std::to_string(value.size());
    out_ += ':';
    out_ += value;
    out_ += '\n';
  }
  void number(std::string_view name, std::uint64_t value) { text(name, std::to_string(value)); }
  void flag(std::string_view name, bool value) { text(name, value ? "1" : "0"); }
  // A number is written in digits only, so "-" cannot be mistaken for a value.
  void maybe(std::string_view name, const std::optional<std::uint64_t>& value) {
    text(name, value ? std::to_string(*value) : "-");
  }
  // The count comes first, so the end of one list and the start of the next cannot be confused.
  void list(std::string_view name, const std::vector<std::string>& values) {
    number(name, values.size());
    for (const auto& v : values) text("-", v);
  }
  // Callable only on a record that is being given up, because it moves the text out.
  std::string take() && { return std::move(out_); }

 private:
  std::string out_;
};

std::string hex16(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  // Fills from the last place backwards, four bits at a time, and leaves leading zeros: 0x2f
  // becomes fourteen zeros and "2f".
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
  return s;
}

// "MODE<TAB>INPUT<TAB>PREFIX" of a line.
std::string_view key_of(std::string_view line) {
  // The digest follows the last tab, so cutting there leaves the key. A line without a tab is its
  // own key.
  const std::size_t last = line.rfind('\t');
  return last == std::string_view::npos ? line : line.substr(0, last);
}

}  // namespace

// This name is the first field of a line's key, so modes listed together need different names.
std::string_view golden_mode_name(DecoderMode mode) {
  return mode == DecoderMode::Hybrid ? "hybrid" : mode == DecoderMode::Shadow ? "shadow" : "other";
}

DecoderConfig golden_decoder_config(DecoderMode mode) {
  DecoderConfig config = vanterol_core::decoder::live_decoder_config(std::nullopt, std::nullopt);
  config.mode = mode;
  // Still enforced, so every route the live engine takes is taken; too large
  // to run out (the deadline is never computed for it).
  config.time_budget_ms = std::numeric_limits<std::size_t>::max();
  return config;
}

// The same limit as kMaxEvalSetBytes in cli.cc; change both together, so that eval and this code
// accept the same sets.
constexpr std::uint64_t kMaxGoldenSetBytes = 64 << 20;

// Returns each distinct roman input once, in order of first appearance over the sorted files. Any
// file that cannot be read or parsed fails the whole call.
tl::expected<std::vector<std::string>, std::string> golden_inputs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // The error_code forms report failure through ec instead of throwing. An error ends the loop and
  // is checked right after it. Subfolders are not entered.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".tsv") files.push_back(it->path());
  }
  if (ec) return tl::unexpected("cannot read the folder " + dir.string() + ": " + ec.message());
  // A directory is listed in no particular order; sorting keeps the inputs, and so the lines, in
  // the same order on each run.
  std::sort(files.begin(), files.end());
  std::vector<std::string> inputs;
  std::unordered_set<std::string> seen;
  for (const auto& file : files) {
    // As vanterol-cli eval reads a set (a byte-order mark skipped, a NUL refused).
    auto text = vanterol_support::read_text_file(file, kMaxGoldenSetBytes);
    if (!text) {
      return tl::unexpected("cannot read " + file.string() + ": " +
                            vanterol_support::plain_reason(text.error()));
    }
    auto rows = parse_eval_rows(*text);
    if (!rows) return tl::unexpected(file.string() + ": " + rows.error());
    for (auto& row : *rows) {
      // Tabs part the fields of a line and line breaks part the lines. A carriage return can get
      // this far, because parse_eval_rows drops one only at the end of a line.
      if (row.roman.find_first_of("\t\r\n") != std::string::npos) {
        return tl::unexpected(file.string() + ": an input holds a tab or a line break");
      }
      // insert copies the text into seen before it is moved away. A repeated input would give
      // several lines with one key.
      if (seen.insert(row.roman).second) inputs.push_back(std::move(row.roman));
    }
  }
  return inputs;
}

// Writes the key's outcome, the snapshot after it and the segment choices in a fixed order, with a
// count before each group of entries. The counts matter because groups reuse field names such as
// "text" and "input".
std::string golden_key_record(const vanterol_session::SessionOutcome& outcome,
                              const vanterol_session::SessionSnapshot& snap,
                              const std::optional<vanterol_session::SegmentedSession>& segmented) {
  Record r;
  r.flag("consumed", outcome.consumed);
  // The "=" tells committed text from none: committing "-" writes "=-", committing empty text
  // writes "=", and no commit writes "-".
  r.text("commit", outcome.commit_text ? "=" + *outcome.commit_text : std::string("-"));
  r.flag("learned", outcome.learned);

  r.text("composition", snap.composition);
  r.text("preedit", snap.preedit);
  r.list("candidates", snap.candidates);
  r.maybe("selected", snap.selected_index);
  r.number("display", snap.candidate_display.size());
  for (const auto& d : snap.candidate_display) {
    r.text("text", d.text);
    r.list("hints", d.roman_hints);
    r.flag("recommended", d.recommended);
    r.flag("matches_input", d.matches_input);
    r.flag("extra", d.extra_flag);
  }
  r.number("segments", snap.segments.size());
  for (const auto& s : snap.segments) {
    r.text("output", s.output);
    r.text("input", s.input);
    r.flag("focused", s.focused);
  }
  r.number("phrases", snap.phrase_candidates.size());
  for (const auto& p : snap.phrase_candidates) {
    r.text("text", p.text);
    r.flag("from_model", p.from_model);
    r.flag("lexicon_verified", p.lexicon_verified);
    r.number("parts", p.segments.size());
    for (const auto& s : p.segments) {
      r.text("input", s.input);
      r.text("output", s.output);
      r.list("hints", s.roman_hints);
    }
  }
  r.number("selected_phrase", snap.selected_phrase_index);
  r.maybe("focused_segment", snap.focused_segment_index);
  r.maybe("segment_edit", snap.segment_edit_index);
  r.flag("segmented", snap.segmented);
  r.flag("segment_edit_active", snap.segment_edit_active);
  r.flag("enabled", snap.enabled);
  r.flag("focused", snap.focused);
  // Written as the enumerator's number, so reordering InputMode changes the digests.
  r.number("input_mode", static_cast<std::uint64_t>(snap.input_mode));

  // Keeps an absent segmented session apart from one that is present but empty.
  r.flag("choices_present", segmented.has_value());
  if (segmented) {
    r.text("raw", segmented->raw);
    r.number("focused_choice", segmented->focused);
    r.number("choices", segmented->choices.size());
    for (const auto& c : segmented->choices) {
      r.text("input", c.input);
      r.number("start", c.start);
      r.number("end", c.end);
      r.number("selected", c.selected);
      r.list("candidates", c.candidates);
    }
  }
  return std::move(r).take();
}

std::uint64_t golden_digest(std::string_view record) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Reading bytes as unsigned char matters: as signed values, those from 0x80 up would be
  // sign-extended and disturb the high bits of h. The multiplication wraps modulo 2 to the 64th,
  // which is well defined for unsigned numbers.
  for (const unsigned char c : record) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Takes ownership of the engine and uses one session for all inputs. An input of n bytes gives n
// lines, so "kh" has one line for the prefix "k" and one for "kh".
std::vector<std::string> golden_lines(std::string_view mode, vanterol_session::EnginePtr live,
                                      std::span<const std::string> inputs) {
  vanterol_session::ImeSessionBuilder builder;
  builder.live = std::move(live);
  builder.page_size = 10;
  builder.segmentation = 2;
  builder.input_mode = vanterol_session::InputMode::Roman;
  vanterol_session::ImeSession session = std::move(builder).build();
  std::vector<std::string> lines;
  for (const std::string& input : inputs) {
    // Each input must start afresh, or its lines would depend on the inputs typed before it.
    session.reset();
    for (std::size_t i = 0; i < input.size(); ++i) {
      const auto outcome =
          session.process_key_event(static_cast<unsigned char>(input[i]), 0, 0);
      const std::string record =
          golden_key_record(outcome, session.snapshot(), session.segmented());
      std::string line;
      // Three tabs, sixteen digits and the prefix of i + 1 bytes need i + 20 beyond the mode and
      // input, so 24 leaves a little room.
      line.reserve(mode.size() + input.size() + i + 24);
      line.append(mode).append("\t").append(input).append("\t").append(input, 0, i + 1);
      line.append("\t").append(hex16(golden_digest(record)));
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

tl::expected<std::vector<std::string>, std::string> golden_lines_for_builtin(
    DecoderMode mode, std::span<const std::string> inputs) {
  auto engine = Transliterator::from_default_data_with_config(golden_decoder_config(mode));
  if (!engine) return tl::unexpected("cannot build the engine: " + engine.error().display());
  return golden_lines(golden_mode_name(mode),
                      std::make_unique<const Transliterator>(std::move(*engine)), inputs);
}

// Lists the modes one after another in the order of kGoldenModes, with an engine built for each.
// The first failure is returned and the lines gathered so far are dropped.
tl::expected<std::vector<std::string>, std::string> golden_lines_for_builtin(
    std::span<const std::string> inputs) {
  std::vector<std::string> lines;
  for (const DecoderMode mode : kGoldenModes) {
    auto part = golden_lines_for_builtin(mode, inputs);
    if (!part) return part;
    lines.insert(lines.end(), std::make_move_iterator(part->begin()),
                 std::make_move_iterator(part->end()));
  }
  return lines;
}

// A key found only in expected is "missing", one with another digest is "changed", and one found
// only in actual is "new". New lines come last, so a small limit may be used up before them.
std::vector<std::string> golden_differences(std::span<const std::string> expected,
                                            std::span<const std::string> actual,
                                            std::size_t limit) {
  std::unordered_map<std::string_view, std::string_view> current;
  // The map holds views into actual, not copies, and emplace keeps the first line when a key
  // repeats.
  for (const auto& line : actual) current.emplace(key_of(line), line);
  std::unordered_set<std::string_view> committed;
  std::vector<std::string> out;
  for (const auto& line : expected) {
    const std::string_view key = key_of(line);
    committed.insert(key);
    if (out.size() >= limit) continue;
    const auto it = current.find(key);
    if (it == current.end()) {
      out.push_back(std::string(key) + " missing");
    } else if (it->second != line) {
      out.push_back(std::string(key) + " changed");
    }
  }
  for (const auto& line : actual) {
    if (out.size() >= limit) break;
    if (!committed.contains(key_of(line))) out.push_back(std::string(key_of(line)) + " new");
  }
  return out;
}

std::vector<std::string> split_golden_lines(std::string_view text) {
  std::vector<std::string> lines;
  // A final line break adds no empty line: "a\nb\n" gives "a" and "b". Empty text gives no lines,
  // while an empty line in the middle is kept.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace vanterol_cli
