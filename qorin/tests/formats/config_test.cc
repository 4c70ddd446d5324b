#include "vanterol/qorin/formats/config.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vanterol/support/utf8.h"

namespace vanterol_qorin::formats {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The 13 required keys, one per line, no trailing comma.
const std::vector<std::string> kRequired = {
    R"("vocab_size": 384)",       R"("d_model": 256)",
    R"("d_kv": 32)",              R"("d_ff": 1024)",
    R"("num_layers": 4)",         R"("num_heads": 8)",
    R"("relative_attention_num_buckets": 32)",
    R"("dropout_rate": 0.1)",     R"("layer_norm_epsilon": 1e-06)",
    R"("initializer_factor": 1.0)", R"("is_encoder_decoder": true)",
    R"("pad_token_id": 0)",       R"("eos_token_id": 1)",
};

// An object of the required keys minus `drop`, followed by `extra` members.
std::string object(const std::vector<std::string>& extra = {},
                   const std::vector<std::string>& drop = {}) {
  std::string out = "{";
  bool first = true;
  auto add = [&](const std::string& member) {
    // The separator goes before a member rather than after it, so the last one never gets a
    // trailing comma. The line break and two-space indent count towards the positions in error
    // messages.
    out += first ? "\n  " : ",\n  ";
    out += member;
    first = false;
  };
  for (const auto& m : kRequired) {
    bool dropped = false;
    // The closing quote is part of the prefix, so dropping "d_k" would not remove "d_kv". A name
    // that matches no required member is ignored without notice.
    for (const auto& d : drop) dropped |= m.rfind("\"" + d + "\"", 0) == 0;
    if (!dropped) add(m);
  }
  for (const auto& m : extra) add(m);
  return out + "\n}";
}

// Gives "<ok>" for a document that parses, so a test can compare success and failure alike. It
// also checks that the error has no cause attached, which means message() holds the whole text.
std::string error_of(std::string_view text) {
  auto r = Config::from_json(text);
  if (r) return "<ok>";
  EXPECT_FALSE(r.error().has_cause());
  return r.error().message();
}

TEST(ConfigTest, SmallestObjectTakesEveryDefault) {
  auto c = Config::from_json(object());
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->vocab_size, 384u);
  EXPECT_EQ(c->d_model, 256u);
  EXPECT_EQ(c->d_kv, 32u);
  EXPECT_EQ(c->d_ff, 1024u);
  EXPECT_EQ(c->num_layers, 4u);
  EXPECT_EQ(c->num_heads, 8u);
  EXPECT_EQ(c->relative_attention_num_buckets, 32u);
  EXPECT_DOUBLE_EQ(c->dropout_rate, 0.1);
  EXPECT_DOUBLE_EQ(c->layer_norm_epsilon, 1e-6);
  EXPECT_DOUBLE_EQ(c->initializer_factor, 1.0);
  EXPECT_TRUE(c->is_encoder_decoder);
  EXPECT_EQ(c->pad_token_id, 0u);
  EXPECT_EQ(c->eos_token_id, 1u);
  // Defaults.
  EXPECT_EQ(c->num_decoder_layers, std::nullopt);
  EXPECT_EQ(c->relative_attention_max_distance, 128u);
  // The default is plain gelu without gating, which is a different activation from the one that
  // "gelu_new" selects.
  EXPECT_EQ(c->feed_forward_proj, (ActivationWithOptionalGating{Activation::Gelu, false}));
  EXPECT_TRUE(c->tie_word_embeddings);
  EXPECT_FALSE(c->is_decoder);
  EXPECT_TRUE(c->use_cache);
  EXPECT_EQ(c->decoder_start_token_id, std::nullopt);
}

