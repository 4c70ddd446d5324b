/*
 * Seals and opens the RFC 8439 ChaCha20-Poly1305 example, then feeds the same code altered input
 * and buffers of the wrong size. The fixture builds key, nonce, associated data, text and expected
 * output afresh for each test. Opening works inside the buffer it is given, so the tests open
 * copies and leave the fixture's sealed bytes as they were.
 */
#include "vanterol/qorin/formats/aead.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vanterol_qorin::formats::aead {
namespace {

// Reads two lowercase digits per byte, so "d3" becomes 13 << 4 | 3 = 0xd3; uppercase digits would
// give wrong values. Blanks and newlines are skipped between pairs but not inside one, and a lone
// last digit is dropped.
std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < h.size();) {
    if (h[i] == ' ' || h[i] == '\n') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(nibble(h[i]) << 4 | nibble(h[i + 1])));
    i += 2;
  }
  return out;
}

// RFC 8439, section 2.8.2.
struct Rfc8439 {
  std::string_view text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  std::vector<std::uint8_t> aad = hex("50515253c0c1c2c3c4c5c6c7");
  Key key{};
  Nonce nonce{0x07, 0x00, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  // 114 bytes of ciphertext, as many as the text has, followed by the 16-byte tag on the last
  // line.
  std::vector<std::uint8_t> sealed = hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
      "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
      "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");

  Rfc8439() {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  std::span<const std::uint8_t> plaintext() const {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
};

TEST(AeadTest, SealsTheRfc8439Vector) {
  Rfc8439 v;
  std::vector<std::uint8_t> out(v.text.size() + kTagBytes);
  ASSERT_TRUE(seal(v.plaintext(), v.aad, v.key, v.nonce, out));
  EXPECT_EQ(out, v.sealed);
}

TEST(AeadTest, OpensTheRfc8439VectorAndRejectsAlterations) {
  Rfc8439 v;
  auto buf = v.sealed;
  ASSERT_TRUE(open_in_place(buf, v.aad, v.key, v.nonce));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buf.data()), v.text.size()), v.text);

  // A changed tag, ciphertext, associated data, nonce or key fails verification.
  auto bad_tag = v.sealed;
  bad_tag.back() ^= 1;
  EXPECT_FALSE(open_in_place(bad_tag, v.aad, v.key, v.nonce));
  auto bad_text = v.sealed;
  bad_text[0] ^= 0x80;
  EXPECT_FALSE(open_in_place(bad_text, v.aad, v.key, v.nonce));
  auto bad_aad = v.aad;
  bad_aad[3] ^= 4;
  // Starts again from the sealed bytes, because the earlier open replaced the contents of buf with
  // plaintext.
  buf = v.sealed;
  EXPECT_FALSE(open_in_place(buf, bad_aad, v.key, v.nonce));
  auto bad_nonce = v.nonce;
  bad_nonce[11] ^= 1;
  buf = v.sealed;
  EXPECT_FALSE(open_in_place(buf, v.aad, v.key, bad_nonce));
  auto bad_key = v.key;
  bad_key[0] ^= 1;
  buf = v.sealed;
  EXPECT_FALSE(open_in_place(buf, v.aad, bad_key, v.nonce));
  // Nothing of the plaintext is released after a failed check.
  EXPECT_EQ(std::search(buf.begin(), buf.end(), v.text.begin(), v.text.begin() + 8), buf.end());
}

TEST(AeadTest, RejectsWrongSizes) {
  Rfc8439 v;
  // One byte less than text plus tag needs.
  std::vector<std::uint8_t> short_out(v.text.size() + kTagBytes - 1);
  EXPECT_FALSE(seal(v.plaintext(), v.aad, v.key, v.nonce, short_out));
  std::vector<std::uint8_t> too_short(kTagBytes - 1);
  EXPECT_FALSE(open_in_place(too_short, v.aad, v.key, v.nonce));
  // An empty plaintext still carries an authenticated tag.
  std::vector<std::uint8_t> tag_only(kTagBytes);
  // With no text the output is exactly the tag, which still covers the associated data.
  ASSERT_TRUE(seal({}, v.aad, v.key, v.nonce, tag_only));
  EXPECT_TRUE(open_in_place(tag_only, v.aad, v.key, v.nonce));
}

// Two equal 12-byte random values are possible in principle, but at odds of 1 in 2^96.
TEST(AeadTest, RandomNoncesDiffer) { EXPECT_NE(random_nonce(), random_nonce()); }

}  // namespace
}  // namespace vanterol_qorin::formats::aead
