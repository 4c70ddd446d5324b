/*
 * Implements dense CPU tensors of 32-bit floats, 32-bit unsigned integers and bytes, with the
 * operations a transformer needs. A tensor refers to a shared, constant buffer, so operations
 * build new buffers, while reshape and unsqueeze give another shape to the same one. Most
 * operations check types and shapes first, size the result with checked_numel, fill a vector in
 * row-major order and hand it to a from_ function, which checks the count again. Matrix products
 * go through Eigen and, when large, through the worker pool; the other operations run on the
 * calling thread. Failures come back as Result errors.
 */
#include "vanterol/qorin/network/tensor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include <Eigen/Core>

#include "worker_pool_internal.h"

namespace vanterol_qorin::network {
namespace {

Error tensor_error(std::string message) { return Error(std::move(message)); }

std::size_t dtype_size(DType dtype) {
  switch (dtype) {
    case DType::F32:
    case DType::U32:
      return 4;
    case DType::U8:
      return 1;
  }
  return 1;
}

// Element count of a shape, or nothing when the shape is too deep or its
// byte size would not fit in memory arithmetic.
Result<std::size_t> checked_numel(const Shape& shape, DType dtype) {
  // The fixed-size stride arrays and the four nested loops below rely on this bound, since tensors
  // with elements of their own pass through here when they are built.
  if (shape.size() > kMaxTensorRank) {
    return tl::make_unexpected(tensor_error("tensor rank " + std::to_string(shape.size()) +
                                            " exceeds " + std::to_string(kMaxTensorRank)));
  }
  // The limit counts elements and leaves a factor of eight to spare in bytes. With a 64-bit size
  // type and 4-byte elements it is 2^59 - 1.
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / 8 / dtype_size(dtype);
  std::size_t n = 1;
  for (std::size_t d : shape) {
    // Dividing before multiplying means n * d never wraps. A zero extent skips the division and
    // makes the count 0 from then on. An empty shape keeps the count 1, as for a scalar.
    if (d != 0 && n > limit / d) {
      return tl::make_unexpected(tensor_error("tensor shape " + shape_string(shape) + " is too large"));
    }
    n *= d;
  }
  return n;
}

Error dtype_error(std::string_view op, const Tensor& t, DType want) {
  return tensor_error(std::string(op) + ": expected " + dtype_name(want) + ", got " +
                      dtype_name(t.dtype()));
}

Error rank_error(std::string_view op, const Tensor& t) {
  return tensor_error(std::string(op) + ": unsupported shape " + shape_string(t.shape()));
}

Error shape_pair_error(std::string_view op, const Tensor& a, const Tensor& b) {
  return tensor_error(std::string(op) + ": shape mismatch, lhs " + shape_string(a.shape()) +
                      ", rhs " + shape_string(b.shape()));
}

// Multiplies the extents in the half-open range from..to. An empty range gives 1, so the loops
// over outer axes run once when the axis is 0.
std::size_t product(const Shape& shape, std::size_t from, std::size_t to) {
  std::size_t n = 1;
  for (std::size_t i = from; i < to; ++i) n *= shape[i];
  return n;
}

// Generic element accessor for copies that only move elements around.
template <typename Fn>
Result<Tensor> with_dtype(const Tensor& t, Fn&& fn) {
  // The function object is instantiated for all three element types, so a generic lambda passed
  // here must compile for each of them and return a Result<Tensor>.
  switch (t.dtype()) {
    case DType::F32:
      return fn(t.values<float>());
    case DType::U32:
      return fn(t.values<std::uint32_t>());
    case DType::U8:
      return fn(t.values<std::uint8_t>());
  }
  return tl::make_unexpected(tensor_error("unknown element type"));
}

// Lets generic code build a tensor from a vector of T; the specialisations map T to the matching
// from_ function and thus to the right DType.
template <typename T>
Result<Tensor> make(Shape shape, std::vector<T> values);

template <>
Result<Tensor> make<float>(Shape shape, std::vector<float> values) {
  return Tensor::from_f32(std::move(shape), std::move(values));
}
template <>
Result<Tensor> make<std::uint32_t>(Shape shape, std::vector<std::uint32_t> values) {
  return Tensor::from_u32(std::move(shape), std::move(values));
}
template <>
Result<Tensor> make<std::uint8_t>(Shape shape, std::vector<std::uint8_t> values) {
  return Tensor::from_u8(std::move(shape), std::move(values));
}

// Row-major strides of a shape.
std::array<std::size_t, kMaxTensorRank> strides_of(const Shape& shape) {
  // A shape [2, 3, 4] gives 12, 4, 1. Entries past the rank stay 0.
  std::array<std::size_t, kMaxTensorRank> s{};
  std::size_t acc = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    s[i] = acc;
    acc *= shape[i];
  }
  return s;
}

// Copies t into the order of a permutation of its axes.
template <typename T>
std::vector<T> permute_copy(std::span<const T> in, const Shape& shape,
                            std::span<const std::size_t> axes, Shape& out_shape) {
  // Output axis i walks input axis axes[i] with that axis's stride. For [2, 3] with axes {1, 0}
  // the input strides are 3 and 1, the last two loops run 3 and 2 times with strides 1 and 3, and
  // the elements are read in the order 0, 3, 1, 4, 2, 5.
  const std::size_t r = shape.size();
  const auto in_strides = strides_of(shape);
  // Unused leading levels keep extent 1 and stride 0, so they run once and add nothing to the
  // offset.
  std::array<std::size_t, kMaxTensorRank> dims{1, 1, 1, 1};
  std::array<std::size_t, kMaxTensorRank> src{0, 0, 0, 0};
  out_shape.assign(r, 0);
  // Right-align into four loop levels.
  for (std::size_t i = 0; i < r; ++i) {
    out_shape[i] = shape[axes[i]];
    dims[kMaxTensorRank - r + i] = shape[axes[i]];
    src[kMaxTensorRank - r + i] = in_strides[axes[i]];
  }
  std::vector<T> out;
  out.reserve(in.size());
  for (std::size_t a = 0; a < dims[0]; ++a)
    for (std::size_t b = 0; b < dims[1]; ++b)
      for (std::size_t c = 0; c < dims[2]; ++c) {
        const std::size_t base = a * src[0] + b * src[1] + c * src[2];
        for (std::size_t d = 0; d < dims[3]; ++d) out.push_back(in[base + d * src[3]]);
      }
  return out;
}

// Broadcast shape of two shapes aligned from the last axis.
Result<Shape> broadcast_shape(std::string_view op, const Tensor& a, const Tensor& b) {
  // Shapes [4, 1, 3] and [2, 3] give [4, 2, 3]: the shorter one is treated as if it had leading
  // extents of 1.
  const Shape& sa = a.shape();
  const Shape& sb = b.shape();
  const std::size_t r = std::max(sa.size(), sb.size());
  Shape out(r, 1);
  for (std::size_t i = 0; i < r; ++i) {
    const std::size_t da = i < r - sa.size() ? 1 : sa[i - (r - sa.size())];
    const std::size_t db = i < r - sb.size() ? 1 : sb[i - (r - sb.size())];
    // Extents must be equal or one of them must be 1. An extent of 0 against 1 passes and gives 0,
    // so the result is empty.
    if (da != db && da != 1 && db != 1) return tl::make_unexpected(shape_pair_error(op, a, b));
    out[i] = da == 1 ? db : da;
  }
  return out;
}

// Strides of `shape` seen through the broadcast `out` shape (0 on stretched
// axes), right-aligned to four levels.
std::array<std::size_t, kMaxTensorRank> broadcast_strides(const Shape& shape, const Shape& out) {
  // For [3, 1] inside [2, 3, 4] the result is 0, 0, 1, 0: just the axis of extent 3 moves through
  // the data, and the others read the same element again.
  std::array<std::size_t, kMaxTensorRank> s{0, 0, 0, 0};
  const auto own = strides_of(shape);
  const std::size_t off = kMaxTensorRank - out.size();
  const std::size_t lead = out.size() - shape.size();
  for (std::size_t i = 0; i < shape.size(); ++i) {
    s[off + lead + i] = shape[i] == 1 ? 0 : own[i];
  }
  return s;
}

// Applies op to each pair of floats, with a on the left, an order that division depends on. Equal
// shapes take a plain loop; other shapes are walked through their broadcast strides.
template <typename Op>
Result<Tensor> binary(std::string_view op_name, const Tensor& a, const Tensor& b, Op op) {
  if (a.dtype() != DType::F32) return tl::make_unexpected(dtype_error(op_name, a, DType::F32));
  if (b.dtype() != DType::F32) return tl::make_unexpected(dtype_error(op_name, b, DType::F32));
  auto va = a.values<float>();
  auto vb = b.values<float>();
  if (a.shape() == b.shape()) {
    std::vector<float> out(va.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = op(va[i], vb[i]);
    return Tensor::from_f32(a.shape(), std::move(out));
  }
  auto shape = broadcast_shape(op_name, a, b);
  if (!shape) return tl::make_unexpected(shape.error());
  // Broadcasting can make the result far larger than either input, as with [n, 1] and [1, n], so
  // its size is checked before memory is reserved.
  auto n = checked_numel(*shape, DType::F32);
  if (!n) return tl::make_unexpected(n.error());
  const auto sa = broadcast_strides(a.shape(), *shape);
  const auto sb = broadcast_strides(b.shape(), *shape);
  std::array<std::size_t, kMaxTensorRank> dims{1, 1, 1, 1};
  for (std::size_t i = 0; i < shape->size(); ++i) dims[kMaxTensorRank - shape->size() + i] = (*shape)[i];
  std::vector<float> out;
  out.reserve(*n);
  for (std::size_t i0 = 0; i0 < dims[0]; ++i0)
    for (std::size_t i1 = 0; i1 < dims[1]; ++i1)
      for (std::size_t i2 = 0; i2 < dims[2]; ++i2) {
        // The offsets of the three outer levels are fixed here, so the inner loop just adds
        // multiples of the last strides.
        const std::size_t ba = i0 * sa[0] + i1 * sa[1] + i2 * sa[2];
        const std::size_t bb = i0 * sb[0] + i1 * sb[1] + i2 * sb[2];
        for (std::size_t i3 = 0; i3 < dims[3]; ++i3) {
          out.push_back(op(va[ba + i3 * sa[3]], vb[bb + i3 * sb[3]]));
        }
      }
  return Tensor::from_f32(std::move(*shape), std::move(out));
}

template <typename Op>
Result<Tensor> unary(std::string_view op_name, const Tensor& t, Op op) {
  if (t.dtype() != DType::F32) return tl::make_unexpected(dtype_error(op_name, t, DType::F32));
  auto v = t.values<float>();
  std::vector<float> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = op(v[i]);
  return Tensor::from_f32(t.shape(), std::move(out));
}

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMap = Eigen::Map<const RowMatrix>;
using ConstColMap = Eigen::Map<const Eigen::MatrixXf>;
using RowMap = Eigen::Map<RowMatrix>;

// Products at least this large (multiply-adds) are cut into pieces of
// kProductPiece output rows or columns for the worker pool. Both numbers are
// fixed so that the pieces, and with them the rounding, never depend on the
// thread count; the inner dimension is never split.
constexpr std::size_t kParallelWork = std::size_t{1} << 18;
constexpr std::size_t kProductPiece = 64;

// c (m × n, row-major) = a (m × k, row-major) × B, where B is b read as a
// row-major k × n matrix, or, when b_transposed, b is row-major n × k and B is
// its transpose read in place (column-major k × n).
void gemm(const float* a, const float* b, bool b_transposed, float* c, std::size_t m,
          std::size_t k, std::size_t n, bool may_split) {
  // With no output elements there is nothing to write.
  if (m == 0 || n == 0) return;
  const auto em = static_cast<Eigen::Index>(m);
  const auto ek = static_cast<Eigen::Index>(k);
  const auto en = static_cast<Eigen::Index>(n);
  RowMap cm(c, em, en);
  // A sum over no terms is 0, so the output is cleared without forming maps over empty inputs.
  if (k == 0) {
    cm.setZero();
    return;
  }
  ConstRowMap am(a, em, ek);
  // Generic because the two ways of reading B are different Eigen types; each call below
  // instantiates the product for its own storage order.
  auto run = [&](const auto& bm) {
    const bool split = may_split && m * n * k >= kParallelWork && std::max(m, n) > kProductPiece;
    if (!split) {
      // noalias lets Eigen write straight into c without a temporary. That is correct only while c
      // overlaps neither input, which holds because batched_product passes a fresh buffer.
      cm.noalias() = am * bm;
      return;
    }
    // Cuts along the longer side. For one row times a 512 × 32000 matrix, m is 1 and n is 32000,
    // so the cut is by columns and gives 500 pieces.
    const bool by_rows = m >= n;
    const std::size_t extent = by_rows ? m : n;
    // Rounds up: an extent of 130 gives pieces of 64, 64 and 2.
    const std::size_t pieces = (extent + kProductPiece - 1) / kProductPiece;
    // Each piece writes its own rows or columns of c, so the tasks need no lock.
    detail::parallel_for(pieces, [&](std::size_t p) {
      const auto start = static_cast<Eigen::Index>(p * kProductPiece);
      const auto len = static_cast<Eigen::Index>(std::min(kProductPiece, extent - p * kProductPiece));
      if (by_rows) {
        cm.middleRows(start, len).noalias() = am.middleRows(start, len) * bm;
      } else {
        cm.middleCols(start, len).noalias() = am * bm.middleCols(start, len);
      }
    });
  };
  // Row-major n × k storage puts element (row, col) of the transpose at b[col * k + row], which is
  // exactly a column-major k × n matrix, so no copy is made.
  if (b_transposed) {
    run(ConstColMap(b, ek, en));
  } else {
    run(ConstRowMap(b, ek, en));
  }
}

// Batched product over the leading axes. Small batches run their products in
// order; many independent products are spread over the pool whole.
Result<Tensor> batched_product(std::string_view op, const Tensor& a, const Tensor& b,
                               bool b_transposed) {
  if (a.dtype() != DType::F32) return tl::make_unexpected(dtype_error(op, a, DType::F32));
  if (b.dtype() != DType::F32) return tl::make_unexpected(dtype_error(op, b, DType::F32));
  const Shape& sa = a.shape();
  const Shape& sb = b.shape();
  if (sa.size() < 2 || sb.size() < 2) return tl::make_unexpected(shape_pair_error(op, a, b));
  // Only a transposed right side of rank 2 is shared over the leading axes. In the other cases
  // both ranks and all leading extents must match, since batches are not broadcast.
  const bool shared_rhs = b_transposed && sb.size() == 2;
  if (!shared_rhs && sa.size() != sb.size()) return tl::make_unexpected(shape_pair_error(op, a, b));
  if (!shared_rhs && !std::equal(sa.begin(), sa.end() - 2, sb.begin())) {
    return tl::make_unexpected(shape_pair_error(op, a, b));
  }
  const std::size_t r = sa.size();
  const std::size_t k = sa[r - 1];
  // Transposing swaps the roles of the last two axes of b. For a of [2, 8, 5, 64] and b of [2, 8,
  // 9, 64], the transposed form has k = 64 and n = 9 and returns [2, 8, 5, 9].
  const std::size_t bk = b_transposed ? sb[sb.size() - 1] : sb[sb.size() - 2];
  const std::size_t n = b_transposed ? sb[sb.size() - 2] : sb[sb.size() - 1];
  if (bk != k) return tl::make_unexpected(shape_pair_error(op, a, b));
  Shape out_shape = sa;
  out_shape[r - 1] = n;
  auto numel = checked_numel(out_shape, DType::F32);
  if (!numel) return tl::make_unexpected(numel.error());
  std::vector<float> out(*numel);
  const float* pa = a.values<float>().data();
  const float* pb = b.values<float>().data();
  if (shared_rhs) {
    // One weight for every leading index: a single (rows × k) product.
    const std::size_t rows = product(sa, 0, r - 1);
    // The leading axes of a are flattened into rows: [2, 5, 512] becomes one product with 10 rows,
    // which gemm can split better than two small ones.
    gemm(pa, pb, true, out.data(), rows, k, n, true);
  } else {
    const std::size_t m = sa[r - 2];
    const std::size_t batches = product(sa, 0, r - 2);
    const std::size_t a_step = m * k;
    const std::size_t b_step = k * n;
    const std::size_t c_step = m * n;
    auto one = [&](std::size_t i, bool may_split) {
      gemm(pa + i * a_step, pb + i * b_step, b_transposed, out.data() + i * c_step, m, k, n,
           may_split);
    };
    // A lone product may split itself, as there are no other batches to spread over the pool.
    if (batches == 1) {
      one(0, true);
    } else if (batches * m * n * k >= kParallelWork) {
      // Whole products are the tasks here, and may_split is false so that gemm does not start a
      // second parallel loop from inside a task.
      detail::parallel_for(batches, [&](std::size_t i) { one(i, false); });
    } else {
      // The total work is below the threshold, so each single product is as well, and all of them
      // run in order on the calling thread.
      for (std::size_t i = 0; i < batches; ++i) one(i, false);
    }
  }
  return Tensor::from_f32(std::move(out_shape), std::move(out));
}

// For a very negative x the exponential overflows to infinity and the result is 0, so infinite
// inputs give 0 or 1 and not NaN.
float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

const char* dtype_name(DType dtype) {
  switch (dtype) {
    case DType::F32:
      return "f32";
    case DType::U32:
      return "u32";
    case DType::U8:
      return "u8";
  }
  return "?";
}

std::string shape_string(const Shape& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

// A default tensor has shape [0] and no elements. The Result is dereferenced without a test
// because zero values always match that shape.
Tensor::Tensor() : Tensor(*from_f32({0}, {})) {}

template <typename T>
Result<Tensor> Tensor::adopt(DType dtype, Shape shape, std::vector<T> values) {
  // The single place where element count and shape are matched. The other operations rely on it
  // when they index a buffer by shape.
  auto n = checked_numel(shape, dtype);
  if (!n) return tl::make_unexpected(n.error());
  if (*n != values.size()) {
    return tl::make_unexpected(tensor_error("shape " + shape_string(shape) + " needs " +
                                            std::to_string(*n) + " elements, got " +
                                            std::to_string(values.size())));
  }
  // The vector moves into a shared constant owner, and its data pointer is taken before the owner
  // itself is moved on. The pointer stays valid while any tensor holds the owner, because a
  // constant vector cannot reallocate.
  auto owner = std::make_shared<const std::vector<T>>(std::move(values));
  const void* data = owner->data();
  return Tensor(dtype, std::move(shape), *n, std::move(owner), data);
}

Result<Tensor> Tensor::from_f32(Shape shape, std::vector<float> values) {
  return adopt(DType::F32, std::move(shape), std::move(values));
}
Result<Tensor> Tensor::from_u32(Shape shape, std::vector<std::uint32_t> values) {
  return adopt(DType::U32, std::move(shape), std::move(values));
}
Result<Tensor> Tensor::from_u8(Shape shape, std::vector<std::uint8_t> values) {
  return adopt(DType::U8, std::move(shape), std::move(values));
}
Result<Tensor> Tensor::full(Shape shape, float value) {
  // The size is checked before the vector is allocated, so an oversized shape comes back as an
  // error and not as a failed allocation.
  auto n = checked_numel(shape, DType::F32);
  if (!n) return tl::make_unexpected(n.error());
  return from_f32(std::move(shape), std::vector<float>(*n, value));
}

Result<std::size_t> Tensor::dim(std::size_t axis) const {
  if (axis >= shape_.size()) {
    return tl::make_unexpected(tensor_error("axis " + std::to_string(axis) +
                                            " out of range for shape " + shape_string(shape_)));
  }
  return shape_[axis];
}

// A request for the wrong element type returns an empty span and never reinterprets the bytes.
// That looks the same as an empty tensor, so callers test dtype() first.
template <>
std::span<const float> Tensor::values<float>() const {
  if (dtype_ != DType::F32) return {};
  return {static_cast<const float*>(data_), numel_};
}
template <>
std::span<const std::uint32_t> Tensor::values<std::uint32_t>() const {
  if (dtype_ != DType::U32) return {};
  return {static_cast<const std::uint32_t*>(data_), numel_};
}
template <>
std::span<const std::uint8_t> Tensor::values<std::uint8_t>() const {
  if (dtype_ != DType::U8) return {};
  return {static_cast<const std::uint8_t*>(data_), numel_};
}

// Only the shape changes; owner and data pointer are shared with this tensor. Elements keep their
// row-major order, so swapping axes needs permute instead.
Result<Tensor> Tensor::reshape(Shape shape) const {
  auto n = checked_numel(shape, dtype_);
  if (!n) return tl::make_unexpected(n.error());
  if (*n != numel_) {
    return tl::make_unexpected(tensor_error("cannot reshape " + shape_string(shape_) + " to " +
                                            shape_string(shape)));
  }
  return Tensor(dtype_, std::move(shape), numel_, owner_, data_);
}

Result<Tensor> matmul(const Tensor& a, const Tensor& b) {
  return batched_product("matmul", a, b, false);
}

Result<Tensor> matmul_transposed(const Tensor& a, const Tensor& b) {
  return batched_product("matmul", a, b, true);
}

// Output axis i is input axis axes[i], and each axis must appear exactly once. The elements are
// copied into their new order.
Result<Tensor> permute(const Tensor& t, std::span<const std::size_t> axes) {
  const std::size_t r = t.rank();
  bool valid = axes.size() == r;
  std::array<bool, kMaxTensorRank> seen{};
  for (std::size_t i = 0; valid && i < r; ++i) {
    // The range test comes first so that seen is never indexed by an axis beyond the rank.
    valid = axes[i] < r && !seen[axes[i]];
    if (valid) seen[axes[i]] = true;
  }
  if (!valid) return tl::make_unexpected(tensor_error("permute: invalid axes for shape " +
                                                      shape_string(t.shape())));
  return with_dtype(t, [&](auto in) -> Result<Tensor> {
    Shape out_shape;
    auto out = permute_copy(in, t.shape(), axes, out_shape);
    return make(std::move(out_shape), std::move(out));
  });
}

Result<Tensor> transpose(const Tensor& t, std::size_t axis0, std::size_t axis1) {
  const std::size_t r = t.rank();
  if (axis0 >= r || axis1 >= r) {
    return tl::make_unexpected(tensor_error("transpose: axes " + std::to_string(axis0) + ", " +
                                            std::to_string(axis1) + " out of range for shape " +
                                            shape_string(t.shape())));
  }
  // Starts from the identity order and swaps two entries; only the first r are passed on. For rank
  // 4 with axes 1 and 2 the order is 0, 2, 1, 3.
  std::array<std::size_t, kMaxTensorRank> axes{0, 1, 2, 3};
  std::swap(axes[axis0], axes[axis1]);
  return permute(t, std::span<const std::size_t>(axes.data(), r));
}

// The axis may equal the rank, which appends the new axis at the end. A tensor already at the
// highest rank is refused by the size check in reshape.
Result<Tensor> unsqueeze(const Tensor& t, std::size_t axis) {
  if (axis > t.rank()) {
    return tl::make_unexpected(tensor_error("unsqueeze: axis " + std::to_string(axis) +
                                            " out of range for shape " + shape_string(t.shape())));
  }
  Shape s = t.shape();
  s.insert(s.begin() + static_cast<std::ptrdiff_t>(axis), 1);
  return t.reshape(std::move(s));
}

// Tiles each axis by its count: [1, 1, 3, 3] with counts 2, 8, 1, 1 gives [2, 8, 3, 3].
Result<Tensor> repeat(const Tensor& t, std::span<const std::size_t> repeats) {
  if (repeats.size() != t.rank()) {
    return tl::make_unexpected(tensor_error("repeat: " + std::to_string(repeats.size()) +
                                            " counts for shape " + shape_string(t.shape())));
  }
  Shape out_shape = t.shape();
  for (std::size_t i = 0; i < out_shape.size(); ++i) {
    // checked_numel sees only the finished extents and could not notice one that had already
    // wrapped, so each multiplication is tested here. A count of 0 is allowed and gives an empty
    // result.
    if (repeats[i] != 0 && out_shape[i] > std::numeric_limits<std::size_t>::max() / repeats[i]) {
      return tl::make_unexpected(tensor_error("repeat: result too large"));
    }
    out_shape[i] *= repeats[i];
  }
  auto n = checked_numel(out_shape, t.dtype());
  if (!n) return tl::make_unexpected(n.error());
  return with_dtype(t, [&](auto in) -> Result<Tensor> {
    using T = typename decltype(in)::value_type;
    const std::size_t r = t.rank();
    const auto in_strides = strides_of(t.shape());
    std::array<std::size_t, kMaxTensorRank> dims{1, 1, 1, 1};
    std::array<std::size_t, kMaxTensorRank> src_dims{1, 1, 1, 1};
    std::array<std::size_t, kMaxTensorRank> src{0, 0, 0, 0};
    for (std::size_t i = 0; i < r; ++i) {
      dims[kMaxTensorRank - r + i] = out_shape[i];
      src_dims[kMaxTensorRank - r + i] = t.shape()[i];
      src[kMaxTensorRank - r + i] = in_strides[i];
    }
    std::vector<T> out;
    out.reserve(*n);
    for (std::size_t a = 0; a < dims[0]; ++a)
      for (std::size_t b = 0; b < dims[1]; ++b)
        for (std::size_t c = 0; c < dims[2]; ++c) {
          // The remainder brings each output index back into the source. A source extent of 0
          // makes the output extent 0 too, so the loop body never divides by it.
          const std::size_t base = (a % src_dims[0]) * src[0] + (b % src_dims[1]) * src[1] +
                                   (c % src_dims[2]) * src[2];
          for (std::size_t d = 0; d < dims[3]; ++d) out.push_back(in[base + (d % src_dims[3]) * src[3]]);
        }
    return make(std::move(out_shape), std::move(out));
  });
}

// Joins tensors that agree in type and in all axes but one. Their extents on that axis add up, and
// an extent of 0 is accepted.
Result<Tensor> cat(std::span<const Tensor> parts, std::size_t axis) {
  if (parts.empty()) return tl::make_unexpected(tensor_error("cat: no tensors"));
  const Tensor& first = parts[0];
  if (axis >= first.rank()) {
    return tl::make_unexpected(tensor_error("cat: axis " + std::to_string(axis) +
                                            " out of range for shape " + shape_string(first.shape())));
  }
  Shape out_shape = first.shape();
  out_shape[axis] = 0;
  for (const Tensor& p : parts) {
    bool same = p.dtype() == first.dtype() && p.rank() == first.rank();
    for (std::size_t i = 0; same && i < p.rank(); ++i) same = i == axis || p.shape()[i] == first.shape()[i];
    if (!same) return tl::make_unexpected(shape_pair_error("cat", first, p));
    out_shape[axis] += p.shape()[axis];
  }
  auto n = checked_numel(out_shape, first.dtype());
  if (!n) return tl::make_unexpected(n.error());
  const std::size_t outer = product(first.shape(), 0, axis);
  return with_dtype(first, [&](auto first_values) -> Result<Tensor> {
    using T = typename decltype(first_values)::value_type;
    std::vector<T> out;
    out.reserve(*n);
    // Each outer index takes one run from each part in turn. Joining [2, 8, 3, 64] and [2, 8, 1,
    // 64] on axis 2 gives 16 outer steps, each copying 192 and then 64 elements.
    for (std::size_t o = 0; o < outer; ++o) {
      for (const Tensor& p : parts) {
        const std::size_t chunk = product(p.shape(), axis, p.rank());
        // The type test above is what makes this span valid, since a part of another type would
        // give an empty one.
        auto v = p.template values<T>();
        out.insert(out.end(), v.begin() + static_cast<std::ptrdiff_t>(o * chunk),
                   v.begin() + static_cast<std::ptrdiff_t>((o + 1) * chunk));
      }
    }
    return make(std::move(out_shape), std::move(out));
  });
}

// Picks entries along axis 0 in the order given. Indices may repeat or leave entries out, and the
// result has as many rows as there are indices.
Result<Tensor> index_select(const Tensor& t, const Tensor& indices) {
  if (indices.dtype() != DType::U32) return tl::make_unexpected(dtype_error("index_select", indices, DType::U32));
  if (indices.rank() != 1) {
    return tl::make_unexpected(tensor_error("index_select: indices must be one-dimensional, got " +
                                            shape_string(indices.shape())));
  }
  if (t.rank() == 0) return tl::make_unexpected(rank_error("index_select", t));
  const std::size_t rows = t.shape()[0];
  // All indices are checked before copying, because the iterator arithmetic below does no range
  // test.
  for (std::uint32_t i : indices.values<std::uint32_t>()) {
    if (i >= rows) {
      return tl::make_unexpected(tensor_error("index_select: index " + std::to_string(i) +
                                              " out of range for " + std::to_string(rows) + " rows"));
    }
  }
  Shape out_shape = t.shape();
  out_shape[0] = indices.numel();
  auto n = checked_numel(out_shape, t.dtype());
  if (!n) return tl::make_unexpected(n.error());
  const std::size_t row = product(t.shape(), 1, t.rank());
  return with_dtype(t, [&](auto in) -> Result<Tensor> {
    using T = typename decltype(in)::value_type;
    std::vector<T> out;
    out.reserve(*n);
    for (std::uint32_t i : indices.values<std::uint32_t>()) {
      // row has the type std::size_t, so the product is not computed in the 32 bits of the index.
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i * row),
                 in.begin() + static_cast<std::ptrdiff_t>((i + 1) * row));
    }
    return make(std::move(out_shape), std::move(out));
  });
}

// Takes one index on an axis and drops that axis. For [2, 5, 512] with axis 1 and index 4, the
// second outer step starts at (1 · 5 + 4) · 512 = 4608 and copies 512 elements.
Result<Tensor> select(const Tensor& t, std::size_t axis, std::size_t index) {
  if (axis >= t.rank() || index >= t.shape()[axis]) {
    return tl::make_unexpected(tensor_error("select: index " + std::to_string(index) + " on axis " +
                                            std::to_string(axis) + " out of range for shape " +
                                            shape_string(t.shape())));
  }
  Shape out_shape = t.shape();
  out_shape.erase(out_shape.begin() + static_cast<std::ptrdiff_t>(axis));
  const std::size_t outer = product(t.shape(), 0, axis);
  const std::size_t inner = product(t.shape(), axis + 1, t.rank());
  const std::size_t extent = t.shape()[axis];
  return with_dtype(t, [&](auto in) -> Result<Tensor> {
    using T = typename decltype(in)::value_type;
    std::vector<T> out;
    out.reserve(outer * inner);
    for (std::size_t o = 0; o < outer; ++o) {
      const std::size_t base = (o * extent + index) * inner;
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(base),
                 in.begin() + static_cast<std::ptrdiff_t>(base + inner));
    }
    return make(std::move(out_shape), std::move(out));
  });
}