// Each value here differs from the default checked above, so a field that was parsed but not
// stored would show up. The start token 0 must stay distinct from an absent one.
TEST(ConfigTest, ReadsEveryOptionalField) {
  auto c = Config::from_json(object({
      R"("num_decoder_layers": 2)", R"("relative_attention_max_distance": 64)",
      R"("feed_forward_proj": "gated-gelu")", R"("tie_word_embeddings": false)",
      R"("is_decoder": true)", R"("use_cache": false)",
      R"("decoder_start_token_id": 0)",
  }));
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->num_decoder_layers, 2u);
  EXPECT_EQ(c->relative_attention_max_distance, 64u);
  // The name "gated-gelu" selects NewGelu with the gate on, not Gelu.
  EXPECT_EQ(c->feed_forward_proj, (ActivationWithOptionalGating{Activation::NewGelu, true}));
  EXPECT_FALSE(c->tie_word_embeddings);
  EXPECT_TRUE(c->is_decoder);
  EXPECT_FALSE(c->use_cache);
  EXPECT_EQ(c->decoder_start_token_id, 0u);
}

TEST(ConfigTest, MissingFieldsAreNamedInDeclarationOrder) {
  // Without the key the object ends on line 14, column 1 (the closing brace).
  EXPECT_EQ(error_of(object({}, {"is_encoder_decoder"})),
            "missing field `is_encoder_decoder` at line 14 column 1");
  // d_model comes first in the document, vocab_size first in the record.
  EXPECT_THAT(error_of(R"({"eos_token_id": 1, "pad_token_id": 0})"),
              MatchesRegex("missing field `vocab_size` at line 1 column [0-9]+"));
  // With two fields missing, the error names the one declared first, whatever the order of the
  // drop list.
  EXPECT_THAT(error_of(object({}, {"d_model", "vocab_size"})),
              HasSubstr("missing field `vocab_size`"));
  EXPECT_THAT(error_of(object({}, {"eos_token_id"})), HasSubstr("missing field `eos_token_id`"));
}

