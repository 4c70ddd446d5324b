// Lexicon packs: tab-separated files mapping romanised keys to output texts.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vanterol_config {

// Normalised key -> its values, each list ascending by bytes without repeats.
using PackEntries = std::map<std::string, std::vector<std::string>>;

struct LexiconPack {
  std::string key;      // as listed in the configuration: not normalised, case kept
  std::string version;  // "1" once loaded; never written
  PackEntries entries;

  friend bool operator==(const LexiconPack&, const LexiconPack&) = default;
};

// Keeps ASCII digits, lower-case letters and "_", lower-cases ASCII capitals and
// drops everything else (white space included).
std::string normalize_pack_key(std::string_view text);

// One "key<TAB>value" per line (LF or CRLF). Lines without a tab, or whose
// normalised key or trimmed value is empty, are skipped.
PackEntries parse_pack_entries(std::string_view text);

// Sorted "key<TAB>value" lines joined by LF, with no final LF.
std::string serialize_pack_entries(const PackEntries& entries);

}  // namespace vanterol_config