Result<Tensor> add(const Tensor& a, const Tensor& b) {
  return binary("add", a, b, [](float x, float y) { return x + y; });
}
Result<Tensor> mul(const Tensor& a, const Tensor& b) {
  return binary("mul", a, b, [](float x, float y) { return x * y; });
}
Result<Tensor> div(const Tensor& a, const Tensor& b) {
  return binary("div", a, b, [](float x, float y) { return x / y; });
}
// The scalar is narrowed to float once, before the loop, so the sums are done in single precision.
Result<Tensor> add_scalar(const Tensor& t, double value) {
  const auto v = static_cast<float>(value);
  return unary("add_scalar", t, [v](float x) { return x + v; });
}
Result<Tensor> mul_scalar(const Tensor& t, double value) {
  const auto v = static_cast<float>(value);
  return unary("mul_scalar", t, [v](float x) { return x * v; });
}
Result<Tensor> sqr(const Tensor& t) {
  return unary("sqr", t, [](float x) { return x * x; });
}
Result<Tensor> sqrt(const Tensor& t) {
  return unary("sqrt", t, [](float x) { return std::sqrt(x); });
}

// Keeps the last axis with extent 1, so the result broadcasts against the input in a following
// division or product. The mean of [[1, 3], [5, 7]] is [[2], [6]].
Result<Tensor> mean_last_keepdim(const Tensor& t) {
  if (t.dtype() != DType::F32) return tl::make_unexpected(dtype_error("mean", t, DType::F32));
  // A row without elements has no mean, and its width would be a zero divisor below.
  if (t.rank() == 0 || t.shape().back() == 0) return tl::make_unexpected(rank_error("mean", t));
  const std::size_t width = t.shape().back();
  auto v = t.values<float>();
  std::vector<float> out(v.size() / width);
  for (std::size_t r = 0; r < out.size(); ++r) {
    float sum = 0;
    for (std::size_t i = 0; i < width; ++i) sum += v[r * width + i];
    out[r] = sum / static_cast<float>(width);
  }
  Shape s = t.shape();
  s.back() = 1;
  return Tensor::from_f32(std::move(s), std::move(out));
}

