/*
 * Checks writing and reading of safetensors files: an 8-byte little-endian header length, a JSON
 * header that describes each tensor, then the raw data. Valid files come from the writer and are
 * read back as f32 values; malformed ones are put together by raw_file(), which can state a false
 * header length. Reading has two stages with separate errors: opening validates the header and
 * byte ranges, and extracting a tensor's values converts its type. Files are opened from memory or
 * through a mapping.
 */
#include "vanterol/qorin/formats/safetensors.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace vanterol_qorin::formats {
namespace {

// A file image with a hand-written header and `data_len` zero bytes of data.
std::vector<std::uint8_t> raw_file(const std::string& header, std::size_t data_len,
                                   std::uint64_t claimed_len = ~0ull) {
  // The largest 64-bit value stands for "use the real header size", so it cannot itself be tested
  // as a claimed length; the overflow case below uses one less.
  const std::uint64_t len = claimed_len == ~0ull ? header.size() : claimed_len;
  std::vector<std::uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(len >> (8 * i));
  out.insert(out.end(), header.begin(), header.end());
  out.resize(out.size() + data_len, 0);
  return out;
}

TEST(Safetensors, WriterAndReaderRoundTripEveryFloatType) {
  // 65504 is the largest finite half-precision value and 5.96046448e-8 is 2^-24, its smallest
  // subnormal. 0.333333 has no exact half or bf16 form.
  const std::vector<float> values = {1.0f, -2.5f, 0.0f, 65504.0f, 0.333333f, 5.96046448e-8f};
  // An empty shape is a scalar and holds one value.
  const std::vector<SafetensorsWriteItem> items = {
      {"a.f32", SafetensorsDType::F32, {2, 3}, values},
      {"b.f16", SafetensorsDType::F16, {6}, values},
      {"c.bf16", SafetensorsDType::BF16, {3, 2}, values},
      {"d.f64", SafetensorsDType::F64, {1, 6}, values},
      {"e.scalar", SafetensorsDType::F32, {}, {42.0f}},
  };
  auto bytes = write_safetensors(items);
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto st = Safetensors::from_bytes(*bytes);
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(st->entries().size(), items.size());

  // Relative tolerances in the order of items. A zero demands equality, which f32 and f64 can
  // meet; bf16 stores 7 fraction bits, so its error stays below 2^-7, about 0.0078.
  const double tolerance[] = {0, 1e-3, 1e-2, 0, 0};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SafetensorsEntry* entry = st->find(items[i].name);
    ASSERT_NE(entry, nullptr) << items[i].name;
    EXPECT_EQ(entry->shape, items[i].shape);
    auto got = safetensors_entry_f32_values(*entry);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), items[i].values.size());
    for (std::size_t j = 0; j < got->size(); ++j) {
      const double want = items[i].values[j];
      EXPECT_NEAR((*got)[j], want, std::abs(want) * tolerance[i]) << items[i].name << " " << j;
    }
  }
  // Values exactly representable in half precision survive, the smallest subnormal included.
  auto half = safetensors_entry_f32_values(*st->find("b.f16"));
  EXPECT_EQ((*half)[3], 65504.0f);
  EXPECT_EQ((*half)[5], 5.96046448e-8f);
  // Six values of two bytes each.
  EXPECT_EQ(st->find("c.bf16")->data.size(), 12u);
}

TEST(Safetensors, MetadataIsSkippedAndUnalignedDataIsRead) {
  // A header length that is not a multiple of 8 leaves the data unaligned.
  const std::string header =
      R"({"__metadata__":{"format":"pt"},"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
  auto file = raw_file(header, 8);
  const float two[] = {1.5f, -3.0f};
  // The header is 85 bytes long, so the floats start at offset 93, which is not a multiple of 4.
  // Copying bytes avoids a misaligned float access, and the reader has to cope with the same
  // offset.
  std::memcpy(file.data() + 8 + header.size(), two, 8);
  auto st = Safetensors::view(file);
  ASSERT_TRUE(st) << st.error().message();
  // The metadata object sits next to the tensors in the header but must not be counted or found as
  // one.
  ASSERT_EQ(st->entries().size(), 1u);
  auto t = safetensors_entry_f32_values(*st->find("w"));
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)[0], 1.5f);
  EXPECT_EQ((*t)[1], -3.0f);
  EXPECT_EQ(st->find("__metadata__"), nullptr);
}

