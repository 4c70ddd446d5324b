// The engine tool: query the built-in engine, replay keys through an input
// session as the front end drives it, and measure typing quality.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "vanterol/core/decoder/decoder_types.h"

namespace vanterol_cli {

// Exit statuses: 0 success, 1 the engine could not be built or a file could
// not be read, 2 a usage error (unknown command or option, bad UTF-8).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

enum class Command { Suggest, Phrases, Type, Eval };

struct Options {
  Command command = Command::Suggest;
  std::optional<vanterol_core::decoder::DecoderMode> mode;  // --mode; else the environment's
  std::optional<std::uint64_t> budget_ms;                    // --budget; else the live one
  bool json = false;                                         // --json
  bool misses = false;                                       // eval --misses
  std::vector<std::string> operands;
};

// The command line after the program name. Options may stand anywhere before
// "--"; every operand is valid UTF-8. The error is the message to show.
tl::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

// Runs the tool; the result is the exit status. Answers go to `out`,
// messages to `err`.
int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace vanterol_cli
