/*
 * Wraps libsodium's ChaCha20-Poly1305 for sealed buffers laid out as ciphertext followed directly
 * by the tag. seal() and open_in_place() check the sizes first and answer false when they do not
 * fit; only then is the library initialised, which throws on failure.
 */
#include "vanterol/qorin/formats/aead.h"

#include <sodium.h>

#include "vanterol/support/invariant.h"

namespace vanterol_qorin::formats::aead {
namespace {

// libsodium picks its implementations once; the call is idempotent and
// thread-safe.
void ensure_sodium() {
  // sodium_init() gives 1 when the library was already initialised, hence the test for >= 0. A
  // failure is remembered, so later calls throw too.
  static const bool ready = sodium_init() >= 0;
  if (!ready) vanterol_support::throw_invariant("libsodium failed to initialise");
}

}  // namespace

bool seal(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> associated_data,
          const Key& key, const Nonce& nonce, std::span<std::uint8_t> out) {
  if (plaintext.size() > kMaxPlaintextBytes) return false;
  if (out.size() != plaintext.size() + kTagBytes) return false;
  ensure_sodium();
  return crypto_aead_chacha20poly1305_ietf_encrypt_detached(
             out.data(), out.data() + plaintext.size(), nullptr, plaintext.data(),
             plaintext.size(), associated_data.data(), associated_data.size(), nullptr,
             nonce.data(), key.data()) == 0;
}

bool open_in_place(std::span<std::uint8_t> sealed, std::span<const std::uint8_t> associated_data,
                   const Key& key, const Nonce& nonce) {
  // Must come before the subtraction, which would wrap to a huge length for a buffer shorter than
  // a tag.
  if (sealed.size() < kTagBytes) return false;
  const std::uint64_t length = sealed.size() - kTagBytes;
  if (length > kMaxPlaintextBytes) return false;
  ensure_sodium();
  // The detached form checks the tag (in constant time) before it decrypts.
  return crypto_aead_chacha20poly1305_ietf_decrypt_detached(
             sealed.data(), nullptr, sealed.data(), length, sealed.data() + length,
             associated_data.data(), associated_data.size(), nonce.data(), key.data()) == 0;
}

Nonce random_nonce() {
  ensure_sodium();
  Nonce n;
  randombytes_buf(n.data(), n.size());
  return n;
}

void wipe(std::span<std::uint8_t> bytes) {
  // sodium_memzero is not optimised away as a plain memset on a dying buffer may be.
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace vanterol_qorin::formats::aead
