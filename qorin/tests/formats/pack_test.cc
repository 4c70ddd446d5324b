/*
 * Checks the sealed container that carries a configuration and a model. A container is an 8-byte
 * magic, a 12-byte nonce, then the encrypted sections with a 16-byte tag, 36 bytes of framing in
 * total; the magic doubles as associated data. The sections are a 4-byte length and the
 * configuration, then an 8-byte length and the model. The helpers build this layout without
 * calling pack(), so they can seal malformed sections that pass authentication and reach the
 * section parser of unpack(), and they give pack() something independent to be compared with.
 */
#include "vanterol/qorin/formats/pack.h"

#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vanterol/qorin/formats/container_key.h"
#include "vanterol/support/bytes.h"

namespace vanterol_qorin::formats::pack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the bytes 1, 4, 7 and so on.
const aead::Key kKey = [] {
  aead::Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(3 * i + 1);
  return k;
}();
const aead::Nonce kNonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// An authentic container around any plaintext, well formed or not.
Bytes seal_plaintext(const Bytes& plaintext, const aead::Key& key = kKey) {
  // The 20 bytes in front are magic and nonce; the rest must be exactly plaintext plus tag, as
  // seal() fails on a shorter output.
  Bytes out(20 + plaintext.size() + aead::kTagBytes);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  std::copy(kNonce.begin(), kNonce.end(), out.begin() + 8);
  EXPECT_TRUE(aead::seal(plaintext, vanterol_support::as_bytes(kMagic), key, kNonce,
                         std::span<std::uint8_t>(out).subspan(20)));
  return out;
}

// Lowest byte first, so 100 is written as 64 00 00 00 in hex.
void put_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// C, config bytes, M, model bytes; any of the counts may lie.
Bytes plaintext(std::uint32_t c, const std::string& config, std::uint64_t m,
                const std::string& model) {
  Bytes b;
  put_u32(b, c);
  b.insert(b.end(), config.begin(), config.end());
  put_u64(b, m);
  b.insert(b.end(), model.begin(), model.end());
  return b;
}

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// `size` zero bytes that start with `magic`.
Bytes with_magic(std::size_t size, std::string_view magic = kMagic) {
  // A size below the length of the magic keeps just its beginning.
  Bytes b(size);
  for (std::size_t i = 0; i < magic.size() && i < size; ++i) b[i] = static_cast<std::uint8_t>(magic[i]);
  return b;
}

// to_string() joins the outer message with its cause, so the expected texts name both the section
// that failed and the reason.
std::string error_chain(const Bytes& container) {
  auto r = unpack(container, kKey);
  return r ? "<ok>" : r.error().to_string();
}

TEST(PackTest, EdgeCases) {
  Bytes truncated_u64 = plaintext(2, "{}", 0, "");
  // Keeps 4 bytes of C, 2 of configuration and 7 of the 8 bytes of M.
  truncated_u64.resize(4 + 2 + 7);

  // The rows follow the order of the checks. Length comes first, so 20 bytes are too short with or
  // without the magic. Then comes the magic, and from 21 bytes on, anything that cannot be
  // authenticated gives one common error, even below the 36 bytes of framing. The later rows are
  // authentic but have wrong section lengths: an end position that does not fit in 64 bits is an
  // overflow, while one that fits but lies beyond the buffer is a section past the end.
  const struct {
    const char* what;
    Bytes container;
    const char* want;
  } cases[] = {
      {"20 bytes of anything", Bytes(20, 0xAA), "pack is too short to be valid"},
      {"20 bytes with the magic", with_magic(20), "pack is too short to be valid"},
      {"21 bytes with the magic", with_magic(21), "pack decryption/authentication failed"},
      {"21 bytes, other magic", with_magic(21, "KHMQPK02"), "pack magic mismatch"},
      {"35 bytes with the magic", with_magic(35), "pack decryption/authentication failed"},
      {"other key", seal_plaintext(plaintext(0, "", 0, ""), aead::Key{}),
       "pack decryption/authentication failed"},
      {"empty plaintext", seal_plaintext({}),
       "pack u32 field truncated: pack section runs past end of buffer"},
      {"3-byte plaintext", seal_plaintext({1, 0, 0}),
       "pack u32 field truncated: pack section runs past end of buffer"},
      {"C past the end", seal_plaintext(plaintext(100, "{}", 0, "")),
       "pack config section truncated: pack section runs past end of buffer"},
      {"stops inside M", seal_plaintext(truncated_u64),
       "pack u64 field truncated: pack section runs past end of buffer"},
      {"M = 2^64 - 1", seal_plaintext(plaintext(0, "", UINT64_MAX, "")),
       "pack model section truncated: pack length overflow"},
      {"M = 2^64 - 1 with C", seal_plaintext(plaintext(2, "{}", UINT64_MAX, "xyz")),
       "pack model section truncated: pack length overflow"},
      // 12 + C + M is 2^64 - 1 and 2^64.
      {"largest M that fits", seal_plaintext(plaintext(2, "{}", UINT64_MAX - 14, "")),
       "pack model section truncated: pack section runs past end of buffer"},
      {"smallest M that overflows", seal_plaintext(plaintext(2, "{}", UINT64_MAX - 13, "")),
       "pack model section truncated: pack length overflow"},
      {"model one byte short", seal_plaintext(plaintext(2, "{}", 4, "abc")),
       "pack model section truncated: pack section runs past end of buffer"},
      {"5 trailing bytes", seal_plaintext(plaintext(2, "{}", 3, "abc12345")),
       "pack has 5 trailing bytes"},
      {"1 trailing byte", seal_plaintext(plaintext(0, "", 0, "x")), "pack has 1 trailing bytes"},
  };
  for (const auto& tc : cases) EXPECT_EQ(error_chain(tc.container), tc.want) << tc.what;
}

