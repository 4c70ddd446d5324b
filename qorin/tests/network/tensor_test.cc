/*
 * Checks tensor construction, matrix products, layout changes, element-wise math and activations
 * against values worked out separately in the tests. Inputs are seeded pseudo-random fills or
 * small hand-written tables, so a failure repeats from run to run. Products are compared with a
 * plain double-precision loop, then with themselves under different worker thread limits. Bad
 * arguments have to come back as a failed result that carries a message.
 */
#include "vanterol/qorin/network/tensor.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "vanterol/qorin/network/worker_pool.h"

namespace vanterol_qorin::network {
namespace {


std::vector<float> ramp(std::size_t n, float scale = 0.01f, std::uint64_t seed = 1) {
  std::vector<float> v(n);
  std::uint64_t s = seed;
  for (auto& x : v) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    x = (static_cast<float>(s >> 40) / static_cast<float>(1 << 24) - 0.5f) * scale * 100;
  }
  return v;
}

// Dereferences the result unchecked, so v must hold exactly as many values as the shape asks for.
// Cases where construction itself must fail call Tensor::from_f32 directly.
Tensor f32(Shape shape, std::vector<float> v) { return *Tensor::from_f32(std::move(shape), std::move(v)); }

// Copies the elements out, so the caller may pass a temporary result. EXPECT_TRUE records a
// failure without returning, and the error text is read only when there is one.
std::vector<float> vals(const Result<Tensor>& t) {
  EXPECT_TRUE(t.has_value()) << t.error().message();
  auto v = t->values<float>();
  return {v.begin(), v.end()};
}

// Naive double-precision product of [batch, m, k] by [batch, k, n] (or by a
// shared n × k matrix read transposed).
std::vector<double> naive_product(const std::vector<float>& a, const std::vector<float>& b,
                                  std::size_t batch, std::size_t m, std::size_t k, std::size_t n,
                                  bool transposed, bool shared) {
  std::vector<double> c(batch * m * n, 0.0);
  for (std::size_t z = 0; z < batch; ++z)
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        double s = 0;
        for (std::size_t p = 0; p < k; ++p) {
          // A shared b has one block, so its offset stays 0 for each batch. Transposed b stores n
          // rows of k values: with k = 4, j = 2, p = 1 it reads index 2 × 4 + 1 = 9, while the
          // plain layout with n = 5 reads 1 × 5 + 2 = 7.
          const std::size_t bz = shared ? 0 : z * k * n;
          const double bv = transposed ? b[bz + j * k + p] : b[bz + p * n + j];
          s += static_cast<double>(a[z * m * k + i * k + p]) * bv;
        }
        c[z * m * n + i * n + j] = s;
      }
  return c;
}

TEST(TensorProduct, MatchesNaiveReferenceAcrossRanksAndLayouts) {
  struct Case {
    Shape lead;
    std::size_t m, k, n;
    bool transposed, shared;
  };
  // With k = 0 both inputs are empty, yet the product must still be 2 × 3 zeros. The shared cases
  // give b rank 2 whatever the leading dimensions of a are.
  const Case cases[] = {
      {{}, 3, 4, 5, false, false},     {{2}, 3, 7, 2, false, false},
      {{2, 3}, 4, 5, 6, false, false}, {{2, 3}, 4, 5, 6, true, false},
      {{}, 1, 8, 3, true, true},       {{5, 1}, 1, 64, 300, true, true},
      {{}, 300, 64, 100, true, true},  {{}, 2, 0, 3, false, false},
      {{2}, 130, 40, 70, false, false},
  };
  for (const Case& c : cases) {
    std::size_t batch = 1;
    for (auto d : c.lead) batch *= d;
    Shape sa = c.lead, sb = c.shared ? Shape{} : c.lead;
    sa.insert(sa.end(), {c.m, c.k});
    if (c.transposed) sb.insert(sb.end(), {c.n, c.k});
    else sb.insert(sb.end(), {c.k, c.n});
    auto a = ramp(batch * c.m * c.k, 0.01f, 3);
    auto b = ramp((c.shared ? 1 : batch) * c.k * c.n, 0.01f, 5);
    // f32 receives copies of a and b, because the reference product below still reads them.
    auto r = c.transposed ? matmul_transposed(f32(sa, a), f32(sb, b)) : matmul(f32(sa, a), f32(sb, b));
    ASSERT_TRUE(r) << r.error().message();
    Shape want = c.lead;
    want.insert(want.end(), {c.m, c.n});
    EXPECT_EQ(r->shape(), want);
    auto ref = naive_product(a, b, batch, c.m, c.k, c.n, c.transposed, c.shared);
    auto got = r->values<float>();
    ASSERT_EQ(got.size(), ref.size());
    // Entries lie within about 0.5 of zero and k is at most 64, so a sum stays near or below 64 ×
    // 0.25 = 16. That bound is what makes one absolute tolerance usable for the whole table.
    for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1e-4) << i;
  }
}

