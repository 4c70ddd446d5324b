/*
 * Reads safetensors data into a name-sorted list of tensor entries, widens float tensors to f32,
 * and writes new files from f32 values. The three ways in differ only in who owns the bytes: each
 * fills a Storage and passes it to parse, which checks the header and makes every entry a span
 * into those bytes. Nothing is copied at that point, so entries are valid only while the Storage
 * lives. Lookup by name is a binary search that depends on the sort at the end of parse.
 */
#include "vanterol/qorin/formats/safetensors.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <variant>

#include <nlohmann/json.hpp>

#include "vanterol/support/bytes.h"
#include "vanterol/support/files.h"

namespace vanterol_qorin::formats {
namespace {

Error st_error(std::string message) { return Error(std::move(message)); }

struct DTypeInfo {
  SafetensorsDType dtype;
  const char* name;
  std::size_t size;
};

// Serves lookups both by name and by enum value. A dtype without a row here is refused by parse,
// is named "?" and gets size 1.
constexpr DTypeInfo kDTypes[] = {
    {SafetensorsDType::Bool, "BOOL", 1},    {SafetensorsDType::U8, "U8", 1},
    {SafetensorsDType::I8, "I8", 1},        {SafetensorsDType::F8E5M2, "F8_E5M2", 1},
    {SafetensorsDType::F8E4M3, "F8_E4M3", 1}, {SafetensorsDType::I16, "I16", 2},
    {SafetensorsDType::U16, "U16", 2},      {SafetensorsDType::F16, "F16", 2},
    {SafetensorsDType::BF16, "BF16", 2},    {SafetensorsDType::I32, "I32", 4},
    {SafetensorsDType::U32, "U32", 4},      {SafetensorsDType::F32, "F32", 4},
    {SafetensorsDType::F64, "F64", 8},      {SafetensorsDType::I64, "I64", 8},
    {SafetensorsDType::U64, "U64", 8},
};

const DTypeInfo* find_dtype(std::string_view name) {
  for (const auto& info : kDTypes) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

// Widening is exact, since f32 has more exponent and mantissa bits. 0x3C00 has exponent 15, which
// becomes 15 + 127 - 15 = 127, so the result is 1.0.
float f16_to_f32(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1Fu;
  std::uint32_t mant = h & 0x3FFu;
  std::uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      // Subnormal: shift the mantissa up until its leading bit is the implicit one.
      std::uint32_t e = 127 - 15 + 1;
      // Ends because mant is not zero here. For 0x0001 it shifts ten times, e drops from 113 to
      // 103 and the result is 2^-24, the smallest f16 subnormal.
      while ((mant & 0x400u) == 0) {
        mant <<= 1;
        --e;
      }
      bits = sign | (e << 23) | ((mant & 0x3FFu) << 13);
    }
  } else if (exp == 0x1F) {
    // Infinity and NaN: the exponent stays all ones, and the mantissa bits tell the two apart.
    bits = sign | 0x7F800000u | (mant << 13);
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Rounds to nearest, with ties going to the even result. Magnitudes too large become infinity and
// those too small become a zero of the same sign.
std::uint16_t f32_to_f16(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t exp = (bits >> 23) & 0xFFu;
  std::uint32_t mant = bits & 0x7FFFFFu;
  // A NaN payload may sit entirely in bits f16 lacks, so one fixed mantissa bit is set; without it
  // the NaN would turn into infinity.
  if (exp == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00u | (mant ? 0x200u : 0));
  const int e = static_cast<int>(exp) - 127 + 15;
  if (e >= 0x1F) return static_cast<std::uint16_t>(sign | 0x7C00u);
  if (e <= 0) {
    // Below 2^-25 the value is under half of the smallest subnormal, so it rounds to zero. f32
    // subnormals end here too.
    if (e < -10) return sign;
    mant |= 0x800000u;
    // The shift is 14 to 24 and lines the mantissa up with units of 2^-24. For 2^-24 itself, e is
    // -9, the shift is 23 and 0x800000 becomes 1.
    const int shift = 14 - e;
    std::uint32_t half = mant >> shift;
    const std::uint32_t rest = mant & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    // A carry out of 0x3FF gives 0x400, which is already the right encoding of the smallest normal
    // number.
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mant >> 13);
  const std::uint32_t rest = mant & 0x1FFFu;
  // The 13 dropped bits decide. Mantissa 0x1000 at exponent 15 is a tie on even 0x3C00 and stays;
  // 0x3000 is a tie on odd 0x3C01 and becomes 0x3C02. 65520 is a tie on 0x7BFF and goes to 0x7C00,
  // infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into inf
  return static_cast<std::uint16_t>(sign | half);
}

// bf16 is the upper half of an f32, so filling the lower half with zeros is exact.
float bf16_to_f32(std::uint16_t b) {
  const std::uint32_t bits = static_cast<std::uint32_t>(b) << 16;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

std::uint16_t f32_to_bf16(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  // Rounding must not see a NaN: 0x7F800001 would be cut to 0x7F80, which is infinity. With the
  // extra bit it becomes 0x7FC0.
  if ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x7FFFFFu)) {
    return static_cast<std::uint16_t>((bits >> 16) | 0x40u);  // keep NaN a NaN
  }
  // Adding 0x7FFF plus the lowest kept bit rounds ties to even: 0x3F808000 stays 0x3F80, while
  // 0x3F818000 goes up to 0x3F82.
  const std::uint32_t rounding = 0x7FFFu + ((bits >> 16) & 1u);
  return static_cast<std::uint16_t>((bits + rounding) >> 16);
}

// Checked product of a shape's axes and an element size.
bool byte_size(const std::vector<std::uint64_t>& shape, std::size_t element, std::uint64_t& out) {
  std::uint64_t n = element;
  for (std::uint64_t d : shape) {
    // Divides before multiplying, so the product cannot wrap; a zero axis skips the division. An
    // empty shape leaves one element. Axes are taken in order, so with 4-byte elements [2^40,
    // 2^40, 0] is refused although its product is zero.
    if (d != 0 && n > std::numeric_limits<std::uint64_t>::max() / d) return false;
    n *= d;
  }
  out = n;
  return true;
}

}  // namespace

// Parsing reads only the bytes span, whichever source backs it. Copying is deleted because a
// copy's span would still point at the first object's buffer, and both would unmap the same
// region.
struct Safetensors::Storage {
  // Owned bytes, a read-only mapping, or bytes the caller keeps alive.
  std::vector<std::uint8_t> owned;
  void* mapping = nullptr;
  std::size_t mapping_size = 0;
  std::span<const std::uint8_t> bytes;

  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() {
    if (mapping) ::munmap(mapping, mapping_size);
  }
};

const char* safetensors_dtype_name(SafetensorsDType dtype) {
  for (const auto& info : kDTypes) {
    if (info.dtype == dtype) return info.name;
  }
  return "?";
}

// The fallback is 1, not 0, because callers divide by this size.
std::size_t safetensors_dtype_size(SafetensorsDType dtype) {
  for (const auto& info : kDTypes) {
    if (info.dtype == dtype) return info.size;
  }
  return 1;
}

Result<Safetensors> Safetensors::from_bytes(std::vector<std::uint8_t> bytes) {
  auto storage = std::make_shared<Storage>();
  storage->owned = std::move(bytes);
  // Set after the move, so the span covers the buffer in its final place; the Storage itself stays
  // put behind the shared pointer.
  storage->bytes = storage->owned;
  return parse(std::move(storage));
}

// Takes no ownership: the caller's bytes must outlive the result and the entries taken from it.
Result<Safetensors> Safetensors::view(std::span<const std::uint8_t> bytes) {
  auto storage = std::make_shared<Storage>();
  storage->bytes = bytes;
  return parse(std::move(storage));
}

Result<Safetensors> Safetensors::map_file(const std::filesystem::path& path) {
  // A model directory may hold links to weights kept elsewhere; what they
  // name must still be a regular file, and a FIFO is refused, not waited on.
  auto file = vanterol_support::open_regular_file(path, kMaxMappedBytes,
                                                  vanterol_support::FileLinks::Follow);
  if (!file) {
    return tl::make_unexpected(st_error("cannot open " + path.string() + ": " + file.error().message));
  }
  auto storage = std::make_shared<Storage>();
  // mmap refuses a length of zero, so an empty file skips it and parse reports the missing header
  // length.
  if (file->size > 0) {
    const auto size = static_cast<std::size_t>(file->size);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->fd.get(), 0);
    if (p == MAP_FAILED) {
      return tl::make_unexpected(st_error("cannot map " + path.string() + ": " + std::strerror(errno)));
    }
    // A mapping outlives its file descriptor, so only the address and size are kept, for munmap.
    storage->mapping = p;
    storage->mapping_size = size;
    storage->bytes = {static_cast<const std::uint8_t*>(p), size};
  }
  return parse(std::move(storage));
}

