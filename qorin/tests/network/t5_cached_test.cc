/*
 * Checks the cached T5 model against ReferenceT5, a slow double-precision model that reads the
 * same fixture weights and recomputes the whole decoder prefix for each result. The bucket,
 * activation and layer tests come first, then loading and its error messages, then full runs where
 * the model is fed one token per step. The decoder keeps keys and values between calls, so tests
 * clear its cache before a new sequence and inspect it after steps, reorders and failures. Fixture
 * options decide the sizes, weight storage and feed-forward kind for model and reference alike.
 */
#include "vanterol/qorin/network/t5_cached.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/t5_fixture.h"
#include "vanterol/qorin/network/worker_pool.h"

namespace vanterol_qorin::network {
namespace {

using namespace vanterol_qorin::formats;

using test_support::T5FixtureOptions;
using test_support::t5_fixture_bytes;
using test_support::t5_fixture_config;
using test_support::t5_fixture_model;
using test_support::t5_fixture_source;
using test_support::t5_fixture_tensors;

using Rows = std::vector<std::vector<double>>;  // positions × width

// An independent double-precision T5, written straight from the model's
// equations over the weights as the file stores them. Batch rows are
// independent, so it runs one row at a time.
class ReferenceT5 {
 public:
  // Weights go through the stored bytes and load_f32 before they are widened, so rounding from a
  // BF16 or F16 file reaches both sides and the tolerances need to cover arithmetic alone.
  explicit ReferenceT5(const T5FixtureOptions& o) : o_(o) {
    auto st = Safetensors::from_bytes(t5_fixture_bytes(o));
    for (const auto& e : st->entries()) {
      auto t = load_f32(*st, e.name);
      w_[e.name] = std::vector<double>(t->values<float>().begin(), t->values<float>().end());
    }
  }

  // The null encoder output is what tells stack to leave out the causal mask and the
  // cross-attention.
  Rows encode(const std::vector<std::uint32_t>& ids) const { return stack("encoder", ids, nullptr); }

  // Logits of the last position of the whole decoder sequence.
  std::vector<double> logits(const std::vector<std::uint32_t>& dec_ids, const Rows& enc) const {
    Rows h = stack("decoder", dec_ids, &enc);
    std::vector<double> last = h.back();
    const std::size_t D = o_.d_model;
    // A tied head reuses the embedding table, and the hidden state is then scaled by 1 /
    // sqrt(d_model) first. An untied head gets the state unscaled.
    if (o_.tie_word_embeddings) {
      for (double& x : last) x /= std::sqrt(static_cast<double>(D));
    }
    // Both branches are references to vectors held in w_, so the table is not copied. Either one
    // is stored as vocab_size rows of D values.
    const auto& head = o_.tie_word_embeddings ? table() : w_.at("lm_head.weight");
    std::vector<double> out(o_.vocab_size);
    for (std::size_t v = 0; v < out.size(); ++v)
      for (std::size_t d = 0; d < D; ++d) out[v] += head[v * D + d] * last[d];
    return out;
  }

  // Maps query i and key j to one of T buckets: the lower half for keys at or before the query,
  // the upper half for later ones. In each half small distances get their own bucket and larger
  // ones share logarithmic buckets. With T = 32 and M = 128, half is 16 and exact is 8; distance
  // 20 gives 8 + floor(8 * ln(2.5) / ln(16)) = 10, or 26 when the key comes later. Needs T >= 4
  // and M > exact, otherwise the logarithms divide by zero.
  static std::uint32_t bucket(std::int64_t i, std::int64_t j, std::int64_t T, double M) {
    const std::int64_t half = T / 2, exact = half / 2;
    auto log_part = [&](std::int64_t d) {
      return static_cast<std::int64_t>(std::floor((half - exact) * std::log(double(d) / exact) /
                                                  std::log(M / exact)));
    };
    if (i < j) {
      const std::int64_t d = j - i;
      // Here d is at least 1, so bucket half + 0 stays unused: distance 1 gives 17 of 32. The
      // clamp to T - 1 catches distances beyond M.
      return static_cast<std::uint32_t>(d < exact ? half + d : std::min(exact + half + log_part(d), T - 1));
    }
    const std::int64_t d = i - j;
    return static_cast<std::uint32_t>(d < exact ? d : std::min(exact + log_part(d), half - 1));
  }

 private:
  // Follows the lookup order the model has to use: the shared name first, then the decoder's own
  // name when the file stores the table there.
  const std::vector<double>& table() const {
    return w_.count("shared.weight") ? w_.at("shared.weight") : w_.at("decoder.embed_tokens.weight");
  }

  // Multiplies each position by W, stored row by row as out × in, without a bias term.
  Rows linear(const Rows& x, const std::string& name, std::size_t out, std::size_t in) const {
    const auto& W = w_.at(name);
    Rows y(x.size(), std::vector<double>(out));
    for (std::size_t s = 0; s < x.size(); ++s)
      for (std::size_t r = 0; r < out; ++r)
        for (std::size_t i = 0; i < in; ++i) y[s][r] += W[r * in + i] * x[s][i];
    return y;
  }

  // Scales by the root mean square without subtracting a mean. The 1e-6 sits inside the root, so a
  // row of zeros gives zeros instead of 0 / 0.
  Rows rms(const Rows& x, const std::string& name) const {
    const auto& g = w_.at(name);
    Rows y = x;
    for (auto& row : y) {
      double ms = 0;
      for (double v : row) ms += v * v;
      ms /= row.size();
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = row[i] / std::sqrt(ms + 1e-6) * g[i];
    }
    return y;
  }

