/*
 * Reads a Config from JSON in one streaming pass, without building a document tree. from_json()
 * hands the text to the parser through a CountingIterator, whose byte count lets ConfigReader
 * place each event. The reader maps an object key, or an index when the root is an array, to an
 * entry of kFields, and assign() checks the value and stores it. The first error stops the parse
 * and is kept with its line and column; finish() then returns it in place of the Config.
 */
#include "vanterol/qorin/formats/config.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "vanterol/support/utf8.h"

namespace vanterol_qorin::formats {
namespace {

// Names in the order the "unknown variant" message lists them.
struct NamedActivation {
  std::string_view name;
  std::optional<Activation> kind;  // nothing: needs a parameter, cannot be named
};
constexpr std::array<NamedActivation, 16> kActivationNames{{
    {"gelu", Activation::Gelu},
    {"gelu_new", Activation::NewGelu},
    {"newgelu", Activation::NewGelu},
    {"relu", Activation::Relu},
    {"relu2", Activation::Relu2},
    {"relu6", Activation::Relu6},
    {"silu", Activation::Silu},
    {"sigmoid", Activation::Sigmoid},
    {"hardsigmoid", Activation::HardSigmoid},
    {"swiglu", Activation::Swiglu},
    {"swish", Activation::Swish},
    {"hardswish", Activation::HardSwish},
    {"elu", std::nullopt},
    {"leakyrelu", std::nullopt},
    {"gelu_pytorch_tanh", Activation::GeluPytorchTanh},
    {"gelupytorchtanh", Activation::GeluPytorchTanh},
}};

enum class Kind { Unsigned, OptionalUnsigned, Float, Bool, FeedForward };

struct FieldSpec {
  std::string_view key;
  Kind kind;
  bool has_default;  // absent keys take the record's default instead of failing
};

constexpr std::size_t kFieldCount = 20;
// The index of an entry is the field's identity: assign(), defaults_in_array() and set_ use these
// numbers directly, and the array form reads its elements in this order. Moving or inserting an
// entry means renumbering all of them; dropout_rate, for example, is 9 in assign() because it
// stands tenth here.
constexpr std::array<FieldSpec, kFieldCount> kFields{{
    {"vocab_size", Kind::Unsigned, false},
    {"d_model", Kind::Unsigned, false},
    {"d_kv", Kind::Unsigned, false},
    {"d_ff", Kind::Unsigned, false},
    {"num_layers", Kind::Unsigned, false},
    {"num_decoder_layers", Kind::OptionalUnsigned, true},
    {"num_heads", Kind::Unsigned, false},
    {"relative_attention_num_buckets", Kind::Unsigned, false},
    {"relative_attention_max_distance", Kind::Unsigned, true},
    {"dropout_rate", Kind::Float, false},
    {"layer_norm_epsilon", Kind::Float, false},
    {"initializer_factor", Kind::Float, false},
    {"feed_forward_proj", Kind::FeedForward, true},
    {"tie_word_embeddings", Kind::Bool, true},
    {"is_decoder", Kind::Bool, true},
    {"is_encoder_decoder", Kind::Bool, false},
    {"use_cache", Kind::Bool, true},
    {"pad_token_id", Kind::Unsigned, false},
    {"eos_token_id", Kind::Unsigned, false},
    {"decoder_start_token_id", Kind::OptionalUnsigned, true},
}};

// Array elements that may be left off the end. The optional fields are not
// among them: in the array form they must be given (null allowed).
constexpr bool defaults_in_array(std::size_t field) {
  // Field 19 is not listed, so an array shorter than 20 elements fails whatever it leaves off; the
  // list decides which index the message names. With 8 elements given, index 8 is passed over and
  // 9 is reported: "invalid length 9".
  return field == 8 || field == 12 || field == 13 || field == 14 || field == 16;
}

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].key == key) return i;
  }
  return std::nullopt;
}

// One JSON value as the reader met it; containers carry no content here.
struct Value {
  enum class Type { Null, Bool, Signed, Unsigned, Float, String, Map, Sequence };
  explicit Value(Type t) : type(t) {}
  Type type;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0.0;
  // Borrowed from the argument of the parser's event, so a Value must not outlive that callback;
  // messages copy the text.
  std::string_view text;  // string contents, or the number as written
};