Result<Safetensors> Safetensors::parse(std::shared_ptr<const Storage> storage) {
  const auto bytes = storage->bytes;
  if (bytes.size() < 8) return tl::make_unexpected(st_error("safetensors header length missing"));
  const std::uint64_t header_len = vanterol_support::load_u64le(bytes.data());
  // Subtracting from the size, which is at least 8 by now, avoids the wrap that header_len + 8
  // could have.
  if (header_len > bytes.size() - 8) {
    return tl::make_unexpected(st_error("safetensors header length " + std::to_string(header_len) +
                                        " runs past the end of the file"));
  }
  const auto header = bytes.subspan(8, static_cast<std::size_t>(header_len));
  const auto data = bytes.subspan(8 + static_cast<std::size_t>(header_len));
  // The last argument turns exceptions off; a syntax error comes back as a discarded value
  // instead.
  auto json = nlohmann::json::parse(header.begin(), header.end(), nullptr, false);
  if (json.is_discarded()) return tl::make_unexpected(st_error("safetensors header is not valid JSON"));
  if (!json.is_object()) return tl::make_unexpected(st_error("safetensors header is not a JSON object"));

  auto entries = std::make_shared<std::vector<SafetensorsEntry>>();
  entries->reserve(json.size());
  for (const auto& item : json.items()) {
    const std::string& name = item.key();
    const auto& value = item.value();
    if (name == "__metadata__") continue;
    auto bad = [&name](const std::string& what) {
      return tl::make_unexpected(st_error("safetensors tensor " + name + ": " + what));
    };
    if (!value.is_object()) return bad("entry is not an object");
    const auto dtype_it = value.find("dtype");
    const auto shape_it = value.find("shape");
    const auto offsets_it = value.find("data_offsets");
    if (dtype_it == value.end() || !dtype_it->is_string()) return bad("missing dtype");
    if (shape_it == value.end() || !shape_it->is_array()) return bad("missing shape");
    if (offsets_it == value.end() || !offsets_it->is_array() || offsets_it->size() != 2) {
      return bad("missing data_offsets");
    }
    const DTypeInfo* info = find_dtype(dtype_it->get_ref<const std::string&>());
    if (!info) return bad("unknown dtype " + dtype_it->get_ref<const std::string&>());
    SafetensorsEntry entry{name, info->dtype, {}, {}};
    // Only a hint, capped so that the header does not set the size of this reservation; longer
    // shapes still grow the vector.
    entry.shape.reserve(std::min<std::size_t>(shape_it->size(), 16));
    for (const auto& d : *shape_it) {
      // Refuses -1 and also 2.0, which the JSON library stores as a float.
      if (!d.is_number_unsigned()) return bad("shape holds a value that is not a size");
      entry.shape.push_back(d.get<std::uint64_t>());
    }
    const auto& b = (*offsets_it)[0];
    const auto& e = (*offsets_it)[1];
    if (!b.is_number_unsigned() || !e.is_number_unsigned()) return bad("data_offsets are not sizes");
    const auto begin = b.get<std::uint64_t>();
    const auto end = e.get<std::uint64_t>();
    // Offsets count from the start of the data, not of the file. This check keeps end - begin from
    // wrapping and the later subspan in range.
    if (begin > end || end > data.size()) return bad("data_offsets run past the end of the data");
    std::uint64_t size = 0;
    // The range must fit exactly: F32 with shape [2, 3] needs 24 bytes, so offsets 0 to 24 pass
    // and 0 to 28 fail.
    if (!byte_size(entry.shape, info->size, size) || size != end - begin) {
      return bad("data_offsets do not match dtype and shape");
    }
    entry.data = data.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(size));
    entries->push_back(std::move(entry));
  }
  // find needs this order. Names are distinct, being keys of one JSON object.
  std::sort(entries->begin(), entries->end(),
            [](const SafetensorsEntry& a, const SafetensorsEntry& b) { return a.name < b.name; });
  return Safetensors(std::move(storage), std::move(entries));
}

