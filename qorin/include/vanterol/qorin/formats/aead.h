// ChaCha20-Poly1305 (the IETF construction with a 96-bit nonce) over libsodium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vanterol_qorin::formats::aead {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
// The most plaintext one key and nonce may cover: 2^38 - 65 bytes. libsodium
// itself allows one byte more, so callers check this bound, not its own.
inline constexpr std::uint64_t kMaxPlaintextBytes = (std::uint64_t{1} << 38) - 65;

using Key = std::array<std::uint8_t, kKeyBytes>;
using Nonce = std::array<std::uint8_t, kNonceBytes>;

// Writes the ciphertext of `plaintext` followed by its tag to `out`, which
// must hold plaintext.size() + kTagBytes bytes. False, with `out` untouched,
// when the plaintext is over the limit or `out` has the wrong size.
[[nodiscard]] bool seal(std::span<const std::uint8_t> plaintext,
                        std::span<const std::uint8_t> associated_data, const Key& key,
                        const Nonce& nonce, std::span<std::uint8_t> out);

// Verifies the tag at the end of `sealed` and only then decrypts the
// ciphertext in place. False when the tag does not verify (nothing is
// decrypted) or the text is too short or over the limit.
[[nodiscard]] bool open_in_place(std::span<std::uint8_t> sealed,
                                 std::span<const std::uint8_t> associated_data, const Key& key,
                                 const Nonce& nonce);

// A fresh nonce from the system's random source, for writers of containers.
Nonce random_nonce();

// Overwrites `bytes` with zeros in a way the compiler may not drop.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace vanterol_qorin::formats::aead
