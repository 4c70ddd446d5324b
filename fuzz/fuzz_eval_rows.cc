// Any bytes as an evaluation file: rows or an error naming a line, never a
// crash; every row has both fields and no tab in either, and a class name
// is one line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vanterol/cli/typing_eval.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rows = vanterol_cli::parse_eval_rows(text);
  if (!rows) {
    if (rows.error().empty()) __builtin_trap();
    return 0;
  }
  for (const auto& row : *rows) {
    if (row.roman.empty() || row.khmer.empty()) __builtin_trap();
    if (row.roman.find('\t') != std::string::npos || row.khmer.find('\t') != std::string::npos) {
      __builtin_trap();
    }
    if (row.row_class.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