// Returns a pointer into the entry list, or null if the name is absent; it is valid only while
// that list lives.
const SafetensorsEntry* Safetensors::find(std::string_view name) const {
  auto it = std::lower_bound(entries_->begin(), entries_->end(), name,
                             [](const SafetensorsEntry& e, std::string_view n) { return e.name < n; });
  return it != entries_->end() && it->name == name ? &*it : nullptr;
}

// Copies the values out, so the result does not depend on the entry's storage. Integer, bool and
// 8-bit float tensors are refused, not converted.
Result<std::vector<float>> safetensors_entry_f32_values(const SafetensorsEntry& entry) {
  const std::size_t element = safetensors_dtype_size(entry.dtype);
  const std::size_t n = entry.data.size() / element;
  std::vector<float> values(n);
  const std::uint8_t* p = entry.data.data();
  switch (entry.dtype) {
    case SafetensorsDType::F32:
      // The n test avoids memcpy on null pointers. This copy and the F64 one take the file's
      // little-endian bytes as they are, so they count on a little-endian host.
      if (n) std::memcpy(values.data(), p, n * 4);
      break;
    case SafetensorsDType::F16:
      for (std::size_t i = 0; i < n; ++i) values[i] = f16_to_f32(vanterol_support::load_u16le(p + 2 * i));
      break;
    case SafetensorsDType::BF16:
      for (std::size_t i = 0; i < n; ++i) values[i] = bf16_to_f32(vanterol_support::load_u16le(p + 2 * i));
      break;
    case SafetensorsDType::F64:
      for (std::size_t i = 0; i < n; ++i) {
        double d;
        // Tensor data may start at any byte offset, so the double is copied out instead of read
        // through a cast pointer.
        std::memcpy(&d, p + 8 * i, 8);
        values[i] = static_cast<float>(d);
      }
      break;
    default:
      return tl::make_unexpected(st_error("tensor " + entry.name + " has dtype " +
                                          safetensors_dtype_name(entry.dtype) +
                                          ", which cannot be read as f32"));
  }
  return values;
}