// Float input is returned as it is. Integers convert by value, and those above 2^24 may round,
// since a float cannot hold each of them.
Result<Tensor> to_f32(const Tensor& t) {
  switch (t.dtype()) {
    case DType::F32:
      return t;
    case DType::U32: {
      auto v = t.values<std::uint32_t>();
      return Tensor::from_f32(t.shape(), std::vector<float>(v.begin(), v.end()));
    }
    case DType::U8: {
      auto v = t.values<std::uint8_t>();
      return Tensor::from_f32(t.shape(), std::vector<float>(v.begin(), v.end()));
    }
  }
  return tl::make_unexpected(tensor_error("unknown element type"));
}

// Any non-zero mask byte selects on_true. The three shapes must be identical; nothing is
// broadcast, so callers expand their mask first.
Result<Tensor> where(const Tensor& mask, const Tensor& on_true, const Tensor& on_false) {
  if (mask.dtype() != DType::U8) return tl::make_unexpected(dtype_error("where", mask, DType::U8));
  if (on_true.dtype() != DType::F32) return tl::make_unexpected(dtype_error("where", on_true, DType::F32));
  if (on_false.dtype() != DType::F32) return tl::make_unexpected(dtype_error("where", on_false, DType::F32));
  if (mask.shape() != on_true.shape()) return tl::make_unexpected(shape_pair_error("where", mask, on_true));
  if (mask.shape() != on_false.shape()) return tl::make_unexpected(shape_pair_error("where", mask, on_false));
  auto m = mask.values<std::uint8_t>();
  auto t = on_true.values<float>();
  auto f = on_false.values<float>();
  std::vector<float> out(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) out[i] = m[i] != 0 ? t[i] : f[i];
  return Tensor::from_f32(mask.shape(), std::move(out));
}