  double act(double x) const {
    const std::string& f = o_.feed_forward_proj;
    const double pi = 3.14159265358979323846;
    // Plain "gelu" is the exact form with erf, while "gated-gelu" below uses the tanh
    // approximation. At x = 1 they give about 0.84134 and 0.84119.
    if (f == "gelu") return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0)));
    if (f == "gated-gelu" || f == "gelu_new") {
      return 0.5 * x * (1 + std::tanh(std::sqrt(2 / pi) * (x + 0.044715 * x * x * x)));
    }
    if (f == "relu") return std::max(x, 0.0);
    if (f == "gated-silu" || f == "silu") return x / (1 + std::exp(-x));
    // Records a failure and lets the run go on with 0, so a new activation name in a fixture
    // cannot pass unnoticed.
    ADD_FAILURE() << "no reference activation for " << f;
    return 0;
  }

  // The left operand is taken by value, so the sum is built in a copy and the caller's residual
  // stays as it was.
  Rows add(Rows a, const Rows& b) const {
    for (std::size_t s = 0; s < a.size(); ++s)
      for (std::size_t i = 0; i < a[s].size(); ++i) a[s][i] += b[s][i];
    return a;
  }

  // bias: H × S × K, or empty.
  Rows attention(const Rows& x, const Rows& kv, const std::string& p,
                 const std::vector<std::vector<std::vector<double>>>& bias, bool causal) const {
    // The inner width H * dk need not equal D; the .o projection brings the result back to D.
    const std::size_t H = o_.num_heads, dk = o_.d_kv, D = o_.d_model, inner = H * dk;
    // Queries come from x, keys and values from kv: the same rows for self-attention, the encoder
    // output for cross-attention. The scores are not divided by sqrt(dk).
    Rows q = linear(x, p + ".q.weight", inner, D);
    Rows k = linear(kv, p + ".k.weight", inner, D);
    Rows v = linear(kv, p + ".v.weight", inner, D);
    Rows ctx(x.size(), std::vector<double>(inner));
    for (std::size_t h = 0; h < H; ++h) {
      for (std::size_t i = 0; i < x.size(); ++i) {
        std::vector<double> s(kv.size());
        // Subtracting the largest score before exp keeps each term at or below 1, so large scores
        // cannot overflow, and the softmax value does not change.
        double max = -std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < kv.size(); ++j) {
          for (std::size_t d = 0; d < dk; ++d) s[j] += q[i][h * dk + d] * k[j][h * dk + d];
          if (!bias.empty()) s[j] += bias[h][i][j];
          // Minus infinity becomes a weight of exactly 0 after exp. Key j == i is not masked, so a
          // causal row keeps at least one finite score.
          if (causal && j > i) s[j] = -std::numeric_limits<double>::infinity();
          max = std::max(max, s[j]);
        }
        double z = 0;
        // Overwrites each score with its exponential while summing, so s[j] / z below is the
        // softmax weight.
        for (double& e : s) z += (e = std::exp(e - max));
        for (std::size_t j = 0; j < kv.size(); ++j)
          for (std::size_t d = 0; d < dk; ++d) ctx[i][h * dk + d] += s[j] / z * v[j][h * dk + d];
      }
    }
    return linear(ctx, p + ".o.weight", D, inner);
  }

  // Runs one sequence through a whole encoder or decoder. Each sublayer normalizes its input and
  // adds its output to the unnormalized state, so the final norm at the end is the one place where
  // the running sum itself is normalized.
  Rows stack(const std::string& name, const std::vector<std::uint32_t>& ids, const Rows* enc) const {
    const bool decoder = enc != nullptr;
    const std::size_t D = o_.d_model, F = o_.d_ff, S = ids.size(), H = o_.num_heads;
    Rows h(S, std::vector<double>(D));
    for (std::size_t s = 0; s < S; ++s)
      for (std::size_t d = 0; d < D; ++d) h[s][d] = table()[ids[s] * D + d];
    // Block 0 holds the one bias table, and the bias computed from it serves the self-attention of
    // all layers. The table has a row per bucket and a column per head, hence bucket * H + hh.
    const auto& rel = w_.at(name + ".block.0.layer.0.SelfAttention.relative_attention_bias.weight");
    std::vector<std::vector<std::vector<double>>> bias(H, Rows(S, std::vector<double>(S)));
    for (std::size_t hh = 0; hh < H; ++hh)
      for (std::size_t i = 0; i < S; ++i)
        for (std::size_t j = 0; j < S; ++j)
          bias[hh][i][j] = rel[bucket(i, j, o_.num_buckets, double(o_.max_distance)) * H + hh];
    const std::uint64_t layers = decoder ? o_.decoder_layers() : o_.num_layers;
    for (std::uint64_t l = 0; l < layers; ++l) {
      const std::string b = name + ".block." + std::to_string(l) + ".layer.";
      Rows n = rms(h, b + "0.layer_norm.weight");
      h = add(h, attention(n, n, b + "0.SelfAttention", bias, decoder));
      if (decoder) {
        n = rms(h, b + "1.layer_norm.weight");
        // Cross-attention reads the encoder output as it is, with neither position bias nor mask,
        // so each decoder position sees the whole input.
        h = add(h, attention(n, *enc, b + "1.EncDecAttention", {}, false));
      }
      // The decoder's cross-attention takes layer index 1, which pushes its feed-forward part to
      // 2.
      const std::string f = b + (decoder ? "2" : "1");
      n = rms(h, f + ".layer_norm.weight");
      Rows y;
      // The gated form activates wi_0 and multiplies it by the unactivated wi_1, value by value.
      // Both are F wide, so wo has the same shape in either form.
      if (o_.gated()) {
        Rows g = linear(n, f + ".DenseReluDense.wi_0.weight", F, D);
        Rows u = linear(n, f + ".DenseReluDense.wi_1.weight", F, D);
        for (std::size_t s = 0; s < S; ++s)
          for (std::size_t i = 0; i < F; ++i) g[s][i] = act(g[s][i]) * u[s][i];
        y = linear(g, f + ".DenseReluDense.wo.weight", D, F);
      } else {
        Rows g = linear(n, f + ".DenseReluDense.wi.weight", F, D);
        for (auto& row : g)
          for (double& x : row) x = act(x);
        y = linear(g, f + ".DenseReluDense.wo.weight", D, F);
      }
      h = add(h, y);
    }
    return rms(h, name + ".final_layer_norm.weight");
  }

  T5FixtureOptions o_;
  // Tensors by file name, flattened row by row. Lookups use at(), which throws on a name the
  // fixture did not write.
  std::map<std::string, std::vector<double>> w_;
};

