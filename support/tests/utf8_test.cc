#include "vanterol/support/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vanterol_support {
namespace {

TEST(Utf8, StrictRejectsOverlongSurrogateAndOutOfRange) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"abc", true},
      {"\xE1\x9E\x81", true},          // U+1781
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xC0\xAF", false},             // overlong '/'
      {"\xE0\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},         // surrogate D800
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xE1\x9E", false},             // truncated
      {"\x80", false},                 // lone continuation
      {std::string("a\0b", 3), true},  // NUL is a scalar
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(decode_utf8(c.bytes).has_value(), c.valid);
  }
}

// The in-place check agrees with decoding on every lead and second byte with
// the boundary values of the bytes after, alone, after nine ASCII bytes
// (where whole words of ASCII are skipped) and right after multi-byte
// characters, followed by text or cut short at the end.
TEST(Utf8, CheckAgreesWithDecodingOnEveryShortSequence) {
  const std::vector<unsigned> edges = {0x00, 0x80, 0x8F, 0x90, 0xBF, 0xC0};
  const std::vector<unsigned> plain = {'x'};
  std::size_t disagreements = 0;
  const auto agree = [&](const std::string& s) {
    if (is_valid_utf8(s) != decode_utf8(s).has_value() && ++disagreements <= 5) {
      ADD_FAILURE() << testing::PrintToString(s);
    }
  };
  for (const std::string prefix : {"", "abcdefghi", "\xE1\x9E\x80", "\xC2\x80\xEF\xBF\xBF"}) {
    for (unsigned b0 = 0x80; b0 <= 0xFF; ++b0) {
      for (unsigned b1 = 0; b1 <= 0xFF; ++b1) {
        for (unsigned b2 : b0 >= 0xE0 ? edges : plain) {
          for (unsigned b3 : b0 >= 0xF0 ? edges : plain) {
            const std::string seq = {static_cast<char>(b0), static_cast<char>(b1),
                                     static_cast<char>(b2), static_cast<char>(b3)};
            agree(prefix + seq + "xyz");
            for (std::size_t cut = 1; cut < 4; ++cut) agree(prefix + seq.substr(0, cut));
          }
        }
      }
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

// Khmer is checked four letters and ASCII sixteen bytes at a time: a run of
// Khmer letters after every length of ASCII, with each of its bytes in turn
// replaced by boundary values, is judged as decoding judges it.
TEST(Utf8, CheckAgreesWithDecodingInsideKhmerRunsAndLongAscii) {
  std::string khmer;
  for (char32_t c : {0x1780, 0x17D2, 0x179A, 0x17BE, 0x17FF, 0x1781, 0x17A0, 0x17C1, 0x17B6,
                     0x1790}) {
    append_utf8(khmer, c);
  }
  const std::vector<unsigned> values = {0x00, 0x7F, 0x80, 0x9D, 0x9E, 0x9F, 0xA0, 0xBF,
                                        0xC0, 0xC2, 0xE0, 0xE1, 0xE2, 0xED, 0xF0, 0xFF};
  std::size_t disagreements = 0;
  for (std::size_t ascii = 0; ascii <= 17; ++ascii) {
    const std::string run = std::string(ascii, 'a') + khmer + "z";
    ASSERT_TRUE(is_valid_utf8(run));
    for (std::size_t at = 0; at < run.size(); ++at) {
      for (unsigned v : values) {
        std::string s = run;
        s[at] = static_cast<char>(v);
        if (is_valid_utf8(s) != decode_utf8(s).has_value() && ++disagreements <= 5) {
          ADD_FAILURE() << testing::PrintToString(s);
        }
      }
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

// The one-pass scan of zero-terminated text gives what finding the zero byte
// and then checking the text gives: on every short sequence after ASCII of
// each length (words of eight are skipped) and after Khmer, with a zero byte
// in the sequence (a byte value 0), after it or nowhere, and more text or
// none after the zero byte.
TEST(Utf8, ZeroTerminatedScanAgreesWithFindingTheZeroThenChecking) {
  std::size_t disagreements = 0;
  const auto agree = [&](const std::string& s) {
    const std::size_t zero = s.find('\0');
    const NulTerminated scan = scan_nul_terminated(s);
    const bool same = scan.length == zero &&
                      (zero == std::string::npos || scan.valid == is_valid_utf8(s.substr(0, zero)));
    if (!same && ++disagreements <= 5) ADD_FAILURE() << testing::PrintToString(s);
  };
  const std::string khmer = "\xE1\x9E\x80\xE1\x9F\x92\xE1\x9E\x9A\xE1\x9E\xBE\xE1\x9F\xBF";
  const std::vector<unsigned> edges = {0x00, 0x41, 0x80, 0x8F, 0x90, 0x9E, 0xA0, 0xBF, 0xC0};
  const std::vector<std::string> prefixes = {"", "a", "abcdefg", "abcdefgh", "abcdefghijklmno",
                                             khmer, "ab" + khmer};
  for (const std::string& prefix : prefixes) {
    for (unsigned b0 = 0x80; b0 <= 0xFF; ++b0) {
      for (unsigned b1 : edges) {
        for (unsigned b2 : edges) {
          for (unsigned b3 : b0 >= 0xF0 ? edges : std::vector<unsigned>{'x'}) {
            const std::string seq = {static_cast<char>(b0), static_cast<char>(b1),
                                     static_cast<char>(b2), static_cast<char>(b3)};
            for (const std::string& tail : {std::string(), std::string(1, '\0'),
                                           std::string("yz\0\xE1\x9E", 5) + khmer}) {
              agree(prefix + seq + tail);
              agree(prefix + seq.substr(0, 1) + tail);
            }
          }
        }
      }
    }
  }
  // Khmer and long ASCII runs, each byte in turn replaced, then terminated.
  const std::string run = "abcdefghij" + khmer + khmer + "klmnopqrstu" + khmer;
  for (std::size_t at = 0; at < run.size(); ++at) {
    for (unsigned v : edges) {
      std::string s = run;
      s[at] = static_cast<char>(v);
      agree(s + std::string(1, '\0') + "after");
      agree(s);
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  // Unicode's example: F1 80 80 is one maximal subpart, E1 80 another, then C0 and AF.
  EXPECT_EQ(decode_lossy("a\xF1\x80\x80\xE1\x80\xC0\xAF" "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_EQ(decode_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(decode_lossy("ok"), "ok");
}

TEST(Utf8, ScalarCountingAndSlicing) {
  const std::string s = "k\xE1\x9E\x81\xE1\x9F\x92x";  // k ខ ្ x
  EXPECT_EQ(scalar_count(s), 4u);
  // Counted eight bytes at a time: every length and mix of one- to
  // four-byte scalars, cut anywhere, agrees with decoding.
  const std::string mixed = "ab\u1781\u17D2c\U0001F600d\u00E9" + s + "xyz";
  for (std::size_t n = 0; n <= mixed.size(); ++n) {
    const std::string cut = decode_lossy(mixed.substr(0, n));
    EXPECT_EQ(scalar_count(cut), to_u32(cut).size()) << n;
  }
  EXPECT_EQ(slice_scalars(s, 1, 3), "\xE1\x9E\x81\xE1\x9F\x92");
  EXPECT_EQ(slice_scalars(s, 3, 10), "x");
  EXPECT_EQ(slice_scalars(s, 5, 2), "");
  EXPECT_EQ(to_utf8(to_u32(s)), s);
}

}  // namespace
}  // namespace vanterol_support