Result<Tensor> softmax_last(const Tensor& t) {
  if (t.dtype() != DType::F32) return tl::make_unexpected(dtype_error("softmax", t, DType::F32));
  if (t.rank() == 0) return tl::make_unexpected(rank_error("softmax", t));
  const std::size_t width = t.shape().back();
  auto v = t.values<float>();
  std::vector<float> out(v.size());
  // Rows without elements are already complete, and the row count below would divide by zero.
  if (width == 0) return Tensor::from_f32(t.shape(), std::move(out));
  for (std::size_t r = 0; r < v.size() / width; ++r) {
    const float* in = v.data() + r * width;
    float* o = out.data() + r * width;
    // Subtracting the maximum makes the largest exponent 0, so the exponentials do not overflow
    // and the sum is at least 1 for finite rows: [1000, 1000] gives 0.5 and 0.5. Minus infinity
    // becomes weight 0, but a row needs at least one finite entry, as a row of minus infinities
    // subtracts to NaN.
    const float max = *std::max_element(in, in + width);
    float sum = 0;
    for (std::size_t i = 0; i < width; ++i) {
      o[i] = std::exp(in[i] - max);
      sum += o[i];
    }
    for (std::size_t i = 0; i < width; ++i) o[i] /= sum;
  }
  return Tensor::from_f32(t.shape(), std::move(out));
}