// The length of v must be a multiple of rows: ids(2, {1, 2, 3, 4}) is 2 × 2, one sequence per row.
// The column count is taken before v is moved from.
Tensor ids(std::size_t rows, std::vector<std::uint32_t> v) {
  const std::size_t cols = v.size() / rows;
  return *Tensor::from_u32({rows, cols}, std::move(v));
}

// A rank-1 tensor, as reorder_kv_cache requires; ids(1, {0}) has rank 2 and is refused there.
Tensor indices(std::vector<std::uint32_t> v) {
  const std::size_t n = v.size();
  return *Tensor::from_u32({n}, std::move(v));
}

// Rows [row] of a B × S × D tensor as positions × width.
Rows rows_of(const Tensor& t, std::size_t row) {
  const std::size_t S = t.shape()[1], D = t.shape()[2];
  Rows out(S, std::vector<double>(D));
  // Positions of earlier batch rows come first: with S = 7, row 1 and position 2 start at value (1
  // * 7 + 2) * D.
  for (std::size_t s = 0; s < S; ++s)
    for (std::size_t d = 0; d < D; ++d) out[s][d] = t.values<float>()[(row * S + s) * D + d];
  return out;
}

void expect_near(std::span<const float> got, const std::vector<double>& want, double tol,
                 const std::string& what) {
  // The sizes must match before the loop may index both sides. A failed ASSERT leaves this helper
  // but not its caller, so later steps still get checked.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
  }
}

TEST(RelativePositionBuckets, MatchTheT5Table) {
  // 32 buckets, max distance 128. Key at or before the query: distance i - j.
  const std::pair<std::uint32_t, std::uint32_t> before[] = {
      {0, 0}, {7, 7}, {8, 8}, {11, 8}, {12, 9}, {20, 10}, {50, 13}, {100, 15}, {1000, 15}};
  const std::pair<std::uint32_t, std::uint32_t> after[] = {
      {1, 17}, {7, 23}, {8, 24}, {20, 26}, {50, 29}, {100, 31}};
  for (auto [d, want] : before) {
    // Asks for query row d alone over d + 1 keys, so entry 0 is key 0 at distance d.
    auto t = relative_position_buckets(d, d + 1, 1, 32, 128);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->values<std::uint32_t>()[0], want) << "before, distance " << d;
  }
  for (auto [d, want] : after) {
    // Query 0 over d + 1 keys puts the key at distance d after the query in the last entry.
    auto t = relative_position_buckets(0, 1, d + 1, 32, 128);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->shape(), (Shape{1, d + 1}));
    EXPECT_EQ(t->values<std::uint32_t>()[d], want) << "after, distance " << d;
  }
  // A window of query rows sees the rows of the full table.
  auto full = relative_position_buckets(0, 6, 6, 32, 128);
  auto tail = relative_position_buckets(5, 6, 6, 32, 128);
  ASSERT_TRUE(full && tail);
  // Row 5 of a 6 × 6 table starts at entry 5 * 6 = 30.
  EXPECT_TRUE(std::equal(tail->values<std::uint32_t>().begin(), tail->values<std::uint32_t>().end(),
                         full->values<std::uint32_t>().begin() + 30));
}

TEST(RelativePositionBuckets, DegenerateSettingsStayInRange) {
  // Bucket counts below 4 make `exact` zero; a max distance equal to `exact`
  // makes the logarithm's base 1 and the logarithmic part infinite.
  struct Case {
    std::uint32_t buckets;
    std::uint64_t max_distance;
  };
  // Halving twice gives exact = 0 for 1, 2 and 3 buckets, 1 for {4, 1} and 8 for {32, 8}, where
  // the last two equal their max distance. A max distance of 0 puts ln(0) into the formula, and
  // 2^40 needs more than 32 bits.
  const Case cases[] = {{1, 128}, {2, 128}, {3, 0}, {4, 1}, {32, 8}, {32, 0}, {33, 1ull << 40}};
  for (const Case& c : cases) {
    auto t = relative_position_buckets(0, 40, 40, c.buckets, c.max_distance);
    ASSERT_TRUE(t);
    for (std::uint32_t b : t->values<std::uint32_t>()) {
      ASSERT_LT(b, c.buckets) << c.buckets << "/" << c.max_distance;
    }
  }
  // Far distances with max distance 8 clamp to the last bucket of each side.
  auto t = relative_position_buckets(30, 31, 31, 32, 8);
  EXPECT_EQ(t->values<std::uint32_t>()[0], 15u);
  auto u = relative_position_buckets(0, 1, 31, 32, 8);
  EXPECT_EQ(u->values<std::uint32_t>()[30], 31u);
  // A query window that ends before it starts is an error, not an empty table.
  EXPECT_FALSE(relative_position_buckets(3, 2, 4, 32, 128));
}

