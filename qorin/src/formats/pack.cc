/*
 * Encrypts a config section and a model section into one authenticated container, and splits such
 * a container back into the two. The container is magic, nonce, ciphertext and tag; the plaintext
 * is a u32 config length, the config, a u64 model length and the model, little-endian. Both
 * directions hand the magic to the aead call, so it has to match on each side. Plaintext buffers
 * sit under a guard that wipes them on return, so results are copied out first.
 */
#include "vanterol/qorin/formats/pack.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vanterol/support/bytes.h"

namespace vanterol_qorin::formats::pack {
namespace {

constexpr std::size_t kMagicBytes = 8;
constexpr std::size_t kHeaderBytes = kMagicBytes + aead::kNonceBytes;  // 20
constexpr std::size_t kMinimumBytes = kHeaderBytes + aead::kTagBytes;  // 36

std::span<const std::uint8_t> magic_bytes() { return vanterol_support::as_bytes(kMagic); }

// Zeroes the plaintext buffer on every way out.
class WipeOnExit {
 public:
  // Holds a reference, so declare the guard after its buffer: it is then destroyed first and wipes
  // memory that still exists.
  explicit WipeOnExit(std::vector<std::uint8_t>& buffer) : buffer_(buffer) {}
  ~WipeOnExit() { aead::wipe(buffer_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::vector<std::uint8_t>& buffer_;
};

// Bounds-checked reads over the plaintext; each caller names what it read.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint64_t remaining() const { return data_.size() - pos_; }

  // Compares n with what is left instead of adding it to pos_, so a huge n cannot wrap. The span
  // points into the reader's buffer and lives only as long as that does.
  Result<std::span<const std::uint8_t>> take(std::uint64_t n, const char* what) {
    if (n > remaining()) {
      return tl::unexpected<Error>(Error("pack section runs past end of buffer").context(what));
    }
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

}  // namespace

Result<Sections> unpack(std::span<const std::uint8_t> container, const aead::Key& key) {
  // Keeps the magic comparison in range. From 21 to 35 bytes a container with the right magic gets
  // past here and fails below as a decryption error.
  if (container.size() < kHeaderBytes + 1) return fail("pack is too short to be valid");
  if (!std::equal(magic_bytes().begin(), magic_bytes().end(), container.begin())) {
    return fail("pack magic mismatch");
  }
  if (container.size() < kMinimumBytes) return fail("pack decryption/authentication failed");
  if (container.size() - kMinimumBytes > aead::kMaxPlaintextBytes) {
    return fail("pack decryption/authentication failed");
  }

  aead::Nonce nonce;
  std::copy_n(container.begin() + kMagicBytes, nonce.size(), nonce.begin());
  // Decryption overwrites its input and the caller's span is const, so it runs on a copy of
  // ciphertext plus tag.
  std::vector<std::uint8_t> work(container.begin() + kHeaderBytes, container.end());
  WipeOnExit wipe(work);
  if (!aead::open_in_place(work, magic_bytes(), key, nonce)) {
    return fail("pack decryption/authentication failed");
  }
  const auto plaintext = std::span<const std::uint8_t>(work).first(work.size() - aead::kTagBytes);

  Reader reader(plaintext);
  auto c_field = reader.take(4, "pack u32 field truncated");
  if (!c_field) return tl::unexpected<Error>(std::move(c_field.error()));
  const std::uint64_t c = vanterol_support::load_u32le(c_field->data());
  auto config = reader.take(c, "pack config section truncated");
  if (!config) return tl::unexpected<Error>(std::move(config.error()));
  auto m_field = reader.take(8, "pack u64 field truncated");
  if (!m_field) return tl::unexpected<Error>(std::move(m_field.error()));
  const std::uint64_t m = vanterol_support::load_u64le(m_field->data());
  // 12 + c is both length fields plus the config: with c = 100, a model length above 2^64 - 113 is
  // reported as overflow, not as a short buffer.
  if (m > UINT64_MAX - (12 + c)) {
    return tl::unexpected<Error>(
        Error::wrap("pack model section truncated", Error("pack length overflow")));
  }
  auto model = reader.take(m, "pack model section truncated");
  if (!model) return tl::unexpected<Error>(std::move(model.error()));
  if (reader.remaining() > 0) {
    return fail("pack has " + std::to_string(reader.remaining()) + " trailing bytes");
  }
  // Copies both sections before the guard wipes work.
  return Sections{{config->begin(), config->end()}, {model->begin(), model->end()}};
}

// The nonce is written in the clear, where unpack reads it back; keeping it unique per key is up
// to the caller.
Result<std::vector<std::uint8_t>> pack(std::span<const std::uint8_t> config,
                                       std::span<const std::uint8_t> model, const aead::Key& key,
                                       const aead::Nonce& nonce) {
  // Its length field is 32 bits; a longer section cannot be written faithfully.
  if (config.size() > UINT32_MAX) return fail("pack config section is too large");
  const std::uint64_t plain_size = 12 + std::uint64_t{config.size()} + model.size();
  // Testing the model size alone first means a wrapped sum cannot pass. A 100-byte config and a
  // 1000-byte model give 12 + 100 + 1000 = 1112.
  if (model.size() > aead::kMaxPlaintextBytes || plain_size > aead::kMaxPlaintextBytes) {
    return fail("pack encryption failed");
  }

  std::vector<std::uint8_t> plaintext(plain_size);
  WipeOnExit wipe(plaintext);
  std::uint8_t* p = plaintext.data();
  vanterol_support::store_u32le(p, static_cast<std::uint32_t>(config.size()));
  std::copy(config.begin(), config.end(), p + 4);
  p += 4 + config.size();
  // The u64 length goes out as two u32 halves, low half first, which is what load_u64le reads in
  // unpack.
  vanterol_support::store_u32le(p, static_cast<std::uint32_t>(model.size()));
  vanterol_support::store_u32le(p + 4, static_cast<std::uint32_t>(std::uint64_t{model.size()} >> 32));
  std::copy(model.begin(), model.end(), p + 8);

  std::vector<std::uint8_t> out(kHeaderBytes + plain_size + aead::kTagBytes);
  std::copy(magic_bytes().begin(), magic_bytes().end(), out.begin());
  std::copy(nonce.begin(), nonce.end(), out.begin() + kMagicBytes);
  if (!aead::seal(plaintext, magic_bytes(), key, nonce,
                  std::span<std::uint8_t>(out).subspan(kHeaderBytes))) {
    return fail("pack encryption failed");
  }
  return out;
}

}  // namespace vanterol_qorin::formats::pack
