// Named model weights under a current name prefix.
//
// Loaders push one name segment per level of the model ("decoder", "block",
// "3", "layer", ...) and ask for each weight with the shape they expect; the
// tensor comes back as a 32-bit float copy the caller owns, so the file
// mapping or buffer underneath can go once the model is built.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vanterol/qorin/error.h"
#include "vanterol/qorin/formats/safetensors.h"
#include "vanterol/qorin/network/tensor.h"

namespace vanterol_qorin::network {

using formats::Safetensors;
using formats::SafetensorsEntry;

// The entry as a 32-bit float tensor: F32, F16, BF16 and F64 are converted;
// other element types and tensors of rank above 4 are errors.
Result<Tensor> safetensors_entry_to_f32(const SafetensorsEntry& entry);
// The named tensor of `tensors`, converted as above.
Result<Tensor> load_f32(const Safetensors& tensors, std::string_view name);

// Where tensors live and compute. Only the CPU exists here.
enum class Device { Cpu };

class WeightSource {
 public:
  explicit WeightSource(Safetensors tensors) : tensors_(std::move(tensors)) {}

  // A source whose prefix is this one's followed by "." and the segment (no
  // "." before the first segment).
  WeightSource push_prefix(std::string_view segment) const;
  WeightSource push_prefix(std::size_t index) const;

  // The tensor prefix + "." + name, which must exist and have exactly `shape`.
  Result<Tensor> get(const Shape& shape, std::string_view name) const;

  // Whether a tensor of this full name (prefix not applied) exists.
  bool contains_tensor(std::string_view full_name) const;

  const std::string& prefix() const { return prefix_; }
  Device device() const { return Device::Cpu; }
  DType dtype() const { return DType::F32; }

 private:
  std::string full_name(std::string_view name) const;

  Safetensors tensors_;
  std::string prefix_;
};

}  // namespace vanterol_qorin::network