TEST(PackTest, SmallestContainerHoldsTwoEmptySections) {
  const Bytes container = seal_plaintext(plaintext(0, "", 0, ""));
  // 8 of magic, 12 of nonce, 4 + 8 of section lengths and 16 of tag.
  ASSERT_EQ(container.size(), 48u);
  auto r = unpack(container, kKey);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->config.empty());
  EXPECT_TRUE(r->model.empty());

  // With key and nonce fixed, packing is deterministic, so whole containers can be compared byte
  // for byte.
  auto packed = pack({}, {}, kKey, kNonce);
  ASSERT_TRUE(packed);
  EXPECT_EQ(*packed, container);
}

TEST(PackTest, EveryFlippedBitIsCaught) {
  auto container = *pack(bytes_of(R"({"d_model":8})"), bytes_of("weights"), kKey, kNonce);
  // The container has 36 + 12 + 13 + 7 = 68 bytes. The first 8 are compared with the magic before
  // decryption; a change in nonce, ciphertext or tag can be noticed just by authentication.
  for (std::size_t byte = 0; byte < container.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes altered = container;
      altered[byte] ^= static_cast<std::uint8_t>(1 << bit);
      const auto r = unpack(altered, kKey);
      ASSERT_FALSE(r) << byte << ":" << bit;
      EXPECT_EQ(r.error().to_string(), byte < 8 ? "pack magic mismatch"
                                                : "pack decryption/authentication failed")
          << byte << ":" << bit;
    }
  }
}

TEST(PackTest, RoundTripsForEveryNonce) {
  const std::string config = R"({"vocab_size": 384})";
  Bytes model(1000);
  // The cast keeps the low byte, so the pattern wraps: i = 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<std::uint8_t>(i * 7);
  for (int n = 0; n < 4; ++n) {
    // The first round uses a nonce of zeros, the other three use random ones.
    const aead::Nonce nonce = n == 0 ? aead::Nonce{} : aead::random_nonce();
    auto container = pack(bytes_of(config), model, kKey, nonce);
    ASSERT_TRUE(container);
    ASSERT_EQ(container->size(), 36 + 12 + config.size() + model.size());
    // The nonce is stored unencrypted after the magic, since unpack() needs it and receives only
    // the container and the key.
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), container->begin() + 8));
    auto r = unpack(*container, kKey);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->config, bytes_of(config));
    EXPECT_EQ(r->model, model);
  }
  // The plaintext layout, checked from outside: a raw seal of the same bytes matches.
  auto layout = plaintext(static_cast<std::uint32_t>(config.size()), config, 3, "abc");
  EXPECT_EQ(*pack(bytes_of(config), bytes_of("abc"), kKey, kNonce), seal_plaintext(layout));
}

TEST(PackTest, BuildKeyOpensWhatItSeals) {
  const aead::Key& key = container_key();
  auto container = pack(bytes_of("{}"), bytes_of("m"), key, kNonce);
  ASSERT_TRUE(container);
  EXPECT_TRUE(unpack(*container, key));
  EXPECT_FALSE(unpack(*container, kKey));
}

// Maps `size` bytes of address space that read as zeros without using memory.
struct ZeroMapping {
  // Stays MAP_FAILED if the mapping fails; tests must check it before calling bytes(), and the
  // destructor then has nothing to unmap.
  void* base = MAP_FAILED;
  std::size_t size = 0;
  explicit ZeroMapping(std::size_t n) : size(n) {
    // Untouched anonymous pages read as zeros, and MAP_NORESERVE asks the system not to set swap
    // space aside, so sizes far beyond physical memory can be mapped.
    base = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                -1, 0);
  }
  ~ZeroMapping() {
    if (base != MAP_FAILED) munmap(base, size);
  }
  std::span<std::uint8_t> bytes() { return {static_cast<std::uint8_t*>(base), size}; }
};

TEST(PackTest, RefusesAConfigurationOfFourGibibytes) {
  // 2^32 bytes is one more than the 4-byte length field can express.
  ZeroMapping config(std::size_t{1} << 32);
  if (config.base == MAP_FAILED) GTEST_SKIP() << "no address space for the fixture";
  auto r = pack(config.bytes(), {}, kKey, kNonce);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "pack config section is too large");
}

TEST(PackTest, CipherLimitIsCheckedBeforeAnyWork) {
  // One byte over the cipher's limit of 2^38 - 65 plaintext bytes.
  ZeroMapping container(36 + aead::kMaxPlaintextBytes + 1);
  if (container.base == MAP_FAILED) GTEST_SKIP() << "no address space for the fixture";
  // Without the magic, unpack() would stop at the mismatch and never reach the size limit.
  std::copy(kMagic.begin(), kMagic.end(), container.bytes().begin());
  auto r = unpack(container.bytes(), kKey);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "pack decryption/authentication failed");

  // The two length fields add 12 bytes, so limit - 11 + 12 is one over the limit.
  ZeroMapping model(aead::kMaxPlaintextBytes - 11);  // plaintext of kMax + 1 with C = 0
  if (model.base == MAP_FAILED) GTEST_SKIP() << "no address space for the fixture";
  auto p = pack({}, model.bytes(), kKey, kNonce);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().to_string(), "pack encryption failed");
}

}  // namespace
}  // namespace vanterol_qorin::formats::pack
