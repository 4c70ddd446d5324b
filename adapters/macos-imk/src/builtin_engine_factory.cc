#include "vanterol/macos_imk/engine_factory.h"

namespace vanterol_macos_imk {

// The built-in Transliterator is not part of the build yet; until it is wired
// here, warm-up reports a failure and the adapter lets every key through.
EngineFactory builtin_engine_factory() {
  return [](const vanterol_core::decoder::DecoderConfig&) -> EngineResult {
    return tl::unexpected(std::string("the built-in engine is not available in this build"));
  };
}

}  // namespace vanterol_macos_imk
