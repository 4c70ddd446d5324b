// vanterol-golden: prints the golden differential record of the evaluation
// sets (see vanterol/cli/golden.h); scripts/update-golden writes it to
// tools/cli/golden/session_keys.txt.
#include <iostream>
#include <string_view>

#include "vanterol/cli/golden.h"

namespace {

constexpr std::string_view kUsage =
    "usage: vanterol-golden EVAL_DIR\n"
    "Types every prefix of every input of EVAL_DIR/*.tsv through an input session in\n"
    "Shadow and Hybrid mode and prints one line per key: MODE, INPUT, PREFIX, DIGEST.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::cout << kUsage;
    return 0;
  }
  // A leading dash is refused so that a mistyped option is not taken for a folder; a folder so
  // named can be given as "./-name".
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    std::cerr << kUsage;
    return 2;
  }
  const auto inputs = vanterol_cli::golden_inputs(argv[1]);
  if (!inputs) {
    std::cerr << "vanterol-golden: " << inputs.error() << '\n';
    return 1;
  }
  // The whole record is built before the first line is printed, so a failure here leaves standard
  // output empty.
  const auto lines = vanterol_cli::golden_lines_for_builtin(*inputs);
  if (!lines) {
    std::cerr << "vanterol-golden: " << lines.error() << '\n';
    return 1;
  }
  for (const auto& line : *lines) std::cout << line << '\n';
  // Output is buffered, so a full disk or closed pipe may show only at the flush; testing the
  // stream before it could miss the error.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "vanterol-golden: cannot write the output\n";
    return 1;
  }
  return 0;
}
