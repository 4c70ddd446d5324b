// The golden differential record: what every key shows, so that a change
// meant to keep results identical can be checked key by key.
//
// Every prefix of every input of the evaluation sets (every `*.tsv` of one
// folder, in name order; an input that appears again is typed once) is typed
// key by key into an input session as the front end builds it (page size 10,
// automatic segmentation, Roman mode, no refiners, an empty history; the
// session is reset between inputs) on the built-in engine, in Shadow and in
// Hybrid mode. The engines take the live settings with one change: the time
// budget is lifted (`time_budget_ms` too large to ever run out, still
// enforced), so no key depends on the machine's speed or load.
//
// Each key gives one line "MODE<TAB>INPUT<TAB>PREFIX<TAB>DIGEST": DIGEST is the
// 64-bit FNV-1a hash (16 lower-case hex digits) of the key's record, which
// holds the key's outcome, the whole snapshot (flat list with its hints and
// marks, phrase candidates with their segments and hints, segment previews,
// selections) and the segment choices with their candidates. Inputs holding a
// tab or a line break cannot be recorded and are refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "vanterol/core/decoder/decoder_types.h"
#include "vanterol/session/ime_session.h"

namespace vanterol_cli {

// The modes recorded, in the order their lines appear.
inline constexpr vanterol_core::decoder::DecoderMode kGoldenModes[] = {
    vanterol_core::decoder::DecoderMode::Shadow, vanterol_core::decoder::DecoderMode::Hybrid};

// The live settings of `mode` (with no span proposals) and the budget lifted.
vanterol_core::decoder::DecoderConfig golden_decoder_config(vanterol_core::decoder::DecoderMode mode);

// The romanised inputs of every evaluation set in `dir`, first appearance
// first. The error names the file that could not be read or parsed.
tl::expected<std::vector<std::string>, std::string> golden_inputs(const std::filesystem::path& dir);

// An unambiguous text of one key's outcome and the session's visible state
// after it (every string length-prefixed).
std::string golden_key_record(const vanterol_session::SessionOutcome& outcome,
                              const vanterol_session::SessionSnapshot& snapshot,
                              const std::optional<vanterol_session::SegmentedSession>& segmented);

std::uint64_t golden_digest(std::string_view record);

// Types every prefix of `inputs` into a session over `live` and returns one
// line per key (without line breaks) for `mode_name`.
std::vector<std::string> golden_lines(std::string_view mode_name, vanterol_session::EnginePtr live,
                                      std::span<const std::string> inputs);

// Every line for both modes over the built-in engine, or why it failed.
tl::expected<std::vector<std::string>, std::string> golden_lines_for_builtin(
    std::span<const std::string> inputs);

// The keys whose lines differ between the committed and the current output,
// in order, at most `limit` of them: "MODE<TAB>INPUT<TAB>PREFIX" followed by
// " changed", " missing" (only in `expected`) or " new" (only in `actual`).
std::vector<std::string> golden_differences(std::span<const std::string> expected,
                                            std::span<const std::string> actual,
                                            std::size_t limit);

// The lines of a golden file (no trailing empty line).
std::vector<std::string> split_golden_lines(std::string_view text);

}  // namespace vanterol_cli
