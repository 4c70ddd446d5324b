// How the adapter's warm-up gets its engines: one call per engine, with the
// decoder configuration that engine is built for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "vanterol/core/decoder/decoder_types.h"
#include "vanterol/session/segment_model.h"

namespace vanterol_macos_imk {

using EngineResult = tl::expected<std::unique_ptr<const vanterol_session::Engine>, std::string>;
using EngineFactory = std::function<EngineResult(const vanterol_core::decoder::DecoderConfig&)>;

// Builds a complete engine from the built-in lexicon data. Runs only on a
// warm-up thread: it takes a noticeable time.
EngineFactory builtin_engine_factory();

}  // namespace vanterol_macos_imk
