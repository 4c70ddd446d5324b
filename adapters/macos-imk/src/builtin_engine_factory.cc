#include "vanterol/core/builtin_shared_data.h"
#include "vanterol/core/roman_lookup/transliterator.h"
#include "vanterol/macos_imk/engine_factory.h"

namespace vanterol_macos_imk {

// Every engine of the process, of every adapter object, is assembled from the
// one shared lexicon model and trie: only the first call builds them, and the
// decoders each engine adds are its own.
EngineFactory builtin_engine_factory() {
  return [](const vanterol_core::decoder::DecoderConfig& config) -> EngineResult {
    using vanterol_core::roman_lookup::Transliterator;
    auto shared = vanterol_core::builtin::shared_data();
    if (!shared) return tl::unexpected(shared.error().display());
    return std::make_unique<const Transliterator>(
        Transliterator::from_shared_data_with_config(*shared, config));
  };
}

}  // namespace vanterol_macos_imk
