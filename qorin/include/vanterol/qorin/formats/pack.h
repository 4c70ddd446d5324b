// The encrypted model container "model.pack".
//
// Layout: magic "KHMQPK01" (8 bytes, also the associated data), nonce (12),
// ciphertext (P), Poly1305 tag (16). The plaintext holds the configuration
// length C (u32 LE), the configuration text, the model length M (u64 LE) and
// the model's safetensors bytes, with nothing after them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vanterol/qorin/formats/aead.h"
#include "vanterol/qorin/error.h"

namespace vanterol_qorin::formats::pack {

inline constexpr std::string_view kMagic = "KHMQPK01";

struct Sections {
  std::vector<std::uint8_t> config;
  std::vector<std::uint8_t> model;
};

// Authenticates and opens a container. The input is not kept; the plaintext
// copy made on the way is wiped before return.
Result<Sections> unpack(std::span<const std::uint8_t> container, const aead::Key& key);

// Seals `config` and `model` under `key` with `nonce`, which must be fresh for
// the key (writers use aead::random_nonce()).
Result<std::vector<std::uint8_t>> pack(std::span<const std::uint8_t> config,
                                       std::span<const std::uint8_t> model, const aead::Key& key,
                                       const aead::Nonce& nonce);

}  // namespace vanterol_qorin::formats::pack
