/*
 * Converts between the text of a pack, one key, tab and value per line, and a map from each key to
 * its values. Parsing normalizes keys, so spellings that differ only in dropped characters or case
 * share one entry. Both directions sort and deduplicate values, so neither result depends on their
 * order.
 */
#include "vanterol/config/pack.h"

#include <algorithm>

#include "vanterol/support/unicode.h"

namespace vanterol_config {

// May return an empty string: "Na-Me 1" gives "name1", but a key with no ASCII letter, digit or
// underscore leaves nothing.
std::string normalize_pack_key(std::string_view text) {
  // Trimming first would change nothing: white space is dropped like any
  // other character outside [0-9a-z_], so one pass over the bytes suffices.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_') {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

PackEntries parse_pack_entries(std::string_view text) {
  PackEntries entries;
  auto take_line = [&](std::string_view line) {
    // Only the first tab separates; later ones stay inside the value.
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return;
    std::string key = normalize_pack_key(line.substr(0, tab));
    const std::string_view value = vanterol_support::trim_white_space(line.substr(tab + 1));
    if (key.empty() || value.empty()) return;
    entries[std::move(key)].emplace_back(value);
  };

  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      take_line(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    take_line(line);
    start = lf + 1;
  }

  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  for (auto& [key, values] : entries) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }
  return entries;
}

std::string serialize_pack_entries(const PackEntries& entries) {
  std::string out;
  // These views borrow from `entries`, which stays unmodified while its values are sorted.
  std::vector<std::string_view> values;
  for (const auto& [key, listed] : entries) {  // std::map: keys already ascending
    values.assign(listed.begin(), listed.end());
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (std::string_view value : values) {
      if (!out.empty()) out += '\n';
      out += key;
      out += '\t';
      out += value;
    }
  }
  return out;
}

}  // namespace vanterol_config