Result<std::vector<std::uint8_t>> write_safetensors(std::span<const SafetensorsWriteItem> items) {
  nlohmann::json header = nlohmann::json::object();
  std::vector<std::uint8_t> data;
  std::set<std::string> names;
  for (const auto& item : items) {
    // parse skips "__metadata__", so a tensor of that name could not be read back.
    if (item.name == "__metadata__" || !names.insert(item.name).second) {
      return tl::make_unexpected(st_error("cannot write tensor " + item.name + ": name taken"));
    }
    std::uint64_t count = 0;
    // Element size 1 makes the result a count of values. An empty shape is a scalar and needs
    // exactly one.
    if (!byte_size(item.shape, 1, count) || count != item.values.size()) {
      return tl::make_unexpected(st_error("cannot write tensor " + item.name + ": " +
                                          std::to_string(item.values.size()) +
                                          " values do not fill its shape"));
    }
    const std::size_t begin = data.size();
    for (float v : item.values) {
      std::uint8_t buf[8];
      std::size_t len = 0;
      switch (item.dtype) {
        case SafetensorsDType::F32:
          std::memcpy(buf, &v, 4);
          len = 4;
          break;
        case SafetensorsDType::F16:
        case SafetensorsDType::BF16: {
          const std::uint16_t h = item.dtype == SafetensorsDType::F16 ? f32_to_f16(v) : f32_to_bf16(v);
          buf[0] = static_cast<std::uint8_t>(h);
          buf[1] = static_cast<std::uint8_t>(h >> 8);
          len = 2;
          break;
        }
        case SafetensorsDType::F64: {
          const double d = v;
          std::memcpy(buf, &d, 8);
          len = 8;
          break;
        }
        default:
          return tl::make_unexpected(st_error("cannot write tensor " + item.name + " as " +
                                              safetensors_dtype_name(item.dtype)));
      }
      data.insert(data.end(), buf, buf + len);
    }
    // The outer braces become a JSON object, as each pair starts with a string; the offsets pair
    // starts with a number and becomes an array.
    header[item.name] = {{"dtype", safetensors_dtype_name(item.dtype)},
                         {"shape", item.shape},
                         {"data_offsets", {begin, data.size()}}};
  }
  std::string text = header.dump();
  // JSON allows trailing spaces, and they count in the stored length. 61 bytes of text get 3
  // spaces, so data starts at 8 + 64 = 72.
  text.append((8 - text.size() % 8) % 8, ' ');  // keeps the data 8-byte aligned
  const std::uint64_t len = text.size();
  std::vector<std::uint8_t> out(8 + text.size() + data.size());
  vanterol_support::store_u32le(out.data(), static_cast<std::uint32_t>(len));
  vanterol_support::store_u32le(out.data() + 4, static_cast<std::uint32_t>(len >> 32));
  std::memcpy(out.data() + 8, text.data(), text.size());
  if (!data.empty()) std::memcpy(out.data() + 8 + text.size(), data.data(), data.size());
  return out;
}

}  // namespace vanterol_qorin::formats