TEST(T5Activations, EveryFeedForwardKindComputesItsFormula) {
  const double pi = 3.14159265358979323846;
  auto sig = [](double x) { return 1 / (1 + std::exp(-x)); };
  // Rises from 0 at -3 to 1 at 3 and is flat outside: x = 1 gives 4 / 6.
  auto hsig = [](double x) { return std::clamp((x + 3) / 6, 0.0, 1.0); };
  auto gelu_tanh = [&](double x) { return 0.5 * x * (1 + std::tanh(std::sqrt(2 / pi) * (x + 0.044715 * x * x * x))); };
  struct Case {
    const char* name;
    std::function<double(double)> f;
  };
  // The 1e-5 tolerance is tight enough to tell the two GELU forms apart, since they differ by
  // about 1.5e-4 at x = 1. Several names share one formula, so a swapped mapping shows up as a
  // wrong value under that name.
  const Case cases[] = {
      {"gelu", [](double x) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); }},
      {"gelu_new", gelu_tanh},
      {"newgelu", gelu_tanh},
      {"gelu_pytorch_tanh", gelu_tanh},
      {"gated-gelu", gelu_tanh},
      {"relu", [](double x) { return std::max(x, 0.0); }},
      {"relu2", [](double x) { return std::pow(std::max(x, 0.0), 2); }},
      {"relu6", [](double x) { return std::clamp(x, 0.0, 6.0); }},
      {"silu", [&](double x) { return x * sig(x); }},
      {"swish", [&](double x) { return x * sig(x); }},
      {"gated-silu", [&](double x) { return x * sig(x); }},
      {"sigmoid", sig},
      {"hardsigmoid", hsig},
      {"hardswish", [&](double x) { return x * hsig(x); }},
  };
  // Values reach past the bends of the piecewise functions: -6.5 and 7 lie outside the hard
  // sigmoid's slope, and 7 exceeds the cap of relu6.
  const std::vector<float> xs = {-6.5f, -2.f, -0.5f, 0.f, 0.3f, 1.f, 2.5f, 7.f};
  const Tensor t = *Tensor::from_f32({xs.size()}, xs);
  for (const Case& c : cases) {
    auto kind = deserialize_feed_forward_proj_activation(c.name);
    ASSERT_TRUE(kind) << c.name;
    auto y = activate(t, activation_function(kind->activation));
    ASSERT_TRUE(y);
    for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(y->values<float>()[i], c.f(xs[i]), 1e-5) << c.name;
  }
}

// The model loads with this setting and fails only when it runs, so the error has to come from
// forward and has to mention the halved width.
TEST(T5Layers, SwigluFailsInTheOutputProjection) {
  T5FixtureOptions o;
  o.feed_forward_proj = "swiglu";
  auto model = t5_fixture_model(o);
  auto out = model.encoder().forward(ids(1, {3, 4, 5}), nullptr);
  ASSERT_FALSE(out);
  // Half-width activations meet wo's d_ff columns.
  EXPECT_NE(out.error().message().find("matmul"), std::string::npos) << out.error().message();
  EXPECT_NE(out.error().message().find(std::to_string(o.d_ff / 2)), std::string::npos);
}

TEST(T5Layers, NormAndFeedForwardEdgeCases) {
  // A zero wo gives a zero feed-forward output: the layer returns its input.
  T5FixtureOptions o;
  o.feed_forward_proj = "relu";
  auto items = t5_fixture_tensors(o);
  // Two weights are replaced with known values: zeros in the feed-forward output, and ones in a
  // norm of another sublayer, so that its output is the bare normalized row.
  for (auto& item : items) {
    if (item.name == "encoder.block.0.layer.1.DenseReluDense.wo.weight") std::fill(item.values.begin(), item.values.end(), 0.f);
    if (item.name == "encoder.block.0.layer.0.layer_norm.weight") std::fill(item.values.begin(), item.values.end(), 1.f);
  }
  const WeightSource source = t5_fixture_source(t5_fixture_bytes(items));
  const Config config = t5_fixture_config(o);
  // The prefix names the whole sublayer, so the layer finds both its norm and its DenseReluDense
  // weights under it.
  auto ff = T5LayerFF::load(source.push_prefix("encoder.block.0.layer.1"), config);
  ASSERT_TRUE(ff) << ff.error().to_string();
  EXPECT_FALSE(ff->gated());
  std::vector<float> x(2 * o.d_model);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 7) - 3.f;
  const Tensor input = *Tensor::from_f32({1, 2, o.d_model}, x);
  auto y = ff->forward(input);
  ASSERT_TRUE(y);
  // Compared exactly: the layer adds zeros to its input, and adding zero does not round.
  EXPECT_EQ(std::vector<float>(y->values<float>().begin(), y->values<float>().end()), x);

  // RMS norm of a zero row is zero; a constant row becomes the weights.
  auto norm = T5LayerNorm::load(o.d_model, 1e-6, source.push_prefix("encoder.block.0.layer.0.layer_norm"));
  ASSERT_TRUE(norm);
  std::vector<float> rows(2 * o.d_model, 0.f);
  std::fill(rows.begin() + static_cast<std::ptrdiff_t>(o.d_model), rows.end(), -5.f);
  auto n = norm->forward(*Tensor::from_f32({2, o.d_model}, rows));
  ASSERT_TRUE(n);
  // Row 0 is all zeros and row 1 all -5, whose mean square is 25. The second becomes -5 / sqrt(25
  // + 1e-6), just short of -1, times the weight 1.
  for (std::size_t i = 0; i < o.d_model; ++i) {
    EXPECT_EQ(n->values<float>()[i], 0.f);
    EXPECT_NEAR(n->values<float>()[o.d_model + i], -1.f, 1e-5);
  }
  // The last dimension must match the weight's width; rows of 3 values are refused.
  EXPECT_FALSE(norm->forward(*Tensor::from_f32({2, 3}, std::vector<float>(6))));
}

TEST(T5Model, LoadRefusesAConfigurationThatIsNotEncoderDecoder) {
  T5FixtureOptions o;
  o.is_encoder_decoder = false;
  // No tensor at all: the check must come before the first read.
  auto empty = Safetensors::from_bytes(t5_fixture_bytes(std::vector<SafetensorsWriteItem>{}));
  ASSERT_TRUE(empty);
  auto model = T5ForConditionalGeneration::load(WeightSource(*empty), t5_fixture_config(o));
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().to_string(), "assertion failed: cfg.is_encoder_decoder");
}

