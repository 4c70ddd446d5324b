/*
 * Writes a small safetensors image in memory, parses it back and loads tensors from it by name. A
 * stored tensor of rank 5 and an absent name must fail with exact messages, while a half-precision
 * tensor must load as floats.
 */
#include "vanterol/qorin/network/weight_source.h"

#include <gtest/gtest.h>

#include "vanterol/qorin/formats/safetensors.h"

namespace vanterol_qorin::network {
namespace {

using namespace vanterol_qorin::formats;

using formats::Safetensors;
using formats::SafetensorsDType;
using formats::SafetensorsWriteItem;

TEST(WeightSource, TensorsThatCannotBecomeF32AreErrors) {
  const std::vector<SafetensorsWriteItem> items = {
      {"deep", SafetensorsDType::F32, {1, 1, 1, 1, 1}, {1.0f}},
      {"w", SafetensorsDType::F16, {2}, {0.5f, -4.0f}},
  };
  auto bytes = formats::write_safetensors(items);
  ASSERT_TRUE(bytes);
  auto st = Safetensors::from_bytes(*bytes);
  ASSERT_TRUE(st);
  auto deep = load_f32(*st, "deep");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "tensor deep has rank 5");
  auto missing = load_f32(*st, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cannot find tensor nope");
  // Both stored values are exact in half precision, so widening them to float allows an equality
  // check.
  auto w = load_f32(*st, "w");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->shape(), Shape{2});
  EXPECT_EQ(w->values<float>()[1], -4.0f);
}

}  // namespace
}  // namespace vanterol_qorin::network
