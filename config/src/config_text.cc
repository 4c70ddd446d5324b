// Reading and writing "config.toml".
//
// toml++ parses; the record is then read by hand so that errors follow the
// file: tables iterate sorted by name, so their entries are put back in the
// order the file holds them (by the source position of each key) before any
// value is checked. The writer is our own: the file's exact layout is fixed.

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "vanterol/config/config.h"
#include "vanterol/support/utf8.h"

namespace vanterol_config {
namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Uses the start of the region, so an error points at where a value begins.
TextPosition position_of(const toml::source_region& region) {
  return {region.begin.line, region.begin.column};
}

std::string at_text(TextPosition p) {
  return " at line " + std::to_string(p.line) + ", column " + std::to_string(p.column);
}

// A TOML basic string. Only what TOML forbids raw is escaped.
void append_basic_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (char ch : s) {
    // `char` may be signed; without the cast, bytes from 0x80 up would be negative, pass the `<
    // 0x20` test and index kHex out of range.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          // Bytes of multi-byte characters are copied unchanged, so the result is valid TOML only
          // if the input is UTF-8. write_config_text checks that before it calls this.
          out += ch;
        }
    }
  }
  out += '"';
}

std::string quoted(std::string_view s) {
  std::string out;
  append_basic_string(out, s);
  return out;
}

std::string float_text(double v) {
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // which fits well within the buffer.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc() ? end : buf);
  // Keeps a float from looking like an integer in a message: 1.0 comes out as "1" and becomes
  // "1.0", while "1e+30" and "inf" stay as they are.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "n": inf, nan
  return s;
}