TEST(TensorProduct, ResultDoesNotDependOnThreadCount) {
  // One product cut by rows, one by columns, one spread by batch.
  const std::vector<std::pair<Shape, Shape>> shapes = {
      {{500, 96}, {200, 96}}, {{5, 256}, {1024, 256}}, {{8, 4, 64, 32}, {8, 4, 64, 32}}};
  for (const auto& [sa, sb] : shapes) {
    std::size_t na = 1, nb = 1;
    for (auto d : sa) na *= d;
    for (auto d : sb) nb *= d;
    const Tensor a = f32(sa, ramp(na, 0.02f, 7));
    const Tensor b = f32(sb, ramp(nb, 0.02f, 9));
    set_worker_thread_limit(1);
    auto one = vals(matmul_transposed(a, b));
    set_worker_thread_limit(0);
    auto all = vals(matmul_transposed(a, b));
    set_worker_thread_limit(3);
    auto three = vals(matmul_transposed(a, b));
    // Leaves the limit at 0, so the cap of 3 does not carry over to the next pair or to later
    // tests in this process.
    set_worker_thread_limit(0);
    // Equality is exact here: a split that regrouped the float additions of one element could
    // change its last bits and fail.
    EXPECT_EQ(one, all);
    EXPECT_EQ(one, three);
  }
}

TEST(TensorShapes, BadShapesAxesAndIndicesAreErrors) {
  const Tensor m23 = f32({2, 3}, ramp(6));
  const Tensor m34 = f32({3, 4}, ramp(12));
  // Index 2 is one past the last row of m23. The single id in the next tensor is in range, so only
  // its rank can be refused.
  const Tensor ids_bad = *Tensor::from_u32({2}, {0, 2});
  const Tensor ids_2d = *Tensor::from_u32({1, 1}, {0});
  const Tensor mask23 = *Tensor::from_u8({2, 3}, {0, 1, 0, 1, 0, 1});
  // Has the right length for a rank 2 tensor but names axis 0 twice. The repeat list after it is
  // too short instead, with one count for two dimensions.
  const std::size_t bad_axes[] = {0, 0};
  const std::size_t reps1[] = {2};
  const Tensor parts[] = {m23, m34};
  // Each entry breaks one rule, and its position is the case number printed below. Five dimensions
  // are refused although the single value fits, and the huge shape has an element count that
  // overflows std::size_t. Swiglu needs an even last dimension, so 3 fails.
  const Result<Tensor> failures[] = {
      Tensor::from_f32({2, 3}, ramp(5)),
      Tensor::from_f32({1, 1, 1, 1, 1}, ramp(1)),
      Tensor::from_f32({std::numeric_limits<std::size_t>::max() / 2, 4}, {}),
      m23.reshape({4, 2}),
      matmul(m23, m23),
      matmul(m23, f32({2, 3, 4}, ramp(24))),
      matmul_transposed(m23, m34),
      matmul_transposed(f32({3}, ramp(3)), m23),
      matmul(*Tensor::from_u32({1, 1}, {1}), f32({1, 1}, {1})),
      transpose(m23, 0, 2),
      permute(m23, bad_axes),
      unsqueeze(m23, 3),
      repeat(m23, reps1),
      cat(parts, 1),
      cat(std::span<const Tensor>{}, 0),
      index_select(m23, ids_bad),
      index_select(m23, ids_2d),
      index_select(m23, m23),
      select(m23, 1, 3),
      select(m23, 2, 0),
      add(m23, m34),
      mul(m23, f32({3, 2}, ramp(6))),
      where(mask23, m23, m34),
      where(*Tensor::from_u8({3, 4}, std::vector<std::uint8_t>(12)), m34, m23),
      where(m23, m23, m23),
      embedding(ids_bad, m23),
      embedding(*Tensor::from_u32({1}, {0}), f32({6}, ramp(6))),
      activate(f32({3}, ramp(3)), ActivationFunction::Swiglu),
      sqr(mask23),
  };
  for (std::size_t i = 0; i < std::size(failures); ++i) {
    EXPECT_FALSE(failures[i].has_value()) << "case " << i;
    // Reading error() is valid only on a failed result, so an unexpected success skips the message
    // check.
    if (!failures[i]) {
      EXPECT_FALSE(failures[i].error().message().empty());
    }
  }
  EXPECT_FALSE(m23.dim(2));
  EXPECT_EQ(*m23.dim(1), 3u);
}

