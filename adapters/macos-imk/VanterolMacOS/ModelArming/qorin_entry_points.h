// The entry points of the neural span proposer that the input method calls:
// arming, its warnings and why its model would not load. Declared weak: an engine library without the proposer leaves it
// unresolved, and arming then simply reports that there is nothing to arm.
#pragma once

extern "C" {
// True when model weights and the vocabulary were found in `dir` (a
// NUL-terminated UTF-8 path) and the provider was registered.
__attribute__((weak)) bool vanterol_qorin_init_from_dir(const char* dir);
// Each warning of the proposer, as one line to `log` on the warning thread.
__attribute__((weak)) void vanterol_qorin_set_log(void (*log)(void* context, const char* line),
                                                  void* context);
// Why the last load of the model failed (empty when none did), as a copy the
// caller frees.
__attribute__((weak)) char* vanterol_qorin_load_failure(void);
}
