// Text lengths in the platform's units (UTF-16 code units).
#pragma once

#include <cstdint>
#include <string_view>

namespace vanterol_frontend::platform {

// Invalid bytes count as one unit each (they show as U+FFFD).
std::uint64_t utf16Length(std::string_view utf8);

}  // namespace vanterol_frontend::platform
