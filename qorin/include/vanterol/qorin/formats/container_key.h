// The key that "model.pack" containers are sealed with.
//
// It is a setting of the build (the CMake cache variable
// VANTEROL_QORIN_CONTAINER_KEY, 64 hex digits), shared with the tool that
// writes containers. Never print it or put it in a message.
#pragma once

#include "vanterol/qorin/formats/aead.h"

namespace vanterol_qorin::formats {

const aead::Key& container_key();

// True when the build carries the public development key rather than a key
// of its own.
bool container_key_is_development_default();

}  // namespace vanterol_qorin::formats
