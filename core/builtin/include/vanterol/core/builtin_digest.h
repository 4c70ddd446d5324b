// The digest of the built-in data: the SHA-256, in hexadecimal, of the
// SHA-256 digests of the five embedded blobs in their fixed order. It is
// computed when the blobs are built, so a program that reaches the data only
// through the engine library (the terminal host) names it without reading or
// linking it; the tools print it for --version.
#pragma once

#include <string_view>

namespace vanterol_core::builtin {

std::string_view data_digest();

}  // namespace vanterol_core::builtin
