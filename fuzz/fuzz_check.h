// How the fuzz targets assert what must hold for any input: a broken property
// stops the run at once, as a crash that the fuzzer reports with its input.
#pragma once

namespace vanterol_fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace vanterol_fuzz