// Removes one tensor per round, and then in a second file gives that tensor a wrong shape. The two
// configurations cover an untied head, the plain feed-forward weights and a decoder with its own
// layer count.
TEST(T5Model, EveryMissingOrMisshapenTensorIsNamed) {
  T5FixtureOptions gated;
  gated.tie_word_embeddings = false;
  T5FixtureOptions plain;
  plain.feed_forward_proj = "relu";
  plain.num_decoder_layers = 3;
  for (const T5FixtureOptions& o : {gated, plain}) {
    const auto items = t5_fixture_tensors(o);
    const Config config = t5_fixture_config(o);
    for (std::size_t drop = 0; drop < items.size(); ++drop) {
      auto without = items;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(drop));
      auto model = T5ForConditionalGeneration::load(t5_fixture_source(t5_fixture_bytes(without)), config);
      ASSERT_FALSE(model) << items[drop].name;
      // The embedding table falls back to its decoder name.
      const std::string want = items[drop].name == "shared.weight" ? "decoder.embed_tokens.weight" : items[drop].name;
      EXPECT_EQ(model.error().to_string(), "cannot find tensor " + want);

      auto reshaped = items;
      // An extra dimension of 1 leaves the element count alone, so the file stays well-formed and
      // the shape check alone can object.
      reshaped[drop].shape.push_back(1);
      // A misshapen shared.weight is reported under its own name: the fallback to the decoder's
      // name applies to a missing tensor, not to a wrong one.
      model = T5ForConditionalGeneration::load(t5_fixture_source(t5_fixture_bytes(reshaped)), config);
      ASSERT_FALSE(model);
      // rfind from position 0 tests for a prefix. The comma ends the name, so a longer name with
      // the same start would not match.
      EXPECT_EQ(model.error().to_string().rfind("shape mismatch for " + items[drop].name + ",", 0), 0u)
          << model.error().to_string();
    }
  }
}

TEST(T5Model, LoadOrderDecidesWhichTensorIsReported) {
  T5FixtureOptions o;
  auto items = t5_fixture_tensors(o);
  auto drop = [&](const std::string& name) {
    items.erase(std::remove_if(items.begin(), items.end(), [&](auto& i) { return i.name == name; }), items.end());
  };
  // Later in the contract first: the earlier missing tensor is reported.
  drop("decoder.final_layer_norm.weight");
  drop("encoder.block.1.layer.0.SelfAttention.v.weight");
  drop("encoder.block.1.layer.0.SelfAttention.q.weight");
  auto model = T5ForConditionalGeneration::load(t5_fixture_source(t5_fixture_bytes(items)), t5_fixture_config(o));
  ASSERT_FALSE(model);
  // The encoder is read before the decoder's final norm, and q before v inside a layer, so q is
  // the first gap the loader meets.
  EXPECT_EQ(model.error().message(), "cannot find tensor encoder.block.1.layer.0.SelfAttention.q.weight");

  // Decoder feed-forward weights under the encoder's layer index do not load.
  items = t5_fixture_tensors(o);
  for (auto& item : items) {
    // Values and shapes stay intact and only the layer index changes, so a loader that used the
    // encoder's index for the decoder would accept this file.
    const std::string from = "decoder.block.0.layer.2.DenseReluDense.";
    if (item.name.rfind(from, 0) == 0) {
      item.name = "decoder.block.0.layer.1.DenseReluDense." + item.name.substr(from.size());
    }
  }
  model = T5ForConditionalGeneration::load(t5_fixture_source(t5_fixture_bytes(items)), t5_fixture_config(o));
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().message(), "cannot find tensor decoder.block.0.layer.2.DenseReluDense.wi_0.weight");
}

// Runs the encoder and then decodes `steps` one token at a time, checking
// every step's logits against the reference.
void check_against_reference(const T5FixtureOptions& o) {
  SCOPED_TRACE(o.feed_forward_proj + (o.tie_word_embeddings ? " tied" : " untied"));
  const ReferenceT5 ref(o);
  auto model = t5_fixture_model(o);
  const std::vector<std::vector<std::uint32_t>> enc_ids = {{5, 9, 2, 17, 40, 1, 33}, {7, 7, 3, 0, 21, 46, 12}};
  const std::vector<std::vector<std::uint32_t>> dec_ids = {{0, 11, 4, 29, 8, 45}, {0, 2, 2, 38, 16, 3}};
  // Must repeat enc_ids row after row, because the reference reads the nested lists and the model
  // this flat one.
  auto enc = model.encoder().forward(ids(2, {5, 9, 2, 17, 40, 1, 33, 7, 7, 3, 0, 21, 46, 12}), nullptr);
  ASSERT_TRUE(enc) << enc.error().to_string();
  ASSERT_EQ(enc->shape(), (Shape{2, 7, o.d_model}));
  std::vector<Rows> enc_ref;
  for (std::size_t b = 0; b < 2; ++b) {
    // The reference decoder later runs on this output, not on the model's, so a model error in the
    // encoder cannot cancel out in the comparison.
    enc_ref.push_back(ref.encode(enc_ids[b]));
    for (std::size_t s = 0; s < 7; ++s) {
      const Rows got = rows_of(*enc, b);
      for (std::size_t d = 0; d < o.d_model; ++d) ASSERT_NEAR(got[s][d], enc_ref[b][s][d], 1e-4);
    }
  }
  model.decoder().clear_kv_cache();
  for (std::size_t step = 0; step < dec_ids[0].size(); ++step) {
    auto logits = model.decode(ids(2, {dec_ids[0][step], dec_ids[1][step]}), *enc);
    ASSERT_TRUE(logits) << logits.error().to_string();
    ASSERT_EQ(logits->shape(), (Shape{2, o.vocab_size}));
    for (std::size_t b = 0; b < 2; ++b) {
      const std::vector<std::uint32_t> prefix(dec_ids[b].begin(), dec_ids[b].begin() + static_cast<std::ptrdiff_t>(step) + 1);
      expect_near(logits->values<float>().subspan(b * o.vocab_size, o.vocab_size), ref.logits(prefix, enc_ref[b]),
                  1e-4, "step " + std::to_string(step) + " row " + std::to_string(b));
    }
  }
  const auto& cache = model.decoder().blocks()[0].self_attn.self_attention.kv_cache();
  ASSERT_TRUE(cache);
  // Batch × heads × positions × head width: after six one-token steps the third dimension is 6.
  EXPECT_EQ(cache->first.shape(), (Shape{2, o.num_heads, dec_ids[0].size(), o.d_kv}));
  // Cross-attention and the encoder keep no cache.
  EXPECT_FALSE(model.decoder().blocks()[0].cross_attn->enc_dec_attention.kv_cache());
  EXPECT_FALSE(model.encoder().blocks()[0].self_attn.self_attention.kv_cache());
}

