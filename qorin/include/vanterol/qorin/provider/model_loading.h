// The model directory and the loading of a model from it.
//
// A directory holds either "model.pack" (configuration and weights in one
// sealed container) or "model.safetensors" with "config.json", and next to
// them "vocab.trie". Once "model.pack" exists it is the only source: its
// failures are final, the plain files are never tried behind it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vanterol/qorin/formats/config.h"
#include "vanterol/qorin/error.h"
#include "vanterol/qorin/network/t5_cached.h"
#include "vanterol/qorin/formats/vocab.h"
#include "vanterol/qorin/network/weight_source.h"

namespace vanterol_qorin::provider {

using formats::Config;
using formats::Vocab;
using network::Device;
using network::T5ForConditionalGeneration;
using network::WeightSource;

inline constexpr const char* kPackFile = "model.pack";
inline constexpr const char* kSafetensorsFile = "model.safetensors";
inline constexpr const char* kConfigFile = "config.json";
inline constexpr const char* kVocabFile = "vocab.trie";

// True when the file system reports metadata for the path (a directory
// counts); any error counts as absent.
bool path_exists(const std::filesystem::path& path);

// "model.pack" or, failing that, "model.safetensors" exists in `dir`.
bool model_weights_present(const std::filesystem::path& dir);

struct ModelPaths {
  std::filesystem::path model_dir;
  std::filesystem::path vocab_path;

  friend bool operator==(const ModelPaths&, const ModelPaths&) = default;
};

// (dir, dir/"vocab.trie") when the weights and that trie exist.
std::optional<ModelPaths> resolve_model_paths(const std::filesystem::path& dir);

struct ConfigAndWeights {
  Config config;
  WeightSource weights;
};

// The configuration and the weight source of a model directory, from the
// container when it exists, else from the plain files. The model is not built.
Result<ConfigAndWeights> read_config_and_weights(const std::filesystem::path& model_dir);

// A model ready for inference, with its vocabulary.
struct Loaded {
  T5ForConditionalGeneration model;
  Device device;
  Vocab vocab;

  // Reads the trie, then the configuration and weights, then builds the model;
  // the first failure ends it.
  static Result<Loaded> load(const std::filesystem::path& model_dir,
                             const std::filesystem::path& vocab_path);
};

// What the files a load reads were like: for each, whether it was there and
// its identity, kind, size and change time. Two stamps are equal only while
// none of the files appeared, went or changed.
struct ModelFilesStamp {
  struct File {
    bool present = false;
    std::uint64_t device = 0, inode = 0, mode = 0, size = 0;
    std::int64_t modified_s = 0, modified_ns = 0;
    friend bool operator==(const File&, const File&) = default;
  };
  File pack, safetensors, config, vocab;
  friend bool operator==(const ModelFilesStamp&, const ModelFilesStamp&) = default;
};

// The stamp of the files Loaded::load would read now (links followed); it
// opens nothing, so a FIFO among them cannot block it.
ModelFilesStamp stamp_model_files(const std::filesystem::path& model_dir,
                                  const std::filesystem::path& vocab_path);

// Bounds of the model files that are read whole: far above any real model,
// far below what would exhaust memory ("model.safetensors" is mapped, not read).
inline constexpr std::uint64_t kMaxVocabBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxConfigBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxPackBytes = std::uint64_t{2} << 30;

// The whole file, a regular one (a link is followed) of at most `max_bytes`;
// a failure carries the operating system's message, or says what the file is
// not.
Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes);

}  // namespace vanterol_qorin::provider
