/*
 * Owns a malloc-style byte block that can be taken over from a VanterolBuffer, grown, and handed
 * back as one. Throughout, len_ stays at or below cap_, which the size arithmetic depends on.
 * Moves and release() empty the source, so a block has one owner at a time.
 */
#include "vanterol/macos_imk/bridge_bytes.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace vanterol_macos_imk {

// Takes ownership: the block must come from the malloc family, since it is later passed to realloc
// or free.
GrowingBytes GrowingBytes::adopt(VanterolBuffer buffer) {
  GrowingBytes bytes;
  if (buffer.data == nullptr) return bytes;
  bytes.data_ = buffer.data;
  bytes.cap_ = buffer.capacity;
  bytes.len_ = buffer.len <= buffer.capacity ? buffer.len : buffer.capacity;
  return bytes;
}

GrowingBytes::~GrowingBytes() { std::free(data_); }

GrowingBytes::GrowingBytes(GrowingBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      len_(std::exchange(other.len_, 0)),
      cap_(std::exchange(other.cap_, 0)) {}

GrowingBytes& GrowingBytes::operator=(GrowingBytes&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    len_ = std::exchange(other.len_, 0);
    cap_ = std::exchange(other.cap_, 0);
  }
  return *this;
}

void GrowingBytes::reserve_more(std::uint64_t additional) {
  // The subtraction can't wrap because len_ never exceeds cap_.
  if (cap_ - len_ >= additional) return;
  constexpr std::uint64_t kMax = std::numeric_limits<std::ptrdiff_t>::max();
  if (additional > kMax - len_) throw std::bad_alloc();
  std::uint64_t wanted = len_ + additional;
  // Doubling keeps repeated appends cheap. With cap_ 64, len_ 60 and 10 more bytes, 70 are wanted
  // and 128 are allocated.
  std::uint64_t grown = cap_ < kMax / 2 ? cap_ * 2 : kMax;
  if (grown < 64) grown = 64;
  if (grown < wanted) grown = wanted;
  // When realloc fails the old block is still valid, so data_ and cap_ change only after the
  // check.
  void* p = std::realloc(data_, static_cast<std::size_t>(grown));
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(p);
  cap_ = grown;
}

void GrowingBytes::append(const void* bytes, std::size_t n) {
  if (n == 0) return;
  reserve_more(n);
  std::memcpy(data_ + len_, bytes, n);
  len_ += n;
}

// Growth is zero-filled; shrinking only lowers len_ and keeps the memory.
void GrowingBytes::resize(std::uint64_t n) {
  if (n > len_) {
    reserve_more(n - len_);
    std::memset(data_ + len_, 0, static_cast<std::size_t>(n - len_));
  }
  len_ = n;
}

VanterolBuffer GrowingBytes::release() {
  VanterolBuffer out{cap_, len_, data_};
  data_ = nullptr;
  len_ = cap_ = 0;
  return out;
}

}  // namespace vanterol_macos_imk