TEST(T5Model, MatchesTheDoublePrecisionReference) {
  // Between them the runs cover tied and untied heads, gated and plain feed-forward, a longer
  // decoder, two 16-bit storage types and the alternative name for the embedding table. A fatal
  // mismatch ends that configuration's check, and the loop goes on with the next.
  T5FixtureOptions gated_tied;
  T5FixtureOptions plain_untied;
  plain_untied.feed_forward_proj = "relu";
  plain_untied.tie_word_embeddings = false;
  plain_untied.seed = 2;
  T5FixtureOptions silu_override;
  silu_override.feed_forward_proj = "gated-silu";
  silu_override.num_decoder_layers = 3;
  silu_override.seed = 3;
  T5FixtureOptions bf16;
  bf16.dtype = SafetensorsDType::BF16;
  bf16.feed_forward_proj = "gelu";
  bf16.seed = 4;
  T5FixtureOptions f16_decoder_embed;
  f16_decoder_embed.dtype = SafetensorsDType::F16;
  f16_decoder_embed.embedding_as_decoder_embed_tokens = true;
  f16_decoder_embed.seed = 5;
  for (const auto& o : {gated_tied, plain_untied, silu_override, bf16, f16_decoder_embed}) {
    check_against_reference(o);
  }
}

TEST(T5Model, TheShippedBucketSettingMatchesTheReferenceOverLongSequences) {
  // 32 buckets and distance 128: sequences long enough that most distances
  // fall in the logarithmic buckets.
  T5FixtureOptions o;
  o.num_buckets = 32;
  o.max_distance = 128;
  o.seed = 6;
  const ReferenceT5 ref(o);
  auto model = t5_fixture_model(o);
  std::vector<std::uint32_t> enc_ids, dec_ids = {0};
  // With 40 positions distances go up to 39, which falls into bucket 12, or 28 for a later key.
  // The modulo keeps ids inside the vocabulary.
  for (std::uint32_t i = 0; i < 40; ++i) enc_ids.push_back((i * 7 + 3) % o.vocab_size);
  // The decoder masks later keys, so its 24 tokens exercise the lower half alone, up to distance
  // 23 in bucket 11.
  for (std::uint32_t i = 1; i < 24; ++i) dec_ids.push_back((i * 11 + 5) % o.vocab_size);
  auto enc = model.encoder().forward(ids(1, enc_ids), nullptr);
  ASSERT_TRUE(enc) << enc.error().to_string();
  const Rows enc_ref = ref.encode(enc_ids);
  const Rows got = rows_of(*enc, 0);
  for (std::size_t s = 0; s < enc_ids.size(); ++s) {
    for (std::size_t d = 0; d < o.d_model; ++d) ASSERT_NEAR(got[s][d], enc_ref[s][d], 1e-4) << s;
  }
  model.decoder().clear_kv_cache();
  for (std::size_t step = 0; step < dec_ids.size(); ++step) {
    auto logits = model.decode(ids(1, {dec_ids[step]}), *enc);
    ASSERT_TRUE(logits) << logits.error().to_string();
    const std::vector<std::uint32_t> prefix(dec_ids.begin(),
                                            dec_ids.begin() + static_cast<std::ptrdiff_t>(step) + 1);
    expect_near(logits->values<float>(), ref.logits(prefix, enc_ref), 1e-4,
                "step " + std::to_string(step));
  }
}

TEST(T5Model, LoadsFromAMappedModelDirectory) {
  T5FixtureOptions o;
  o.dtype = SafetensorsDType::BF16;
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("vanterol_t5_" + std::to_string(::getpid()));
  test_support::write_t5_fixture_dir(dir, o);
  std::ifstream in(dir / "config.json");
  // The extra parentheses around the first iterator make this a variable; without them it would
  // declare a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto config = Config::from_json(text);
  ASSERT_TRUE(config) << config.error().to_string();
  // Declared outside the block so that the model outlives the Safetensors object it was loaded
  // from.
  std::optional<T5ForConditionalGeneration> model;
  {
    auto st = Safetensors::map_file(dir / "model.safetensors");
    ASSERT_TRUE(st) << st.error().to_string();
    auto loaded = T5ForConditionalGeneration::load(WeightSource(std::move(*st)), *config);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    model.emplace(std::move(*loaded));
  }
  // The mapping is gone; the model runs on its own copies.
  std::filesystem::remove_all(dir);
  auto enc = model->encoder().forward(ids(1, {1, 2, 3}), nullptr);
  ASSERT_TRUE(enc);
  auto logits = model->decode(ids(1, {0}), *enc);
  ASSERT_TRUE(logits);
  // The reference builds its weights from the options again, since the directory has been deleted
  // by now.
  const ReferenceT5 ref(o);
  expect_near(logits->values<float>(), ref.logits({0}, ref.encode({1, 2, 3})), 1e-4, "mapped model");
}

