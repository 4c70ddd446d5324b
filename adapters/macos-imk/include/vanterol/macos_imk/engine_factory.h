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

// Builds an engine over the built-in lexicon data, from the process's one
// shared lexicon model and trie. Runs only on a warm-up thread: the first call
// of the process builds that model and takes a noticeable time.
EngineFactory builtin_engine_factory();

}  // namespace vanterol_macos_imk