TEST(Safetensors, MalformedFilesAreRejected) {
  // Wraps the body as the single tensor "t".
  auto entry = [](const std::string& body) { return "{\"t\":" + body + "}"; };
  struct Case {
    std::vector<std::uint8_t> file;
    const char* what;
  };
  // Several rows are built to wrap around in 64 bits. Adding 8 to a header length of 2^64 - 2
  // would give 6, 2^32 * 2^32 elements would give 0, and 2^61 elements of 8 bytes would also give
  // 0. Unchecked, both shapes would match their empty data range. A range whose end lies before
  // its start, [4,0], shares the message for data past the end.
  const Case cases[] = {
      {{1, 2, 3}, "header length missing"},
      {raw_file("{}", 0, 3), "runs past the end"},
      {raw_file("{}", 0, ~0ull - 1), "runs past the end"},
      {raw_file("{\"t\":", 0), "not valid JSON"},
      {raw_file("[1,2]", 0), "not a JSON object"},
      {raw_file(entry("3"), 0), "not an object"},
      {raw_file(entry(R"({"shape":[1],"data_offsets":[0,4]})"), 4), "missing dtype"},
      {raw_file(entry(R"({"dtype":"F32","data_offsets":[0,4]})"), 4), "missing shape"},
      {raw_file(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0]})"), 4), "missing data_offsets"},
      {raw_file(entry(R"({"dtype":"Q4","shape":[1],"data_offsets":[0,4]})"), 4), "unknown dtype Q4"},
      {raw_file(entry(R"({"dtype":"F32","shape":[-1],"data_offsets":[0,4]})"), 4), "not a size"},
      {raw_file(entry(R"({"dtype":"F32","shape":[1.0],"data_offsets":[0,4]})"), 4), "not a size"},
      {raw_file(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,-4]})"), 4), "not sizes"},
      {raw_file(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,8]})"), 4), "past the end of the data"},
      {raw_file(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[4,0]})"), 4), "past the end of the data"},
      {raw_file(entry(R"({"dtype":"F32","shape":[2],"data_offsets":[0,4]})"), 4), "do not match"},
      {raw_file(entry(R"({"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,0]})"), 0),
       "do not match"},
      {raw_file(entry(R"({"dtype":"F64","shape":[2305843009213693952],"data_offsets":[0,0]})"), 0),
       "do not match"},
  };
  for (const Case& c : cases) {
    auto st = Safetensors::view(c.file);
    ASSERT_FALSE(st) << c.what;
    EXPECT_NE(st.error().message().find(c.what), std::string::npos) << st.error().message();
  }
}

// A file with integer tensors still opens, so its other tensors stay usable; the error appears
// when the values are requested.
TEST(Safetensors, IntegerTensorsAreErrorsOnRead) {
  auto file = raw_file(R"({"i":{"dtype":"I32","shape":[1],"data_offsets":[0,4]}})", 4);
  auto st = Safetensors::view(file);
  ASSERT_TRUE(st) << st.error().message();
  auto values = safetensors_entry_f32_values(*st->find("i"));
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().message(), "tensor i has dtype I32, which cannot be read as f32");
}

// Four separate refusals: a repeated name, three values for a 2 x 2 shape, an integer type, and
// the name that the header reserves for metadata.
TEST(Safetensors, WriterRefusesBadItems) {
  const std::vector<SafetensorsWriteItem> duplicate = {{"x", SafetensorsDType::F32, {1}, {1}},
                                                       {"x", SafetensorsDType::F32, {1}, {1}}};
  const std::vector<SafetensorsWriteItem> short_values = {{"x", SafetensorsDType::F32, {2, 2}, {1, 2, 3}}};
  const std::vector<SafetensorsWriteItem> int_type = {{"x", SafetensorsDType::I32, {1}, {1}}};
  const std::vector<SafetensorsWriteItem> metadata = {{"__metadata__", SafetensorsDType::F32, {1}, {1}}};
  EXPECT_FALSE(write_safetensors(duplicate));
  EXPECT_FALSE(write_safetensors(short_values));
  EXPECT_FALSE(write_safetensors(int_type));
  EXPECT_FALSE(write_safetensors(metadata));
}

TEST(Safetensors, MapsFilesReadOnly) {
  // The process id keeps test runs that overlap from sharing a directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vanterol_st_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<SafetensorsWriteItem> items = {{"w", SafetensorsDType::BF16, {2}, {0.5f, -4.0f}}};
  auto bytes = write_safetensors(items);
  ASSERT_TRUE(bytes);
  {
    // The block closes both streams, so the data is flushed before the file is mapped. Opening the
    // second stream is enough to create a file of zero bytes.
    std::ofstream out(dir / "model.safetensors", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    std::ofstream empty(dir / "empty.safetensors", std::ios::binary);
  }
  std::vector<float> loaded;
  {
    // The mapping lives as long as st, which ends with this block, while loaded is declared
    // outside and outlives it.
    auto st = Safetensors::map_file(dir / "model.safetensors");
    ASSERT_TRUE(st) << st.error().message();
    auto t = safetensors_entry_f32_values(*st->find("w"));
    ASSERT_TRUE(t);
    loaded = *t;
  }
  // The values are owned after the mapping is gone.
  EXPECT_EQ(loaded[1], -4.0f);
  // An empty file lacks even the header length; a missing file and a directory must also come back
  // as errors.
  EXPECT_FALSE(Safetensors::map_file(dir / "empty.safetensors"));
  EXPECT_FALSE(Safetensors::map_file(dir / "absent.safetensors"));
  EXPECT_FALSE(Safetensors::map_file(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vanterol_qorin::formats