TEST(TensorLayout, PermuteRepeatCatSelectAndBroadcastMoveTheRightElements) {
  // t[i][j][k] = 100i + 10j + k over 2 × 3 × 4.
  std::vector<float> v;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) v.push_back(100.f * i + 10.f * j + k);
  const Tensor t = f32({2, 3, 4}, v);

  // Entry i names the source axis that becomes output axis i, so sizes 2, 3, 4 turn into 4, 2, 3.
  const std::size_t axes[] = {2, 0, 1};
  auto p = permute(t, axes);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->shape(), (Shape{4, 2, 3}));
  EXPECT_EQ(p->values<float>()[1 * 6 + 1 * 3 + 2], 121.f);  // p[1][1][2] = t[1][2][1]

  auto tr = transpose(t, 1, 2);
  ASSERT_TRUE(tr);
  EXPECT_EQ(tr->values<float>()[0 * 12 + 3 * 3 + 1], 13.f);  // tr[0][3][1] = t[0][1][3]

  const std::size_t reps[] = {1, 2, 1};
  auto rep = repeat(t, reps);
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->shape(), (Shape{2, 6, 4}));
  // The whole block of three rows is tiled, so row 4 is row 4 - 3 = 1. Doubling each row in place
  // would put row 2 there and give 122.
  EXPECT_EQ(rep->values<float>()[1 * 24 + 4 * 4 + 2], 112.f);  // row 4 repeats row 1

  // Selecting k = 3 drops the last axis, and the reshape puts it back with size 1 so that the
  // ranks match for cat. The joined column 4 therefore repeats column 3.
  const Tensor parts[] = {t, *select(t, 2, 3)->reshape({2, 3, 1})};
  auto joined = cat(parts, 2);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->shape(), (Shape{2, 3, 5}));
  EXPECT_EQ(joined->values<float>()[1 * 15 + 2 * 5 + 4], 123.f);

  auto rows = index_select(t, *Tensor::from_u32({3}, {1, 1, 0}));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->shape(), (Shape{3, 3, 4}));
  // Offset 12 + 5 is block 1, row 1, column 1. Ids may repeat and need no order: block 1 comes
  // from t[1] and block 2 from t[0].
  EXPECT_EQ(rows->values<float>()[12 + 5], 111.f);
  EXPECT_EQ(rows->values<float>()[24 + 5], 11.f);

  // Shapes line up from the last axis, so row j gains 1000 × (j + 1) in both blocks: t[1][2][3] =
  // 123 becomes 3123.
  auto sum = add(t, f32({3, 1}, {1000, 2000, 3000}));
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->shape(), t.shape());
  EXPECT_EQ(sum->values<float>()[1 * 12 + 2 * 4 + 3], 3123.f);
  auto outer = mul(f32({2, 1}, {2, 3}), f32({1, 3}, {1, 10, 100}));
  EXPECT_EQ(vals(outer), (std::vector<float>{2, 20, 200, 3, 30, 300}));

  auto r = t.reshape({6, 4});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->shares_buffer_with(t));
}