// Replaces each id by its row of the table, so B × S ids and a V × D table give B × S × D.
Result<Tensor> embedding(const Tensor& ids, const Tensor& table) {
  if (ids.dtype() != DType::U32) return tl::make_unexpected(dtype_error("embedding", ids, DType::U32));
  if (table.dtype() != DType::F32) return tl::make_unexpected(dtype_error("embedding", table, DType::F32));
  if (table.rank() != 2) return tl::make_unexpected(rank_error("embedding", table));
  // The result has one axis more than the ids, so ids of the highest rank cannot be used.
  if (ids.rank() + 1 > kMaxTensorRank) return tl::make_unexpected(rank_error("embedding", ids));
  const std::size_t rows = table.shape()[0];
  const std::size_t width = table.shape()[1];
  // Checks the ids up front, as the copy below trusts them when it forms its iterators.
  for (std::uint32_t id : ids.values<std::uint32_t>()) {
    if (id >= rows) {
      return tl::make_unexpected(tensor_error("embedding: id " + std::to_string(id) +
                                              " out of range for " + std::to_string(rows) + " rows"));
    }
  }
  Shape out_shape = ids.shape();
  out_shape.push_back(width);
  auto n = checked_numel(out_shape, DType::F32);
  if (!n) return tl::make_unexpected(n.error());
  auto tv = table.values<float>();
  std::vector<float> out;
  out.reserve(*n);
  for (std::uint32_t id : ids.values<std::uint32_t>()) {
    out.insert(out.end(), tv.begin() + static_cast<std::ptrdiff_t>(id * width),
               tv.begin() + static_cast<std::ptrdiff_t>((id + 1) * width));
  }
  return Tensor::from_f32(std::move(out_shape), std::move(out));
}

