// Reads an `InputMode` back from its serialised (JSON) form.
//
// A mode is an enumeration with named unit variants, written either as the
// bare name ("Roman", "Nida", "CharPick") or as a map with that name as its
// single key and null as its value ({"Nida": null}). Whitespace may surround
// every token; anything after the value is an error. Errors are values: one
// line naming what was met and what the reader expected ("enum InputMode"
// for the value as a whole, "variant identifier" for a variant's name).
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "vanterol/session/adapter_contract.h"

namespace vanterol_session {

tl::expected<InputMode, std::string> read_input_mode(std::string_view json);

}  // namespace vanterol_session
