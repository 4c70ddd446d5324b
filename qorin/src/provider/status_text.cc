/*
 * Holds one process-wide status line behind a mutex; a write replaces the previous line, and a
 * read yields empty text if locking fails.
 */
#include "vanterol/qorin/provider/status_text.h"

#include <utility>

namespace vanterol_qorin::provider {

PoisonMutex<std::string>& status_text() {
  static auto* cell = new PoisonMutex<std::string>;  // never destroyed
  return *cell;
}

void write_status(std::string line) {
  if (auto text = status_text().lock()) **text = std::move(line);
}

std::string read_status() {
  if (auto text = status_text().lock()) return **text;
  return {};
}

}  // namespace vanterol_qorin::provider