TEST(T5Model, DecoderLayerOverrideAppliesToTheDecoderOnly) {
  T5FixtureOptions o;
  o.num_decoder_layers = 3;
  auto model = t5_fixture_model(o);
  EXPECT_EQ(model.encoder().blocks().size(), 2u);
  EXPECT_EQ(model.decoder().blocks().size(), 3u);
  // Block 0 owns the bias table of its stack, and later blocks and cross-attention have none. This
  // matches the single table that ReferenceT5 reads.
  EXPECT_TRUE(model.decoder().blocks()[0].self_attn.self_attention.has_relative_attention_bias());
  EXPECT_FALSE(model.decoder().blocks()[1].self_attn.self_attention.has_relative_attention_bias());
  EXPECT_FALSE(model.decoder().blocks()[0].cross_attn->enc_dec_attention.has_relative_attention_bias());
  EXPECT_FALSE(model.encoder().blocks()[0].cross_attn);
}

TEST(T5Model, CachedStepsEqualOneMaskedDecode) {
  T5FixtureOptions o;
  o.seed = 9;
  auto model = t5_fixture_model(o);
  auto enc = model.encoder().forward(ids(2, {4, 8, 15, 16, 23, 42}), nullptr);
  ASSERT_TRUE(enc);
  const std::vector<std::uint32_t> row0 = {0, 13, 7, 31, 2};
  const std::vector<std::uint32_t> row1 = {0, 14, 8, 32, 3};
  model.decoder().clear_kv_cache();
  // Five positions in one call on an empty cache: the causal mask has to hide later tokens, and
  // the logits returned are those of the last position.
  auto whole = model.decode(ids(2, {0, 13, 7, 31, 2, 0, 14, 8, 32, 3}), *enc);
  ASSERT_TRUE(whole) << whole.error().to_string();
  ASSERT_EQ(whole->shape(), (Shape{2, o.vocab_size}));

  // The call above left five positions in the caches, and the stepwise run would continue from
  // them.
  model.decoder().clear_kv_cache();
  Result<Tensor> step = Tensor();
  for (std::size_t i = 0; i < row0.size(); ++i) {
    step = model.decode(ids(2, {row0[i], row1[i]}), *enc);
    ASSERT_TRUE(step) << step.error().to_string();
  }
  // The masked call gives logits for its last position alone, so the last of the five steps is the
  // one to compare.
  expect_near(step->values<float>(), std::vector<double>(whole->values<float>().begin(), whole->values<float>().end()),
              1e-5, "incremental vs masked");

  // Several new positions on top of a filled cache fail in the mask.
  auto more = model.decode(ids(2, {1, 2, 3, 4}), *enc);
  ASSERT_FALSE(more);
  EXPECT_NE(more.error().message().find("where"), std::string::npos) << more.error().message();
}

TEST(T5Model, CacheClearReorderAndUseCacheOff) {
  T5FixtureOptions o;
  auto model = t5_fixture_model(o);
  auto enc1 = model.encoder().forward(ids(1, {3, 1, 4, 1, 5}), nullptr);
  ASSERT_TRUE(enc1);
  // Repeats along the batch dimension only, giving five rows of the same encoder output.
  const std::size_t reps[] = {5, 1, 1};
  auto enc5 = repeat(*enc1, reps);
  ASSERT_TRUE(enc5);

  // Before the first step the caches are empty and reordering does nothing.
  ASSERT_TRUE(model.reorder_kv_cache(indices({0, 0, 0, 0, 0})));
  auto first = model.decode(ids(1, {0}), *enc1);
  ASSERT_TRUE(first);
  // One row becomes five identical beams.
  ASSERT_TRUE(model.reorder_kv_cache(indices({0, 0, 0, 0, 0})));
  // Looks at block 1 to show that the reorder goes past the first block.
  const auto& cache = model.decoder().blocks()[1].self_attn.self_attention.kv_cache();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->first.shape()[0], 5u);
  // Token ids, encoder output and cache must now all have five rows, and equal rows must give
  // equal logits.
  auto five = model.decode(ids(5, {9, 9, 9, 9, 9}), *enc5);
  ASSERT_TRUE(five);
  for (std::size_t b = 1; b < 5; ++b) {
    for (std::size_t v = 0; v < o.vocab_size; ++v) {
      ASSERT_NEAR(five->values<float>()[b * o.vocab_size + v], five->values<float>()[v], 1e-6);
    }
  }
  // The encoder's caches stay empty; clearing restores the first step.
  model.encoder().clear_kv_cache();
  EXPECT_FALSE(model.encoder().blocks()[0].self_attn.self_attention.kv_cache());
  model.decoder().clear_kv_cache();
  EXPECT_FALSE(model.decoder().blocks()[1].self_attn.self_attention.kv_cache());
  auto again = model.decode(ids(1, {0}), *enc1);
  ASSERT_TRUE(again);
  // Compared exactly, since the same weights and inputs are computed again. A position left in any
  // decoder cache would change the values.
  EXPECT_EQ(std::vector<float>(again->values<float>().begin(), again->values<float>().end()),
            std::vector<float>(first->values<float>().begin(), first->values<float>().end()));

  // Without the cache every step sees only its own token.
  T5FixtureOptions nocache = o;
  nocache.use_cache = false;
  auto plain = t5_fixture_model(nocache);
  ASSERT_TRUE(plain.decode(ids(1, {0}), *enc1));
  auto second = plain.decode(ids(1, {9}), *enc1);
  EXPECT_FALSE(plain.decoder().blocks()[0].self_attn.self_attention.kv_cache());
  // A second model that has not seen token 0 gives the value to compare with, so equality shows
  // that the earlier call left nothing behind.
  auto fresh = t5_fixture_model(nocache).decode(ids(1, {9}), *enc1);
  ASSERT_TRUE(second && fresh);
  EXPECT_EQ(std::vector<float>(second->values<float>().begin(), second->values<float>().end()),
            std::vector<float>(fresh->values<float>().begin(), fresh->values<float>().end()));
}

