// Arming the proposer: the process-wide provider, its registration with the
// decoder, and the preflight, probe and release operations on it.
//
// Arming only checks that the model files exist; the model loads on the first
// proposal or at a probe. The first provider armed stays for the whole process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vanterol/qorin/provider/model_loading.h"
#include "vanterol/qorin/provider/qorin_provider.h"

namespace vanterol_qorin::provider {

inline constexpr const char* kModelDirEnv = "VANTEROL_QORIN_MODEL_DIR";
inline constexpr const char* kVocabEnv = "VANTEROL_QORIN_VOCAB";

// The first provider armed in the process, or null before any arming.
std::shared_ptr<QorinProvider> armed_provider();

// Creates a provider over the two paths when the weights and the trie exist,
// keeps the first one process-wide and registers that one with the decoder.
// Otherwise records a WARN event and answers false.
bool init_from_paths(const std::filesystem::path& model_dir, const std::filesystem::path& vocab_path);

// Arms from VANTEROL_QORIN_MODEL_DIR and VANTEROL_QORIN_VOCAB (the trie file
// itself); false, silently, when either is unset or not UTF-8.
bool init_from_env();

// Arms from a directory holding the weights and "vocab.trie"; false, silently,
// when they are not there.
bool init_from_resource_dir(const std::filesystem::path& dir);

enum class ArmingSource : std::uint8_t { ResourceDir = 0, Environment = 1, None = 2 };

// Which source would arm, without arming.
ArmingSource windows_arming_source(const std::optional<std::filesystem::path>& resource_dir,
                                   const std::optional<ModelPaths>& from_env);

// Checks the configuration and weights of the armed provider's directory
// (not the trie, not the model build) and writes the status line.
void preflight();

// Loads the armed provider's model now, replacing any loaded one, and writes
// the status line.
void probe();

// Drops the armed provider's loaded model; the next proposal loads it again.
void release();

// Why the armed provider's last lazy load failed; empty without a provider or
// a failed load.
std::string load_failure();

}  // namespace vanterol_qorin::provider
