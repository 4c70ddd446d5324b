// The per-user configuration record and its "config.toml" text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "vanterol/config/config_error.h"

namespace vanterol_config {

struct NextWordConfig {
  bool enabled = true;
  std::uint64_t count = 5;
  bool learn_from_typing = true;

  friend bool operator==(const NextWordConfig&, const NextWordConfig&) = default;
};

struct PackConfig {
  // Keys of the packs to read, in reading order; repeats are read twice.
  std::vector<std::string> enabled{"personal"};

  friend bool operator==(const PackConfig&, const PackConfig&) = default;
};

struct Config {
  NextWordConfig next_word;
  PackConfig packs;

  friend bool operator==(const Config&, const Config&) = default;
};

// Reads a configuration text. Text that is not UTF-8 is an Io error (as when
// reading the file); invalid TOML, a repeated key, a missing key or a value of
// the wrong kind is a Parse error naming the key at fault. Unknown keys are
// ignored.
tl::expected<Config, ConfigError> read_config_text(std::string_view text);

// The text of "config.toml" for `config`. A Serialize error when `count` does
// not fit a TOML integer or a pack key is not UTF-8.
tl::expected<std::string, ConfigError> write_config_text(const Config& config);

}  // namespace vanterol_config
