// The proposer's process-wide status text: one line, the latest written by a
// proposal, a preflight or a probe.
#pragma once

#include <string>

#include "vanterol/qorin/provider/poison_mutex.h"

namespace vanterol_qorin::provider {

// The cell itself; it lives until the process ends.
PoisonMutex<std::string>& status_text();

// Replaces the line; dropped when the cell is poisoned.
void write_status(std::string line);

// A copy of the line; empty when the cell is poisoned.
std::string read_status();

}  // namespace vanterol_qorin::provider