TEST(T5Model, FailedStepsAndReordersLeaveTheCachesAsTheyStand) {
  T5FixtureOptions o;
  auto model = t5_fixture_model(o);
  auto enc = model.encoder().forward(ids(2, {3, 1, 4, 1, 5, 9}), nullptr);
  ASSERT_TRUE(enc);
  ASSERT_TRUE(model.decode(ids(2, {0, 0}), *enc));
  // References into the live model, so the checks below read the caches as each call leaves them.
  auto& blocks = model.decoder().blocks();
  auto& attn0 = blocks[0].self_attn.self_attention;
  auto& attn1 = blocks[1].self_attn.self_attention;

  // An encoder output of another row count fails in block 0's cross-attention,
  // after block 0's self-attention stored this call's position.
  auto enc1 = select(*enc, 0, 0)->reshape({1, 3, o.d_model});
  ASSERT_TRUE(enc1);
  ASSERT_FALSE(model.decode(ids(2, {5, 6}), *enc1));
  // The failed call is not rolled back: block 0 holds two positions and block 1 one. After such an
  // error the caches must be cleared before a new decode.
  EXPECT_EQ(attn0.kv_cache()->first.shape()[2], 2u);
  EXPECT_EQ(attn1.kv_cache()->first.shape()[2], 1u);

  // A layer's reorder is all-or-nothing.
  const Tensor keys_before = attn1.kv_cache()->first;
  // Index 0 is valid and 2 is not, so a reorder that worked row by row would already have changed
  // something when it failed.
  EXPECT_FALSE(attn1.reorder_kv_cache(indices({0, 2})));
  EXPECT_FALSE(attn1.reorder_kv_cache(ids(1, {0})));
  EXPECT_TRUE(attn1.kv_cache()->first.shares_buffer_with(keys_before));

  // The model's reorder goes block by block: block 0 (three rows) accepts row
  // 2, block 1 (two rows) refuses it and keeps its rows.
  ASSERT_TRUE(attn0.reorder_kv_cache(indices({0, 1, 1})));
  auto r = model.reorder_kv_cache(indices({2, 2}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("out of range"), std::string::npos);
  // Block 0 has taken its row 2 twice, so after the error the blocks come from different reorders.
  EXPECT_EQ(attn0.kv_cache()->first.shape()[0], 2u);
  EXPECT_TRUE(attn1.kv_cache()->first.shares_buffer_with(keys_before));
}

TEST(T5Model, BadInputsAreErrors) {
  T5FixtureOptions o;
  auto model = t5_fixture_model(o);
  auto enc = model.encoder().forward(ids(1, {1, 2, 3}), nullptr);
  ASSERT_TRUE(enc);
  const Tensor float_ids = *Tensor::from_f32({1, 2}, {1, 2});
  const Tensor flat_ids = *Tensor::from_u32({3}, {1, 2, 3});
  const Tensor narrow_enc = *Tensor::from_f32({1, 3, 4}, std::vector<float>(12));
  // The vocabulary size is the first id without an embedding row.
  const std::uint32_t v = static_cast<std::uint32_t>(o.vocab_size);
  EXPECT_FALSE(model.encoder().forward(ids(1, {1, v}), nullptr));
  EXPECT_FALSE(model.encoder().forward(float_ids, nullptr));
  EXPECT_FALSE(model.encoder().forward(flat_ids, nullptr));
  EXPECT_FALSE(model.decoder().forward(ids(1, {0}), nullptr));
  EXPECT_FALSE(model.decode(ids(1, {v + 7}), *enc));
  EXPECT_FALSE(model.decode(ids(1, {0}), narrow_enc));
  // A sequence of length zero has no last position to take logits from.
  EXPECT_FALSE(model.decode(*Tensor::from_u32({1, 0}, {}), *enc));
  // The failed decodes above can leave positions behind, as self-attention stores them before a
  // later step fails.
  model.decoder().clear_kv_cache();
  // The cache has to be filled first, because reordering an empty one succeeds without looking at
  // the rows.
  ASSERT_TRUE(model.decode(ids(1, {0}), *enc));
  EXPECT_FALSE(model.reorder_kv_cache(*Tensor::from_f32({1}, {0})));
  // Bucket counts that the bias table does not cover fail in the lookup.
  T5FixtureOptions tiny = o;
  tiny.num_buckets = 0;
  auto zero = t5_fixture_model(tiny);
  EXPECT_FALSE(zero.encoder().forward(ids(1, {1, 2}), nullptr));
}

TEST(T5Model, ThreadCountDoesNotChangeTheResult) {
  T5FixtureOptions o;
  o.d_model = 128;
  o.d_ff = 512;
  o.d_kv = 16;
  o.num_heads = 8;
  o.num_layers = 1;
  o.vocab_size = 300;
  std::vector<std::uint32_t> input(20);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint32_t>(i * 13 % 300);
  // Sets its own limit before it builds the model, so the two runs may be evaluated in either
  // order, and puts the limit back to 0 for later tests.
  auto run = [&](unsigned threads) {
    set_worker_thread_limit(threads);
    auto model = t5_fixture_model(o);
    auto enc = model.encoder().forward(ids(1, input), nullptr);
    const std::size_t reps[] = {5, 1, 1};
    auto enc5 = repeat(*enc, reps);
    auto logits = model.decode(ids(5, {0, 1, 2, 3, 4}), *enc5);
    set_worker_thread_limit(0);
    return std::vector<float>(logits->values<float>().begin(), logits->values<float>().end());
  };
  // Exact equality is required. Float addition depends on its order, so work split among threads
  // must still add each value's terms in the order a single thread uses.
  EXPECT_EQ(run(1), run(0));
}

}  // namespace
}  // namespace vanterol_qorin::network
