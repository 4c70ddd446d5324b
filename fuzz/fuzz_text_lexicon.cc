// Any bytes as a CSV or TSV lexicon: an error or entries, never a crash.
// Accepted CSV entries keep their field rules and come back unchanged when
// written out again as fully quoted CSV under a header row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vanterol/core/roman_lookup/dict/text_lexicon.h"

using namespace vanterol_core::roman_lookup;

namespace {

void append_quoted(std::string& out, std::string_view cell) {
  out.push_back('"');
  for (const char c : cell) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto tsv = parse_tsv(text)) {
    for (const Entry& e : *tsv) {
      if (e.roman.find('\t') != std::string::npos || e.frequency != 1 || e.frequency_lang != "km")
        std::abort();
    }
  }

  auto csv = parse_csv(text);
  if (!csv) return 0;
  static constexpr std::string_view kLanguages[] = {"km", "en", "ja", "zh", "ko"};
  std::string again = "roman,target,frequency,freq_lang\n";
  for (const Entry& e : *csv) {
    if (e.frequency == 0 || std::find(std::begin(kLanguages), std::end(kLanguages),
                                      e.frequency_lang) == std::end(kLanguages))
      std::abort();
    append_quoted(again, e.roman);
    again.push_back(',');
    append_quoted(again, e.target);
    again += "," + std::to_string(e.frequency) + "," + e.frequency_lang + "\n";
  }
  auto reparsed = parse_csv(again);
  if (!reparsed || *reparsed != *csv) std::abort();
  return 0;
}
