// The one entry point of the neural span proposer that the input method
// calls. Declared weak: an engine library without the proposer leaves it
// unresolved, and arming then simply reports that there is nothing to arm.
#pragma once

extern "C" {
// True when model weights and the vocabulary were found in `dir` (a
// NUL-terminated UTF-8 path) and the provider was registered.
__attribute__((weak)) bool vanterol_qorin_init_from_dir(const char* dir);
}