std::string describe(const Value& v) {
  switch (v.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.b ? "boolean `true`" : "boolean `false`";
    case Value::Type::Signed: return "integer `" + std::to_string(v.i) + "`";
    case Value::Type::Unsigned: return "integer `" + std::to_string(v.u) + "`";
    // Uses the source text rather than the double, so 1.50 is quoted as typed.
    case Value::Type::Float: return "floating point `" + std::string(v.text) + "`";
    case Value::Type::String: return "string \"" + std::string(v.text) + "\"";
    case Value::Type::Map: return "map";
    case Value::Type::Sequence: return "sequence";
  }
  return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// The parser reports plain digits as unsigned and anything with a minus sign as signed, so the
// second test matters for -0, which is accepted as 0.
std::optional<std::uint64_t> as_unsigned(const Value& v) {
  if (v.type == Value::Type::Unsigned) return v.u;
  if (v.type == Value::Type::Signed && v.i >= 0) return static_cast<std::uint64_t>(v.i);
  return std::nullopt;
}

// Reads `v` into field `field` of `c`; answers the error text (no position).
std::optional<std::string> assign(Config& c, std::size_t field, const Value& v) {
  const Kind kind = kFields[field].kind;
  // Only the two optional fields take null, which clears them. Any other field refuses it, even
  // one with a default: "use_cache": null gives "invalid type: null, expected a boolean".
  if (kind == Kind::OptionalUnsigned && v.type == Value::Type::Null) {
    (field == 5 ? c.num_decoder_layers : c.decoder_start_token_id).reset();
    return std::nullopt;
  }
  switch (kind) {
    case Kind::Unsigned:
    case Kind::OptionalUnsigned: {
      const auto u = as_unsigned(v);
      if (!u) {
        // A negative integer has the right type but a bad value, so the wording differs: -1 gives
        // "invalid value: integer `-1`, expected usize", while 1.5 gives "invalid type: floating
        // point `1.5`, expected usize".
        if (v.type == Value::Type::Signed) return "invalid value: " + describe(v) + ", expected usize";
        return invalid_type(v, "usize");
      }
      switch (field) {
        case 0: c.vocab_size = *u; break;
        case 1: c.d_model = *u; break;
        case 2: c.d_kv = *u; break;
        case 3: c.d_ff = *u; break;
        case 4: c.num_layers = *u; break;
        case 5: c.num_decoder_layers = *u; break;
        case 6: c.num_heads = *u; break;
        case 7: c.relative_attention_num_buckets = *u; break;
        case 8: c.relative_attention_max_distance = *u; break;
        case 17: c.pad_token_id = *u; break;
        case 18: c.eos_token_id = *u; break;
        case 19: c.decoder_start_token_id = *u; break;
        default: break;
      }
      return std::nullopt;
    }
    // Integers are accepted as well, so "dropout_rate": 0 reads as 0.0. Fields 9 and 10 are named
    // in the choice below and 11 is what remains, so another Float field would need its own branch
    // or it would overwrite initializer_factor.
    case Kind::Float: {
      double d = 0.0;
      if (v.type == Value::Type::Float) {
        if (!std::isfinite(v.d)) return std::string("number out of range");
        d = v.d;
      } else if (v.type == Value::Type::Unsigned) {
        d = static_cast<double>(v.u);
      } else if (v.type == Value::Type::Signed) {
        d = static_cast<double>(v.i);
      } else {
        return invalid_type(v, "f64");
      }
      (field == 9 ? c.dropout_rate : field == 10 ? c.layer_norm_epsilon : c.initializer_factor) = d;
      return std::nullopt;
    }
    case Kind::Bool: {
      if (v.type != Value::Type::Bool) return invalid_type(v, "a boolean");
      switch (field) {
        case 13: c.tie_word_embeddings = v.b; break;
        case 14: c.is_decoder = v.b; break;
        case 15: c.is_encoder_decoder = v.b; break;
        case 16: c.use_cache = v.b; break;
        default: break;
      }
      return std::nullopt;
    }
    case Kind::FeedForward: {
      if (v.type != Value::Type::String) return invalid_type(v, "a string");
      auto act = deserialize_feed_forward_proj_activation(v.text);
      // The message is passed on without a position; scalar() adds it through error().
      if (!act) return act.error().message();
      c.feed_forward_proj = *act;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Forward iterator over the text that records how many bytes the JSON lexer
// has taken, so that events (which carry no position) can be placed.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* base, const char* p, std::size_t* consumed)
      : base_(base), p_(p), consumed_(consumed) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    // Stores the distance from the start instead of adding one, so copies of the iterator that
    // share the counter cannot count a byte twice.
    if (consumed_) *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.p_ == b.p_;
  }

 private:
  const char* base_ = nullptr;
  const char* p_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

using Json = nlohmann::json;

// The state follows the nesting. form_ is None until the root container opens, skip_depth_ is
// above 0 inside the value of an unknown key, and done_ is set when the root closes. Each callback
// returns false after recording an error, which makes the parser stop, so error_ holds the first
// one.
class ConfigReader : public nlohmann::json_sax<Json> {
 public:
  explicit ConfigReader(std::string_view text) : text_(text) {}

  std::size_t* consumed() { return &consumed_; }

  Result<Config> finish(bool parsed) {
    // Checked first, because a recorded error is more exact than the general end-of-input message
    // below.
    if (error_) return tl::unexpected<Error>(Error(*error_));
    if (!parsed || !done_) return fail("EOF while parsing a value" + position(text_.size()));
    return config_;
  }

  bool null() override { return scalar(Value(Value::Type::Null)); }
  bool boolean(bool val) override {
    Value v(Value::Type::Bool);
    v.b = val;
    return scalar(v);
  }
  bool number_integer(number_integer_t val) override {
    Value v(Value::Type::Signed);
    v.i = val;
    return scalar(v, true);
  }
  bool number_unsigned(number_unsigned_t val) override {
    Value v(Value::Type::Unsigned);
    v.u = val;
    return scalar(v, true);
  }
  bool number_float(number_float_t val, const string_t& s) override {
    Value v(Value::Type::Float);
    v.d = val;
    v.text = s;
    return scalar(v, true);
  }
  bool string(string_t& val) override {
    Value v(Value::Type::String);
    v.text = val;
    return scalar(v);
  }
  bool binary(binary_t&) override { return scalar(Value(Value::Type::Sequence)); }

  bool start_object(std::size_t) override { return open(Value(Value::Type::Map)); }
  bool start_array(std::size_t) override { return open(Value(Value::Type::Sequence)); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& val) override {
    place_event(false);
    // Keys inside a skipped value are ignored, even when they match a field name.
    if (skip_depth_ > 0) return true;
    const auto field = field_index(val);
    if (!field) {
      current_.reset();  // value skipped, whatever it holds
      return true;
    }
    // set_ is filled once a value has been stored, null for an optional field included. Repeated
    // unknown keys are not an error.
    if (set_[*field]) return error("duplicate field `" + val + "`");
    current_ = field;
    return true;
  }

  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    // With the root closed, whatever the parser still objects to can only be text behind it.
    if (done_) return error_at("trailing characters", pos);
    // Keep the lexer's own explanation, without its tag and position prefix.
    std::string what = ex.what();
    if (!what.empty() && what.front() == '[') {
      if (const auto tag_end = what.find("] "); tag_end != std::string::npos) what.erase(0, tag_end + 2);
    }
    if (what.rfind("parse error", 0) == 0) {
      if (const auto colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
    }
    return error_at(what, pos);
  }

 private:
  enum class Form { None, Object, Array };

  std::string position(std::size_t pos) const {
    pos = std::min(pos, text_.size());  // the lexer counts the end of input as a byte
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(pos - line_start);
  }

  bool error_at(std::string message, std::size_t pos) {
    // The lexer quotes the bytes it choked on, which need not be UTF-8.
    error_ = vanterol_support::decode_lossy(message) + position(pos);
    return false;
  }
  bool error(std::string message) { return error_at(std::move(message), event_pos_); }

  // A number's event comes after the lexer has looked at the byte behind it.
  void place_event(bool number) {
    event_pos_ = consumed_;
    if (number && event_pos_ > 0 && event_pos_ <= text_.size()) {
      const char last = text_[event_pos_ - 1];
      const bool number_byte = (last >= '0' && last <= '9') || last == '-' || last == '+' ||
                               last == '.' || last == 'e' || last == 'E';
      // In `{"d_kv": 1.5,` the comma has already been taken when the number is reported; stepping
      // back puts the error on the 5. A number that ends the input has no byte behind it and stays
      // where it is.
      if (!number_byte) --event_pos_;
    }
  }

  // The field the next value at depth 1 belongs to; nothing means skip it.
  std::optional<std::size_t> target() {
    if (form_ == Form::Object) return current_;
    return elements_;  // array form: checked against the field count by the caller
  }

  bool scalar(const Value& v, bool number = false) {
    place_event(number);
    if (skip_depth_ > 0) return true;
    // A bare value as the root, such as 5, ends here: "invalid type: integer `5`, expected struct
    // Config".
    if (form_ == Form::None) return error(invalid_type(v, "struct Config"));
    // Must precede assign(), which indexes kFields with the element number; a 21st element would
    // read past the table.
    if (form_ == Form::Array && elements_ >= kFieldCount) return error("trailing characters");
    const auto field = target();
    // Advances after target() has taken the old count, so the first element goes to field 0.
    if (form_ == Form::Array) ++elements_;
    if (!field) return true;
    if (auto e = assign(config_, *field, v)) return error(*e);
    set_[*field] = true;
    return true;
  }

  bool open(const Value& v) {
    place_event(false);
    if (skip_depth_ > 0) {
      // Counts containers nested in a skipped value, so that close() can tell their ends from the
      // end of the root.
      ++skip_depth_;
      return true;
    }
    if (form_ == Form::None) {
      form_ = v.type == Value::Type::Map ? Form::Object : Form::Array;
      return true;
    }
    if (form_ == Form::Array && elements_ >= kFieldCount) return error("trailing characters");
    const auto field = target();
    if (form_ == Form::Array) ++elements_;
    if (!field) {
      // Reached only in the object form after an unknown key, since the array form always has a
      // target. For "x": [[1]] the depth goes 1, 2, 1, 0 and reading resumes at the next key.
      skip_depth_ = 1;
      return true;
    }
    // No field holds a container, so one given to a known field is a type error.
    return error(invalid_type(v, kind_expectation(kFields[*field].kind)));
  }

  bool close() {
    place_event(false);
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    // At depth 0 only the root can be closing, because open() refuses or skips every container
    // inside it.
    done_ = true;
    return form_ == Form::Object ? finish_object() : finish_array();
  }

  bool finish_object() {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (!set_[i] && !kFields[i].has_default) {
        return error("missing field `" + std::string(kFields[i].key) + "`");
      }
    }
    return true;  // absent fields keep the record's defaults
  }

  bool finish_array() {
    for (std::size_t i = elements_; i < kFieldCount; ++i) {
      if (!defaults_in_array(i)) {
        return error("invalid length " + std::to_string(i) +
                     ", expected struct Config with 20 elements");
      }
    }
    return true;
  }

  static std::string_view kind_expectation(Kind kind) {
    switch (kind) {
      case Kind::Unsigned:
      case Kind::OptionalUnsigned: return "usize";
      case Kind::Float: return "f64";
      case Kind::Bool: return "a boolean";
      case Kind::FeedForward: return "a string";
    }
    return "value";
  }

  std::string_view text_;
  std::size_t consumed_ = 0;
  std::size_t event_pos_ = 0;
  Form form_ = Form::None;
  std::size_t elements_ = 0;
  std::optional<std::size_t> current_;
  std::uint64_t skip_depth_ = 0;
  bool done_ = false;
  std::array<bool, kFieldCount> set_{};
  Config config_;
  std::optional<std::string> error_;
};

}  // namespace

// The two gated names are matched before the table and are the only ones that set gating;
// "gated-relu" is an unknown variant. "gated-gelu" selects NewGelu, whereas plain "gelu" selects
// Gelu. Matching is exact, case included.
Result<ActivationWithOptionalGating> deserialize_feed_forward_proj_activation(
    std::string_view name) {
  if (name == "gated-gelu") return ActivationWithOptionalGating{Activation::NewGelu, true};
  if (name == "gated-silu") return ActivationWithOptionalGating{Activation::Silu, true};
  for (const auto& entry : kActivationNames) {
    if (entry.name != name) continue;
    // "elu" and "leakyrelu" stay in the table so that they get this message and appear in the list
    // below, though neither can be chosen by name.
    if (!entry.kind) return fail("invalid type: unit variant, expected newtype variant");
    return ActivationWithOptionalGating{*entry.kind, false};
  }
  std::string message = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < kActivationNames.size(); ++i) {
    if (i > 0) message += ", ";
    message += "`";
    message += kActivationNames[i].name;
    message += "`";
  }
  return fail(std::move(message));
}

Result<Config> Config::from_json(std::string_view text) {
  ConfigReader reader(text);
  // A byte-order mark is not whitespace; the lexer would skip it silently.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return fail("expected value at line 1 column 1");
  }
  const char* base = text.data();
  CountingIterator first(base, base, reader.consumed());
  // The end iterator has no counter, so only the reading side moves the reader's byte count.
  CountingIterator last(base, base + text.size(), nullptr);
  const bool parsed = Json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  return reader.finish(parsed);
}

Result<Config> Config::from_json(std::span<const std::uint8_t> bytes) {
  return from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vanterol_qorin::formats
