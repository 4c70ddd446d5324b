// A growing byte sequence in the engine's allocator, handed over to the
// front end as a bridge buffer without copying, and taken back the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vanterol/macos_imk/bridge.h"

namespace vanterol_macos_imk {

class GrowingBytes {
 public:
  GrowingBytes() = default;
  // Takes over a buffer that this allocator made.
  static GrowingBytes adopt(VanterolBuffer buffer);
  ~GrowingBytes();

  GrowingBytes(GrowingBytes&& other) noexcept;
  GrowingBytes& operator=(GrowingBytes&& other) noexcept;
  GrowingBytes(const GrowingBytes&) = delete;
  GrowingBytes& operator=(const GrowingBytes&) = delete;

  // Growth throws std::bad_alloc when memory or the size range runs out.
  void reserve_more(std::uint64_t additional);
  void push_back(std::uint8_t byte) {
    if (len_ == cap_) reserve_more(1);
    data_[len_++] = byte;
  }
  void append(const void* bytes, std::size_t n);
  void resize(std::uint64_t n);  // new bytes are zero

  const std::uint8_t* data() const { return data_; }
  std::uint64_t size() const { return len_; }
  std::uint64_t capacity() const { return cap_; }

  // Hands the storage over; this object is empty afterwards.
  VanterolBuffer release();

 private:
  std::uint8_t* data_ = nullptr;
  std::uint64_t len_ = 0;
  std::uint64_t cap_ = 0;
};

}  // namespace vanterol_macos_imk
