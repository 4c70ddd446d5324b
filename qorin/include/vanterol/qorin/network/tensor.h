// A small CPU tensor: row-major, rank at most 4, contiguous, over a shared
// immutable buffer.
//
// Every operation checks its shapes, axes and indices and reports a mismatch
// as an error value; the kernels underneath assume valid shapes. Operations
// never modify their inputs, so tensors that share a buffer (a reshape, a
// cached key tensor) stay valid for as long as any holder keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vanterol/qorin/error.h"

namespace vanterol_qorin::network {

enum class DType : std::uint8_t { F32, U32, U8 };

const char* dtype_name(DType dtype);

inline constexpr std::size_t kMaxTensorRank = 4;

// Axis sizes, outermost first.
using Shape = std::vector<std::size_t>;

// "[2, 3, 4]".
std::string shape_string(const Shape& shape);

class Tensor {
 public:
  // An empty 32-bit float tensor of shape [0].
  Tensor();

  static Result<Tensor> from_f32(Shape shape, std::vector<float> values);
  static Result<Tensor> from_u32(Shape shape, std::vector<std::uint32_t> values);
  static Result<Tensor> from_u8(Shape shape, std::vector<std::uint8_t> values);
  static Result<Tensor> full(Shape shape, float value);

  DType dtype() const { return dtype_; }
  const Shape& shape() const { return shape_; }
  std::size_t rank() const { return shape_.size(); }
  std::size_t numel() const { return numel_; }
  // Size of one axis; an axis past the rank is an error.
  Result<std::size_t> dim(std::size_t axis) const;

  // The elements in row-major order; empty when T is not the element type.
  template <typename T>
  std::span<const T> values() const;

  // Same elements under another shape of equal element count; shares the buffer.
  Result<Tensor> reshape(Shape shape) const;

  bool shares_buffer_with(const Tensor& other) const { return data_ == other.data_; }

 private:
  Tensor(DType dtype, Shape shape, std::size_t numel, std::shared_ptr<const void> owner,
         const void* data)
      : dtype_(dtype), shape_(std::move(shape)), numel_(numel), owner_(std::move(owner)),
        data_(data) {}

  template <typename T>
  static Result<Tensor> adopt(DType dtype, Shape shape, std::vector<T> values);

  DType dtype_;
  Shape shape_;
  std::size_t numel_;
  std::shared_ptr<const void> owner_;
  const void* data_;
};

template <>
std::span<const float> Tensor::values<float>() const;
template <>
std::span<const std::uint32_t> Tensor::values<std::uint32_t>() const;
template <>
std::span<const std::uint8_t> Tensor::values<std::uint8_t>() const;

// Matrix product over the last two axes: [..., m, k] x [..., k, n] -> [..., m, n].
// Both operands have the same rank (2 to 4) and equal leading axes.
Result<Tensor> matmul(const Tensor& a, const Tensor& b);

// a x bᵀ over the last two axes, reading b (…, n × k, row-major) in place as
// its k × n transpose. b is either rank 2, applied to every leading index of a,
// or has a's rank and leading axes. This is how out × in weights are applied.
Result<Tensor> matmul_transposed(const Tensor& a, const Tensor& b);

// Swaps two axes (a copy in the new row-major order).
Result<Tensor> transpose(const Tensor& t, std::size_t axis0, std::size_t axis1);
// Reorders the axes: result axis i is input axis axes[i].
Result<Tensor> permute(const Tensor& t, std::span<const std::size_t> axes);
// Inserts an axis of size 1 before `axis` (axis may equal the rank).
Result<Tensor> unsqueeze(const Tensor& t, std::size_t axis);
// Tiles the tensor: axis i repeated repeats[i] times (one count per axis).
Result<Tensor> repeat(const Tensor& t, std::span<const std::size_t> repeats);
// Joins tensors of one element type whose shapes differ only along `axis`.
Result<Tensor> cat(std::span<const Tensor> parts, std::size_t axis);
// Rows of t along axis 0 picked by a rank-1 tensor of 32-bit indices.
Result<Tensor> index_select(const Tensor& t, const Tensor& indices);
// The slice at `index` along `axis`, with that axis removed.
Result<Tensor> select(const Tensor& t, std::size_t axis, std::size_t index);

// Element-wise arithmetic on 32-bit floats with broadcasting (axes aligned
// from the last; an axis of size 1 stretches).
Result<Tensor> add(const Tensor& a, const Tensor& b);
Result<Tensor> mul(const Tensor& a, const Tensor& b);
Result<Tensor> div(const Tensor& a, const Tensor& b);
Result<Tensor> add_scalar(const Tensor& t, double value);
Result<Tensor> mul_scalar(const Tensor& t, double value);
Result<Tensor> sqr(const Tensor& t);
Result<Tensor> sqrt(const Tensor& t);
// Mean over the last axis, which stays with size 1.
Result<Tensor> mean_last_keepdim(const Tensor& t);
// Converts any element type to 32-bit float (a no-op for F32).
Result<Tensor> to_f32(const Tensor& t);
// Element-wise choice: on_true where the 8-bit mask is non-zero, else on_false;
// all three shapes must match.
Result<Tensor> where(const Tensor& mask, const Tensor& on_true, const Tensor& on_false);
// Softmax over the last axis.
Result<Tensor> softmax_last(const Tensor& t);
// Rows of a V × D table for every 32-bit id: ids.shape + [D]; each id below V.
Result<Tensor> embedding(const Tensor& ids, const Tensor& table);

enum class ActivationFunction : std::uint8_t {
  GeluErf,
  GeluTanh,
  Relu,
  Relu2,
  Relu6,
  Silu,
  Sigmoid,
  HardSigmoid,
  HardSwish,
  Swiglu,  // halves the last axis: silu(first half) * second half
  Elu,     // parameter: alpha
  LeakyRelu,  // parameter: negative slope
};

Result<Tensor> activate(const Tensor& t, ActivationFunction activation, double parameter = 0.0);

}  // namespace vanterol_qorin::network
