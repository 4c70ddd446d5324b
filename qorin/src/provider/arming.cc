/*
 * Arms a single process-wide provider from explicit paths, environment variables or a resource
 * directory, and offers operations on it afterwards. The init functions all end in
 * init_from_paths, which fills the cell and registers the provider with the decoder. The
 * preflight, probe, release and load_failure functions fetch it through armed_provider and cope
 * with there being none.
 */
#include "vanterol/qorin/provider/arming.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "vanterol/core/decoder/span_proposal.h"
#include "vanterol/qorin/provider/diagnostics.h"
#include "vanterol/qorin/provider/status_text.h"
#include "vanterol/support/utf8.h"

namespace vanterol_qorin::provider {

namespace {

// Set once, never emptied or replaced.
struct ProviderCell {
  std::once_flag once;
  std::shared_ptr<QorinProvider> provider;
  // Published after provider is written, so readers can check it without taking part in call_once.
  std::atomic<bool> set{false};
};

ProviderCell& provider_cell() {
  static auto* cell = new ProviderCell;  // never destroyed: the provider lives to the end
  return *cell;
}

// Unset and invalid UTF-8 values both count as absent.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !vanterol_support::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

// The acquire load pairs with the release store in init_from_paths; seeing true guarantees that
// the provider pointer is visible. Before arming, the result is null.
std::shared_ptr<QorinProvider> armed_provider() {
  ProviderCell& cell = provider_cell();
  return cell.set.load(std::memory_order_acquire) ? cell.provider : nullptr;
}

// Returns false without touching the cell when the weights or vocab are missing. Once a provider
// is armed, a later successful call keeps the first one, whatever paths it was given, and
// registers that one again.
bool init_from_paths(const std::filesystem::path& model_dir, const std::filesystem::path& vocab_path) {
  if (!model_weights_present(model_dir) || !path_exists(vocab_path)) {
    if (diagnostics::enabled()) {
      diagnostics::emit(diagnostics::Level::Warn,
                        "qorin model/vocab not found; staying on Standard decoding",
                        {{"dir", diagnostics::quoted(model_dir.native())},
                         {"vocab", diagnostics::quoted(vocab_path.native())}});
    }
    return false;
  }
  auto fresh = std::make_shared<QorinProvider>(model_dir, vocab_path);
  ProviderCell& cell = provider_cell();
  // Concurrent callers wait here until the winner has stored its provider, so reading the cell
  // below is sound.
  std::call_once(cell.once, [&] {
    cell.provider = fresh;
    cell.set.store(true, std::memory_order_release);
  });
  // Register the provider the cell holds, so that two armings racing each
  // other cannot leave the cell and the registry with different providers.
  vanterol_core::decoder::register_span_proposal_provider(cell.provider);
  return true;
}

bool init_from_env() {
  const auto dir = unicode_env(kModelDirEnv);
  if (!dir) return false;
  const auto vocab = unicode_env(kVocabEnv);
  if (!vocab) return false;
  return init_from_paths(*dir, *vocab);
}

bool init_from_resource_dir(const std::filesystem::path& dir) {
  const auto paths = resolve_model_paths(dir);
  if (!paths) return false;
  return init_from_paths(paths->model_dir, paths->vocab_path);
}

// Only decides, arming nothing. A resource directory that resolves wins over the environment; one
// that does not resolve falls through to the environment paths, which count only if both weights
// and vocab are present.
ArmingSource windows_arming_source(const std::optional<std::filesystem::path>& resource_dir,
                                   const std::optional<ModelPaths>& from_env) {
  if (resource_dir && resolve_model_paths(*resource_dir)) return ArmingSource::ResourceDir;
  if (!from_env) return ArmingSource::None;
  if (model_weights_present(from_env->model_dir) && path_exists(from_env->vocab_path)) {
    return ArmingSource::Environment;
  }
  return ArmingSource::None;
}

// Reads config and weights from disk and drops the result, leaving the provider's loaded model
// alone.
void preflight() {
  const auto provider = armed_provider();
  if (!provider) {
    write_status("PREFLIGHT: no provider registered");
    return;
  }
  auto parts = read_config_and_weights(provider->model_dir());
  write_status(parts ? std::string("PREFLIGHT OK (config+weights; vocab skipped)")
                     : "PREFLIGHT FAILED: " + parts.error().to_string());
}

void probe() {
  const auto provider = armed_provider();
  if (!provider) {
    write_status("PROBE: no provider registered");
    return;
  }
  // Loaded outside the lock: a running proposal is not held up by the load.
  auto fresh = Loaded::load(provider->model_dir(), provider->vocab_path());
  // A failed load returns here, before the swap, so a model already in place stays.
  if (!fresh) {
    write_status("PROBE: LOAD FAILED: " + fresh.error().to_string());
    return;
  }
  {
    std::optional<Loaded> replaced;
    if (auto loaded = provider->loaded().lock()) {
      replaced = std::move(**loaded);
      (*loaded)->emplace(std::move(*fresh));
    }
  }  // the replaced model goes after the lock is released
  // Reached only after a successful load, so an earlier failure no longer shows.
  provider->forget_load_failure();
  write_status("PROBE: LOAD OK");
}

void release() {
  const auto provider = armed_provider();
  if (!provider) return;
  // Declared outside the if so that the model is destroyed after the lock is released.
  std::optional<Loaded> dropped;
  if (auto loaded = provider->loaded().lock()) {
    dropped = std::move(**loaded);
    (*loaded)->reset();
  }
}

// Empty when no provider is armed.
std::string load_failure() {
  const auto provider = armed_provider();
  return provider ? provider->load_failure() : std::string();
}

}  // namespace vanterol_qorin::provider
