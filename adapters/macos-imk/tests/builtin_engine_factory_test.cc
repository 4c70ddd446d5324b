// Every adapter object's engines come from the process's one lexicon model.
#include "vanterol/macos_imk/engine_factory.h"

#include <gtest/gtest.h>

#include "vanterol/core/roman_lookup/transliterator.h"
#include "vanterol/macos_imk/decoder_configs.h"

namespace vanterol_macos_imk {
namespace {

using vanterol_core::roman_lookup::Transliterator;

const Transliterator& as_transliterator(const EngineResult& made) {
  EXPECT_TRUE(made && *made);
  const auto* engine = dynamic_cast<const Transliterator*>(made->get());
  EXPECT_NE(engine, nullptr);
  return *engine;
}

// Two adapter objects each take a factory; the live engine of one and the
// refiner of the other share the first one's model and trie.
TEST(BuiltinEngineFactory, EnginesOfEveryAdapterShareOneModel) {
  const EngineFactory first_adapter = builtin_engine_factory();
  const EngineFactory second_adapter = builtin_engine_factory();
  const auto live = first_adapter(macos_live_decoder_config());
  const auto refiner = second_adapter(visible_refiner_decoder_config("static-test"));
  const Transliterator& a = as_transliterator(live);
  const Transliterator& b = as_transliterator(refiner);
  EXPECT_EQ(a.data().get(), b.data().get());
  EXPECT_EQ(a.manager().composer.get(), b.manager().composer.get());
  // Each keeps its own configuration and decoders.
  EXPECT_NE(a.manager().weighted.get(), b.manager().weighted.get());
  EXPECT_EQ(b.manager().config.mode, vanterol_core::decoder::DecoderMode::Hybrid);
}

}  // namespace
}  // namespace vanterol_macos_imk
