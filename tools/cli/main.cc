// vanterol-cli: the engine tool (see vanterol/cli/cli.h).
#include <iostream>
#include <string_view>
#include <vector>

#include "vanterol/cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return vanterol_cli::run(args, std::cout, std::cerr);
}
