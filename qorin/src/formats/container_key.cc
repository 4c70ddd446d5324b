#include "vanterol/qorin/formats/container_key.h"

// Generated in the build tree from VANTEROL_QORIN_CONTAINER_KEY.
#include "vanterol_qorin_container_key.inc"

namespace vanterol_qorin::formats {

const aead::Key& container_key() { return kContainerKey; }

bool container_key_is_development_default() { return kContainerKeyIsDevelopmentDefault; }

}  // namespace vanterol_qorin::formats
