#include "vanterol/core/roman_lookup/engine/transliterator.h"
#include "vanterol/macos_imk/engine_factory.h"

namespace vanterol_macos_imk {

// Every call builds a complete, independent engine over the embedded blobs;
// only the dictionary image and the provider registry are shared.
EngineFactory builtin_engine_factory() {
  return [](const vanterol_core::decoder::DecoderConfig& config) -> EngineResult {
    auto engine = vanterol_core::roman_lookup::Transliterator::from_default_data_with_config(config);
    if (!engine) return tl::unexpected(engine.error().display());
    return std::make_unique<const vanterol_core::roman_lookup::Transliterator>(std::move(*engine));
  };
}

}  // namespace vanterol_macos_imk