template <typename T>
std::string streamed(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// What was found where another kind was expected, e.g. "integer `1`".
std::string describe(const toml::node& node) {
  // The node type picks the case, so the matching as_...() call cannot return null. The first `*`
  // reaches the value node and the second its value.
  switch (node.type()) {
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::string:
      return "string " + quoted(**node.as_string());
    case toml::node_type::integer:
      return "integer `" + std::to_string(**node.as_integer()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + float_text(**node.as_floating_point()) + "`";
    case toml::node_type::boolean:
      return **node.as_boolean() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::date:
      return "date `" + streamed(**node.as_date()) + "`";
    case toml::node_type::time:
      return "time `" + streamed(**node.as_time()) + "`";
    case toml::node_type::date_time:
      return "datetime `" + streamed(**node.as_date_time()) + "`";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

ConfigError error_at(std::string what, std::string_view path, const toml::node& node) {
  const TextPosition p = position_of(node.source());
  if (!path.empty()) what += " for key `" + std::string(path) + "`";
  return ConfigError::parse(what + at_text(p), p);
}

ConfigError invalid_type(const toml::node& node, std::string_view expected, std::string_view path) {
  return error_at("invalid type: " + describe(node) + ", expected " + std::string(expected), path,
                  node);
}

// An absent field has no node of its own, so `path` and `where` are those of the table that lacks
// it.
ConfigError missing_field(std::string_view field, std::string_view path, const toml::node& where) {
  return error_at("missing field `" + std::string(field) + "`", path, where);
}

ConfigError invalid_length(std::size_t got, std::string_view expected, std::string_view path,
                           const toml::node& node) {
  return error_at("invalid length " + std::to_string(got) + ", expected " + std::string(expected),
                  path, node);
}

// "packs" and "enabled" give "packs.enabled"; at the root the key stands alone, without a leading
// dot.
std::string join_key(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}

// The index counts from 0, so the second pack key is named `packs.enabled[1]`.
std::string join_index(std::string_view path, std::size_t i) {
  return std::string(path) + "[" + std::to_string(i) + "]";
}

using Entry = std::pair<std::string_view, const toml::node*>;

// The table's entries in the order the file holds their keys.
std::vector<Entry> in_file_order(const toml::table& table) {
  struct Placed {
    toml::source_position at;
    Entry entry;
  };
  // The entries returned hold views and pointers into `table`, so the table must outlive them and
  // stay unchanged.
  std::vector<Placed> placed;
  placed.reserve(table.size());
  for (auto&& [key, node] : table) placed.push_back({key.source().begin, {key.str(), &node}});
  // Line decides first, then column, which matters for inline tables written on one line. If
  // `learn_from_typing` stands above `count` and both are wrong, the error names
  // `learn_from_typing`, although the table iterates `count` first.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  std::vector<Entry> out;
  out.reserve(placed.size());
  for (const auto& p : placed) out.push_back(p.entry);
  return out;
}

using Error = tl::unexpected<ConfigError>;

tl::expected<bool, ConfigError> read_bool(const toml::node& node, std::string_view path) {
  // There is no conversion between kinds: an integer 1 is refused, not read as true.
  if (const auto* v = node.as_boolean()) return **v;
  return Error(invalid_type(node, "a boolean", path));
}

tl::expected<std::uint64_t, ConfigError> read_count(const toml::node& node, std::string_view path) {
  const auto* v = node.as_integer();
  if (v == nullptr) return Error(invalid_type(node, "u64", path));
  // Must come before the cast, which would turn -1 into 18446744073709551615. A non-negative TOML
  // integer always fits in 64 unsigned bits. A float such as 5.0 has already been refused above as
  // the wrong kind.
  if (**v < 0)
    return Error(error_at("invalid value: " + describe(node) + ", expected u64", path, node));
  return static_cast<std::uint64_t>(**v);
}

// Stops at the first item that is not a string and names it by index. An empty array gives an
// empty list, and order and repeats are kept.
tl::expected<std::vector<std::string>, ConfigError> read_strings(const toml::node& node,
                                                                 std::string_view path) {
  const auto* array = node.as_array();
  if (array == nullptr) return Error(invalid_type(node, "a sequence", path));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& item = *array->get(i);
    const auto* s = item.as_string();
    if (s == nullptr) return Error(invalid_type(item, "a string", join_index(path, i)));
    out.push_back(**s);
  }
  return out;
}

// The order is relied on: read_field treats index 1 as the count and 0 as `enabled`, the array
// form reads its elements in this order, and `seen` uses the same indices. Changing it means
// changing read_field too.
constexpr std::string_view kNextWordFields[] = {"enabled", "count", "learn_from_typing"};

tl::expected<NextWordConfig, ConfigError> read_next_word(const toml::node& node,
                                                         std::string_view path) {
  // One field by its declaration index (0 enabled, 1 count, 2 learn_from_typing).
  NextWordConfig out;
  auto read_field = [&](std::size_t field, const toml::node& value,
                        std::string_view at) -> tl::expected<void, ConfigError> {
    if (field == 1) {
      auto count = read_count(value, at);
      if (!count) return Error(count.error());
      out.count = *count;
      return {};
    }
    auto flag = read_bool(value, at);
    if (!flag) return Error(flag.error());
    (field == 0 ? out.enabled : out.learn_from_typing) = *flag;
    return {};
  };

  // The table may also be given as an array of values in declaration order, such as `next_word =
  // [true, 5, false]`. Elements after the third are ignored.
  if (const auto* array = node.as_array()) {
    for (std::size_t i = 0; i < std::size(kNextWordFields); ++i) {
      // The length is checked as each element is needed, so a bad earlier value is reported first:
      // `[true, 5]` fails with length 2, but `[1]` fails on the kind of element 0.
      if (i >= array->size())
        return Error(invalid_length(i, "struct NextWordConfig with 3 elements", path, node));
      if (auto r = read_field(i, *array->get(i), join_index(path, i)); !r) return Error(r.error());
    }
    return out;
  }
  const auto* table = node.as_table();
  if (table == nullptr) return Error(invalid_type(node, "struct NextWordConfig", path));
  // `out` starts with the default values, so it cannot show whether a field was present; these
  // flags do.
  bool seen[std::size(kNextWordFields)] = {};
  for (const auto& [key, value] : in_file_order(*table)) {
    for (std::size_t i = 0; i < std::size(kNextWordFields); ++i) {
      if (key != kNextWordFields[i]) continue;
      if (auto r = read_field(i, *value, join_key(path, key)); !r) return Error(r.error());
      seen[i] = true;
    }
  }
  // Runs after all present values are read, so a wrong value is reported before a missing field.
  // Several missing fields are reported as the first in declaration order.
  for (std::size_t i = 0; i < std::size(kNextWordFields); ++i)
    if (!seen[i]) return Error(missing_field(kNextWordFields[i], path, node));
  return out;
}

tl::expected<PackConfig, ConfigError> read_packs(const toml::node& node, std::string_view path) {
  PackConfig out;
  // The array form wraps the list once more: `packs = [["personal"]]` is accepted, while `packs =
  // ["personal"]` fails because `packs[0]` is a string and not a sequence.
  if (const auto* array = node.as_array()) {
    if (array->empty())
      return Error(invalid_length(0, "struct PackConfig with 1 element", path, node));
    auto enabled = read_strings(*array->get(0), join_index(path, 0));
    if (!enabled) return Error(enabled.error());
    out.enabled = std::move(*enabled);
    return out;
  }
  const auto* table = node.as_table();
  if (table == nullptr) return Error(invalid_type(node, "struct PackConfig", path));
  bool seen = false;
  for (const auto& [key, value] : in_file_order(*table)) {
    if (key != "enabled") continue;
    auto enabled = read_strings(*value, join_key(path, key));
    if (!enabled) return Error(enabled.error());
    // Replaces the default list rather than adding to it, so `enabled = []` leaves no pack
    // enabled.
    out.enabled = std::move(*enabled);
    seen = true;
  }
  if (!seen) return Error(missing_field("enabled", path, node));
  return out;
}

}  // namespace

// Works in stages, each returning its first error: the encoding check, the TOML parse, the known
// sections in file order, and last the test for missing sections.
tl::expected<Config, ConfigError> read_config_text(std::string_view text) {
  // toml++ must never see bytes that are not UTF-8.
  if (!vanterol_support::is_valid_utf8(text))
    return Error(ConfigError::io(std::make_error_code(std::errc::illegal_byte_sequence),
                                 std::string(kNotUtf8)));
  // Declared outside the try block because the entries walked below point into it.
  toml::table root;
  try {
    // toml++ reports a syntax error or a repeated key by throwing; the handler turns that into a
    // Parse error, so the exception does not reach the caller.
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const TextPosition p = position_of(e.source());
    return Error(ConfigError::parse(std::string(e.description()) + at_text(p), p));
  }

  // Left empty rather than set to defaults, so that an absent section can be told from one that
  // was read.
  std::optional<NextWordConfig> next_word;
  std::optional<PackConfig> packs;
  for (const auto& [key, value] : in_file_order(root)) {
    if (key == "next_word") {
      auto r = read_next_word(*value, key);
      if (!r) return Error(r.error());
      next_word = *r;
    } else if (key == "packs") {
      auto r = read_packs(*value, key);
      if (!r) return Error(r.error());
      packs = std::move(*r);
    }
  }
  // Empty text parses as an empty table and ends here, with `next_word` reported as missing; it
  // does not yield the defaults.
  if (!next_word) return Error(missing_field("next_word", {}, root));
  if (!packs) return Error(missing_field("packs", {}, root));
  return Config{*next_word, std::move(*packs)};
}

tl::expected<std::string, ConfigError> write_config_text(const Config& config) {
  constexpr auto kMaxInteger = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // TOML integers are read as signed 64-bit values, so a count above 9223372036854775807 could not
  // be read back.
  if (config.next_word.count > kMaxInteger)
    return Error(ConfigError::serialize("`next_word.count` " +
                                        std::to_string(config.next_word.count) +
                                        " is out of range for a TOML integer"));
  // Checked before any output is built, because append_basic_string copies such bytes as they are
  // and read_config_text would refuse the whole text.
  for (const auto& key : config.packs.enabled)
    if (!vanterol_support::is_valid_utf8(key))
      return Error(ConfigError::serialize("`packs.enabled` holds a key that is not valid UTF-8"));

  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "[next_word]\nenabled = ";
  out += flag(config.next_word.enabled);
  out += "\ncount = ";
  out += std::to_string(config.next_word.count);
  out += "\nlearn_from_typing = ";
  out += flag(config.next_word.learn_from_typing);
  out += "\n\n[packs]\nenabled = [";
  const auto& keys = config.packs.enabled;
  // One key stays on the line, as in `enabled = ["personal"]`. Two or more each get their own
  // line, indented by four spaces and ending in a comma, which TOML also allows after the last
  // item. No keys give `[]`.
  if (keys.size() == 1) {
    append_basic_string(out, keys.front());
  } else if (!keys.empty()) {
    for (const auto& key : keys) {
      out += "\n    ";
      append_basic_string(out, key);
      out += ',';
    }
    // Puts the closing bracket on a line of its own after the last key.
    out += '\n';
  }
  out += "]\n";
  return out;
}

}  // namespace vanterol_config