// Works element by element and keeps the shape, except for Swiglu, which halves the last axis. The
// parameter matters only to Elu and LeakyRelu, as the factor on their negative side.
Result<Tensor> activate(const Tensor& t, ActivationFunction activation, double parameter) {
  const auto p = static_cast<float>(parameter);
  switch (activation) {
    case ActivationFunction::GeluErf:
      return unary("gelu", t, [](float x) {
        return 0.5f * x * (1.0f + std::erf(x / std::sqrt(2.0f)));
      });
    case ActivationFunction::GeluTanh:
      return unary("gelu_tanh", t, [](float x) {
        // This is the square root of 2/π, the scale that makes the tanh form follow the exact erf
        // form closely.
        const float c = std::sqrt(2.0f / 3.14159265358979323846f);
        return 0.5f * x * (1.0f + std::tanh(c * (x + 0.044715f * x * x * x)));
      });
    case ActivationFunction::Relu:
      return unary("relu", t, [](float x) { return std::max(x, 0.0f); });
    case ActivationFunction::Relu2:
      return unary("relu2", t, [](float x) {
        const float r = std::max(x, 0.0f);
        return r * r;
      });
    case ActivationFunction::Relu6:
      return unary("relu6", t, [](float x) { return std::clamp(x, 0.0f, 6.0f); });
    case ActivationFunction::Silu:
      return unary("silu", t, [](float x) { return x * sigmoid(x); });
    case ActivationFunction::Sigmoid:
      return unary("sigmoid", t, [](float x) { return sigmoid(x); });
    case ActivationFunction::HardSigmoid:
      // A straight ramp: -3 gives 0, 0 gives 0.5 and 3 gives 1, with everything beyond clamped.
      return unary("hard_sigmoid", t, [](float x) { return std::clamp((x + 3.0f) / 6.0f, 0.0f, 1.0f); });
    case ActivationFunction::HardSwish:
      return unary("hard_swish", t, [](float x) { return x * std::clamp((x + 3.0f) / 6.0f, 0.0f, 1.0f); });
    case ActivationFunction::Elu:
      // Continuous at 0, and approaches -p for very negative inputs.
      return unary("elu", t, [p](float x) { return x >= 0 ? x : p * (std::exp(x) - 1.0f); });
    case ActivationFunction::LeakyRelu:
      return unary("leaky_relu", t, [p](float x) { return x >= 0 ? x : p * x; });
    case ActivationFunction::Swiglu: {
      if (t.dtype() != DType::F32) return tl::make_unexpected(dtype_error("swiglu", t, DType::F32));
      // The last axis is split into two equal halves, so its extent must be even.
      if (t.rank() == 0 || t.shape().back() % 2 != 0) return tl::make_unexpected(rank_error("swiglu", t));
      const std::size_t width = t.shape().back();
      const std::size_t half = width / 2;
      auto v = t.values<float>();
      // A width of 0 counts as even and gets this far, so the division is guarded.
      const std::size_t rows = width == 0 ? 0 : v.size() / width;
      std::vector<float> out(rows * half);
      for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t i = 0; i < half; ++i) {
          const float a = v[r * width + i];
          // The first half goes through x · sigmoid(x) and multiplies the second half: a row [a0,
          // a1, b0, b1] gives two values, the first being a0 · sigmoid(a0) · b0.
          out[r * half + i] = a * sigmoid(a) * v[r * width + half + i];
        }
      }
      Shape s = t.shape();
      s.back() = half;
      return Tensor::from_f32(std::move(s), std::move(out));
    }
  }
  return tl::make_unexpected(tensor_error("unknown activation"));
}

}  // namespace vanterol_qorin::network
