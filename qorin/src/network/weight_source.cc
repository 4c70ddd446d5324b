/*
 * Looks up tensors by name in a Safetensors collection and turns them into f32 Tensor values.
 * WeightSource carries a dotted prefix, so nested parts of a network can ask for weights by short
 * name. Failures come back as error Results.
 */
#include "vanterol/qorin/network/weight_source.h"

namespace vanterol_qorin::network {

Result<Tensor> safetensors_entry_to_f32(const SafetensorsEntry& entry) {
  // Rank is checked before any values are converted, so an oversized entry fails early.
  if (entry.shape.size() > kMaxTensorRank) {
    return fail("tensor " + entry.name + " has rank " + std::to_string(entry.shape.size()));
  }
  auto values = safetensors_entry_f32_values(entry);
  if (!values) return tl::unexpected<Error>(std::move(values.error()));
  Shape shape(entry.shape.begin(), entry.shape.end());
  return Tensor::from_f32(std::move(shape), std::move(*values));
}

Result<Tensor> load_f32(const Safetensors& tensors, std::string_view name) {
  const SafetensorsEntry* entry = tensors.find(name);
  if (!entry) return fail("cannot find tensor " + std::string(name));
  return safetensors_entry_to_f32(*entry);
}

// With prefix "a.b", the name "c" gives "a.b.c"; an empty prefix adds no leading dot.
std::string WeightSource::full_name(std::string_view name) const {
  std::string full = prefix_;
  if (!full.empty()) full += '.';
  full += name;
  return full;
}

// Extends a copy, so the same source can branch into several children.
WeightSource WeightSource::push_prefix(std::string_view segment) const {
  WeightSource next = *this;
  next.prefix_ = full_name(segment);
  return next;
}

WeightSource WeightSource::push_prefix(std::size_t index) const {
  return push_prefix(std::to_string(index));
}

Result<Tensor> WeightSource::get(const Shape& shape, std::string_view name) const {
  const std::string full = full_name(name);
  const SafetensorsEntry* entry = tensors_.find(full);
  if (!entry) return fail("cannot find tensor " + full);
  const Shape actual(entry->shape.begin(), entry->shape.end());
  // Compared before conversion; a mismatch reports both shapes.
  if (actual != shape) {
    return fail("shape mismatch for " + full + ", expected " + shape_string(shape) + ", got " +
                shape_string(actual));
  }
  return safetensors_entry_to_f32(*entry);
}

// Takes the complete name; prefix_ is not applied.
bool WeightSource::contains_tensor(std::string_view full_name) const {
  return tensors_.find(full_name) != nullptr;
}

}  // namespace vanterol_qorin::network
