/*
 * Walks an error's chain of messages: cause() copies all but the first, and to_string() joins them
 * in order with ": ".
 */
#include "vanterol/qorin/error.h"

namespace vanterol_qorin {

std::optional<Error> Error::cause() const {
  if (!has_cause()) return std::nullopt;
  Error e;
  e.chain_.assign(chain_.begin() + 1, chain_.end());
  return e;
}

std::string Error::to_string() const {
  std::string out = chain_.front();
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    out += ": ";
    out += chain_[i];
  }
  return out;
}

}  // namespace vanterol_qorin