// Whether a field was seen has to be tracked apart from its value: null leaves the optional empty,
// yet a second occurrence of the key is still a duplicate.
TEST(ConfigTest, NullOptionalIsAbsentButCountsAsSet) {
  auto c = Config::from_json(object({R"("num_decoder_layers": null)"}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->num_decoder_layers, std::nullopt);

  EXPECT_THAT(error_of(object({R"("num_decoder_layers": null)", R"("num_decoder_layers": 3)"})),
              HasSubstr("duplicate field `num_decoder_layers` at line "));
}

TEST(ConfigTest, DuplicateIsReportedBeforeTheValueIsRead) {
  // Line 15 holds the repeated key; the key ends after 14 bytes of that line.
  EXPECT_EQ(error_of(object({R"("d_kv": 64)", R"("d_kv": -1)"})),
            "duplicate field `d_kv` at line 15 column 8");
  // Repeated unknown keys are ignored like any other unknown key.
  EXPECT_TRUE(Config::from_json(object({R"("n_positions": 1)", R"("n_positions": "x")"})));
}

// Skipping has to consume a whole value of any shape, nested arrays and objects included, so that
// the next key is found in the right place.
TEST(ConfigTest, UnknownKeysAreSkippedWhateverTheyHold) {
  auto c = Config::from_json(object({
      R"("architectures": ["T5ForConditionalGeneration"])",
      R"("task_specific_params": {"summarization": {"prefix": "summarize: ", "num_beams": [4, {"x": null}]}})",
      R"("model_type": "t5")",
      R"("n_positions": 512)",
      R"("output_past": true)",
      R"("torch_dtype": null)",
      R"("vocab_SIZE": -3.5)",
  }));
  ASSERT_TRUE(c) << c.error().to_string();
  // Keys are matched by exact case: "vocab_SIZE" counts as unknown, so its -3.5 neither raises a
  // type error nor replaces 384.
  EXPECT_EQ(c->vocab_size, 384u);
}

TEST(ConfigTest, FeedForwardNames) {
  using A = ActivationWithOptionalGating;
  // Two activations can be spelled in two ways: "gelu_new" or "newgelu", and "gelu_pytorch_tanh"
  // or "gelupytorchtanh". The gate flag is set just for the two names that start with "gated-";
  // "swiglu" leaves it off.
  const struct {
    const char* name;
    A want;
  } cases[] = {
      {"gated-gelu", {Activation::NewGelu, true}},
      {"gated-silu", {Activation::Silu, true}},
      {"gelu", {Activation::Gelu, false}},
      {"gelu_new", {Activation::NewGelu, false}},
      {"newgelu", {Activation::NewGelu, false}},
      {"relu", {Activation::Relu, false}},
      {"relu2", {Activation::Relu2, false}},
      {"relu6", {Activation::Relu6, false}},
      {"silu", {Activation::Silu, false}},
      {"sigmoid", {Activation::Sigmoid, false}},
      {"hardsigmoid", {Activation::HardSigmoid, false}},
      {"swiglu", {Activation::Swiglu, false}},
      {"swish", {Activation::Swish, false}},
      {"hardswish", {Activation::HardSwish, false}},
      {"gelu_pytorch_tanh", {Activation::GeluPytorchTanh, false}},
      {"gelupytorchtanh", {Activation::GeluPytorchTanh, false}},
  };
  // Each name is read twice, by the bare function and inside a full document, so the two paths
  // cannot drift apart.
  for (const auto& tc : cases) {
    auto direct = deserialize_feed_forward_proj_activation(tc.name);
    ASSERT_TRUE(direct) << tc.name;
    EXPECT_EQ(*direct, tc.want) << tc.name;
    auto c = Config::from_json(object({std::string(R"("feed_forward_proj": ")") + tc.name + "\""}));
    ASSERT_TRUE(c) << tc.name;
    EXPECT_EQ(c->feed_forward_proj, tc.want) << tc.name;
  }
}

// Names are case-sensitive, and the empty string is an unknown variant like any other. In the
// one-member document, column 28 is the closing quote of "Relu": 1 for the brace, 19 for the
// quoted key, 2 for colon and space, 6 for the value. That error comes ahead of the missing
// required fields.
TEST(ConfigTest, FeedForwardRejections) {
  // The message lists neither of the "gated-" names, although both are accepted, and it does list
  // `elu` and `leakyrelu`, which fail as plain strings.
  const std::string accepted =
      "expected one of `gelu`, `gelu_new`, `newgelu`, `relu`, `relu2`, `relu6`, `silu`, "
      "`sigmoid`, `hardsigmoid`, `swiglu`, `swish`, `hardswish`, `elu`, `leakyrelu`, "
      "`gelu_pytorch_tanh`, `gelupytorchtanh`";
  EXPECT_EQ(deserialize_feed_forward_proj_activation("GATED-GELU").error().message(),
            "unknown variant `GATED-GELU`, " + accepted);
  EXPECT_EQ(deserialize_feed_forward_proj_activation("").error().message(),
            "unknown variant ``, " + accepted);
  // Inside a document the position follows the message.
  EXPECT_EQ(error_of(R"({"feed_forward_proj": "Relu"})"),
            "unknown variant `Relu`, " + accepted + " at line 1 column 28");

  // These two are known variants, so the complaint must be about the type of the value and not
  // about the name.
  for (const char* name : {"elu", "leakyrelu"}) {
    const std::string e = error_of(object({std::string(R"("feed_forward_proj": ")") + name + "\""}));
    EXPECT_THAT(e, MatchesRegex("invalid type: .* at line 15 column [0-9]+")) << name;
    EXPECT_THAT(e, Not(HasSubstr("unknown variant"))) << name;
  }
  // Column 24 is the digit itself: 2 for the indent, 19 for the quoted key, 2 for colon and space,
  // 1 for the value.
  EXPECT_THAT(error_of(object({R"("feed_forward_proj": 3)"})),
              MatchesRegex("invalid type: integer `3`, expected a string at line 15 column 24"));
  // A field with a default may be left out but not set to null, unlike the optional
  // num_decoder_layers.
  EXPECT_THAT(error_of(object({R"("feed_forward_proj": null)"})),
              HasSubstr("invalid type: null, expected a string"));
}

TEST(ConfigTest, ValueTypes) {
  // The integer rows probe the edges of a 64-bit size: 2^64 - 1 is accepted, while 2^64 no longer
  // fits an integer and is reported as floating point. A negative zero passes, but 8.0 is refused
  // although its value is whole.
  const struct {
    std::string member;
    std::string want;  // "<ok>" or a prefix of the error
  } cases[] = {
      {R"("dropout_rate": 0)", "<ok>"},
      {R"("num_heads": 8.0)", "invalid type: floating point `8.0`, expected usize"},
      {R"("num_heads": -8)", "invalid value: integer `-8`, expected usize"},
      {R"("num_heads": -0)", "<ok>"},
      {R"("num_heads": "8")", "invalid type: string \"8\", expected usize"},
      {R"("num_heads": null)", "invalid type: null, expected usize"},
      {R"("num_heads": [8])", "invalid type: sequence, expected usize"},
      {R"("num_heads": 18446744073709551615)", "<ok>"},
      {R"("num_heads": 18446744073709551616)", "invalid type: floating point"},
      {R"("num_decoder_layers": 1.5)", "invalid type: floating point `1.5`, expected usize"},
      {R"("dropout_rate": true)", "invalid type: boolean `true`, expected f64"},
      {R"("dropout_rate": 1e999)", "number overflow"},
      {R"("use_cache": 1)", "invalid type: integer `1`, expected a boolean"},
      {R"("is_encoder_decoder": {})", "invalid type: map, expected a boolean"},
  };
  for (const auto& tc : cases) {
    // Replace a required member rather than repeating it.
    const std::string key = tc.member.substr(0, tc.member.find(':'));
    // The key still carries its quotes, while object() wants bare names, hence the cut from
    // `"num_heads"` to num_heads. For members outside the required list, such as use_cache, drop
    // stays empty and the member is simply added.
    std::vector<std::string> drop;
    for (const auto& m : kRequired) {
      if (m.rfind(key + ":", 0) == 0) drop.push_back(key.substr(1, key.size() - 2));
    }
    const std::string e = error_of(object({tc.member}, drop));
    if (tc.want == "<ok>") {
      EXPECT_EQ(e, "<ok>") << tc.member;
    } else {
      // The table holds just the start of each message; the position at its end is checked
      // separately, since it depends on how many members were dropped.
      EXPECT_THAT(e, ::testing::StartsWith(tc.want)) << tc.member;
      EXPECT_THAT(e, MatchesRegex(".* at line [0-9]+ column [0-9]+")) << tc.member;
    }
  }
  // An integer literal is accepted for a floating-point field and converted.
  auto c = Config::from_json(object({R"("dropout_rate": 0)"}, {"dropout_rate"}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->dropout_rate, 0.0);
}

// Array elements are matched to fields by position, without names. The optional decoder layer
// count is the sixth element and the decoder start token the last, so both documents must produce
// equal records.
TEST(ConfigTest, ArrayFormReadsLikeTheObject) {
  const std::string array =
      R"([384, 256, 32, 1024, 4, 2, 8, 32, 64, 0.1, 1e-06, 1.0, "gated-silu", false, true,)"
      R"( true, false, 0, 1, 0])";
  const std::string same = object({
      R"("num_decoder_layers": 2)", R"("relative_attention_max_distance": 64)",
      R"("feed_forward_proj": "gated-silu")", R"("tie_word_embeddings": false)",
      R"("is_decoder": true)", R"("use_cache": false)", R"("decoder_start_token_id": 0)",
  });
  auto a = Config::from_json(array);
  auto o = Config::from_json(same);
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_EQ(*a, *o);

  // The sixth and the last element are optional, so null is valid in these two places.
  auto nulls = Config::from_json(
      R"([1, 2, 3, 4, 5, null, 7, 8, 9, 0, 0, 0, "relu", true, false, true, true, 0, 1, null])");
  ASSERT_TRUE(nulls) << nulls.error().to_string();
  EXPECT_EQ(nulls->num_decoder_layers, std::nullopt);
  EXPECT_EQ(nulls->decoder_start_token_id, std::nullopt);
}

// A short array is reported by the index of the first absent element that has no default, which
// can be larger than the number of elements given. Eight elements end before index 8, which is
// filled from its default, so the message says 9. For three elements the error sits on the closing
// bracket, column 9.
TEST(ConfigTest, ArrayFormLengths) {
  // Every array short of 20 fails: the last element has no default in this form.
  EXPECT_EQ(error_of(R"([1, 2, 3])"),
            "invalid length 3, expected struct Config with 20 elements at line 1 column 9");
  // Element 8 has a default, so the first element missing without one is 9.
  EXPECT_THAT(error_of(R"([1, 2, 3, 4, 5, null, 7, 8])"),
              HasSubstr("invalid length 9, expected struct Config with 20 elements"));
  EXPECT_THAT(error_of(R"([1, 2, 3, 4, 5, null, 7, 8, 9, 0, 0, 0, "relu", true, false, true,)"
                       R"( true, 0, 1])"),
              HasSubstr("invalid length 19, expected struct Config with 20 elements"));
  // An empty array stops at index 0, the first field.
  EXPECT_THAT(error_of(R"([])"), HasSubstr("invalid length 0,"));
  // This array has 21 elements; the twentieth completes the record, so the extra 5 counts as
  // trailing characters and not as a wrong length.
  EXPECT_THAT(error_of(R"([1, 2, 3, 4, 5, null, 7, 8, 9, 0, 0, 0, "relu", true, false, true,)"
                       R"( true, 0, 1, null, 5])"),
              MatchesRegex("trailing characters at line 1 column [0-9]+"));
  // The map stands in the sixth place and is reported before the array is found to be too short.
  EXPECT_THAT(error_of(R"([1, 2, 3, 4, 5, {}, 7])"),
              HasSubstr("invalid type: map, expected usize"));
}

TEST(ConfigTest, DocumentShapeErrors) {
  EXPECT_EQ(error_of("5"), "invalid type: integer `5`, expected struct Config at line 1 column 1");
  EXPECT_THAT(error_of(R"("config")"), HasSubstr("expected struct Config"));
  EXPECT_THAT(error_of("null"), HasSubstr("expected struct Config"));
  EXPECT_EQ(error_of(object() + "\n x"), "trailing characters at line 16 column 2");
  EXPECT_THAT(error_of(object() + " {}"), HasSubstr("trailing characters"));
  // Blanks, tabs and both kinds of line ending are allowed around the document.
  EXPECT_TRUE(Config::from_json(" \n\t" + object() + "\r\n "));
  // Syntax errors: the wording is the lexer's, the ending ours.
  for (std::string bad : {std::string(""), std::string("{"), std::string(R"({"vocab_size" 1})"),
                          object().substr(0, 40), std::string("\xEF\xBB\xBF") + object(),
                          std::string(R"({"x": "\xFF"})"), std::string("{} // c")}) {
    // The inputs are an empty text, unfinished objects, a missing colon, a leading byte order
    // mark, a bad escape and a comment. The escape is in a raw string, so the parser sees a
    // backslash followed by xFF, not a single byte.
    const std::string e = error_of(bad);
    EXPECT_THAT(e, MatchesRegex("(.|\n)* at line [0-9]+ column [0-9]+")) << bad;
    // The JSON library's own exception tag must not leak into the message.
    EXPECT_THAT(e, Not(HasSubstr("json.exception"))) << bad;
    EXPECT_TRUE(vanterol_support::is_valid_utf8(e)) << bad;
  }
}

TEST(ConfigTest, BytesFormMatchesTextForm) {
  const std::string text = object({R"("feed_forward_proj": "relu")"});
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  auto b = Config::from_json(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, *Config::from_json(text));
  bytes.pop_back();
  EXPECT_THAT(Config::from_json(std::span<const std::uint8_t>(bytes)).error().message(),
              EndsWith(" at line 16 column 0"));
}

}  // namespace
}  // namespace vanterol_qorin::formats