TEST(TensorMath, SoftmaxMeanEmbeddingAndWhere) {
  const float inf = std::numeric_limits<float>::infinity();
  // Dividing the first row's exponentials by e leaves 1, e and e², which sum to z. In the second
  // row -inf must weigh exactly 0 and leave 0.5 for each neighbour, with no NaN.
  auto sm = vals(softmax_last(f32({2, 3}, {1, 2, 3, 0, -inf, 0})));
  const double e = std::exp(1.0), z = 1 + e + e * e;
  EXPECT_NEAR(sm[0], 1 / z, 1e-6);
  EXPECT_NEAR(sm[2], e * e / z, 1e-6);
  EXPECT_EQ(sm[4], 0.f);
  EXPECT_NEAR(sm[3], 0.5, 1e-6);

  EXPECT_EQ(vals(mean_last_keepdim(f32({2, 2}, {1, 3, -2, 6}))), (std::vector<float>{2, 2}));

  const Tensor table = f32({3, 2}, {0, 1, 10, 11, 20, 21});
  auto emb = embedding(*Tensor::from_u32({2, 2}, {2, 0, 1, 2}), table);
  ASSERT_TRUE(emb);
  EXPECT_EQ(emb->shape(), (Shape{2, 2, 2}));
  EXPECT_EQ(vals(emb), (std::vector<float>{20, 21, 0, 1, 10, 11, 20, 21}));

  // Any nonzero mask byte, 7 as well as 1, picks from the first tensor.
  auto w = vals(where(*Tensor::from_u8({3}, {0, 7, 1}), f32({3}, {-inf, -inf, -inf}), f32({3}, {1, 2, 3})));
  EXPECT_EQ(w[0], 1.f);
  EXPECT_EQ(w[1], -inf);
  EXPECT_EQ(w[2], -inf);
}

TEST(TensorActivations, FormulasHoldAtSamplePoints) {
  // The samples sit on and beyond the bends: -3 and 3 for the hard sigmoid, 0 for the Relu family,
  // and 6.5 above the cap of Relu6.
  const std::vector<float> xs = {-7.f, -3.f, -1.5f, -0.25f, 0.f, 0.4f, 1.f, 3.f, 6.5f};
  auto sigm = [](double x) { return 1 / (1 + std::exp(-x)); };
  auto hsig = [](double x) { return std::clamp((x + 3) / 6, 0.0, 1.0); };
  const double pi = 3.14159265358979323846;
  struct Case {
    ActivationFunction act;
    double param;
    // A plain function pointer accepts only lambdas without captures. Formulas that use pi, sigm
    // or hsig go through check instead.
    double (*f)(double, double);
  };
  const Case cases[] = {
      {ActivationFunction::GeluErf, 0, [](double x, double) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); }},
      {ActivationFunction::Relu, 0, [](double x, double) { return std::max(x, 0.0); }},
      {ActivationFunction::Relu2, 0, [](double x, double) { return std::max(x, 0.0) * std::max(x, 0.0); }},
      {ActivationFunction::Relu6, 0, [](double x, double) { return std::clamp(x, 0.0, 6.0); }},
      {ActivationFunction::Elu, 0.7, [](double x, double a) { return x >= 0 ? x : a * (std::exp(x) - 1); }},
      {ActivationFunction::LeakyRelu, 0.1, [](double x, double a) { return x >= 0 ? x : a * x; }},
  };
  const Tensor t = f32({xs.size()}, xs);
  for (const Case& c : cases) {
    auto got = vals(activate(t, c.act, c.param));
    for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(got[i], c.f(xs[i], c.param), 1e-5) << xs[i];
  }
  auto check = [&](ActivationFunction act, auto f) {
    auto got = vals(activate(t, act));
    for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(got[i], f(xs[i]), 1e-5) << xs[i];
  };
  check(ActivationFunction::GeluTanh, [&](double x) {
    return 0.5 * x * (1 + std::tanh(std::sqrt(2 / pi) * (x + 0.044715 * x * x * x)));
  });
  check(ActivationFunction::Silu, [&](double x) { return x * sigm(x); });
  check(ActivationFunction::Sigmoid, sigm);
  check(ActivationFunction::HardSigmoid, hsig);
  check(ActivationFunction::HardSwish, [&](double x) { return x * hsig(x); });

  // The last axis is split in half, and x × sigmoid(x) of the first half multiplies the second.
  // Row 0 pairs 1 with 3 and -2 with 4, so 4 columns become 2.
  auto sw = activate(f32({2, 4}, {1, -2, 3, 4, 0.5f, 0, -1, 2}), ActivationFunction::Swiglu);
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->shape(), (Shape{2, 2}));
  EXPECT_NEAR(sw->values<float>()[0], 1 * sigm(1) * 3, 1e-5);
  EXPECT_NEAR(sw->values<float>()[1], -2 * sigm(-2) * 4, 1e-5);
  EXPECT_NEAR(sw->values<float>()[2], 0.5 * sigm(0.5) * -1, 1e-5);
}

}  // namespace
}  // namespace vanterol_qorin::network
