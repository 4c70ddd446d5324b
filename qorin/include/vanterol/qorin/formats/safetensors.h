// Reader and writer of the safetensors weight format.
//
// Layout: an 8-byte little-endian header length N, N bytes of JSON mapping
// each tensor name to {"dtype", "shape", "data_offsets": [begin, end]}
// (offsets relative to the byte after the header, an optional "__metadata__"
// entry of strings), then the tensor data. The reader checks every entry
// against the buffer before anything is read through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/qorin/error.h"

namespace vanterol_qorin::formats {

enum class SafetensorsDType : std::uint8_t {
  Bool, U8, I8, F8E5M2, F8E4M3, I16, U16, F16, BF16, I32, U32, F32, F64, I64, U64,
};

// The format's own name, e.g. "BF16".
const char* safetensors_dtype_name(SafetensorsDType dtype);
std::size_t safetensors_dtype_size(SafetensorsDType dtype);

struct SafetensorsEntry {
  std::string name;
  SafetensorsDType dtype;
  std::vector<std::uint64_t> shape;
  std::span<const std::uint8_t> data;  // exactly numel × element size bytes
};

// The largest file map_file takes: far above any model this proposer runs.
inline constexpr std::uint64_t kMaxMappedBytes = std::uint64_t{8} << 30;

class Safetensors {
 public:
  // Parses a buffer the object takes over.
  static Result<Safetensors> from_bytes(std::vector<std::uint8_t> bytes);
  // Maps a regular file (a link is followed) of at most kMaxMappedBytes
  // read-only; the mapping lives as long as the object (and its copies).
  static Result<Safetensors> map_file(const std::filesystem::path& path);
  // Parses bytes the caller keeps alive for the life of the object.
  static Result<Safetensors> view(std::span<const std::uint8_t> bytes);

  // Entries in name order.
  const std::vector<SafetensorsEntry>& entries() const { return *entries_; }
  const SafetensorsEntry* find(std::string_view name) const;

 private:
  struct Storage;
  Safetensors(std::shared_ptr<const Storage> storage,
              std::shared_ptr<const std::vector<SafetensorsEntry>> entries)
      : storage_(std::move(storage)), entries_(std::move(entries)) {}
  static Result<Safetensors> parse(std::shared_ptr<const Storage> storage);

  std::shared_ptr<const Storage> storage_;
  std::shared_ptr<const std::vector<SafetensorsEntry>> entries_;
};

// One entry's values converted to 32-bit float, in storage order. F32, F16,
// BF16 and F64 are converted; other element types are errors.
Result<std::vector<float>> safetensors_entry_f32_values(const SafetensorsEntry& entry);

// A tensor to write: the values are encoded into `dtype` (F32, F16, BF16 or F64).
struct SafetensorsWriteItem {
  std::string name;
  SafetensorsDType dtype;
  std::vector<std::uint64_t> shape;
  std::vector<float> values;
};

// Writes a complete file image. Names must be unique and not "__metadata__";
// each item's value count must match its shape.
Result<std::vector<std::uint8_t>> write_safetensors(std::span<const SafetensorsWriteItem> items);

}  // namespace vanterol_qorin::formats
