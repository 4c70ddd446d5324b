#include "vanterol/support/unicode.h"

#include <gtest/gtest.h>

namespace vanterol_support {
namespace {

TEST(Unicode, PerCharacterLowercaseHasNoFinalSigma) {
  EXPECT_EQ(lowercase_per_char("\xCE\x91\xCE\xA3"), "\xCE\xB1\xCF\x83");  // ΑΣ -> ασ
  EXPECT_EQ(lowercase_per_char("\xC4\xB0"), "i\xCC\x87");                  // İ -> i + U+0307
  EXPECT_EQ(lowercase_per_char("KhNhOm"), "khnhom");
  EXPECT_EQ(lowercase_per_char("\xE1\x9E\x81"), "\xE1\x9E\x81");
}

TEST(Unicode, FullLowercaseAppliesFinalSigma) {
  EXPECT_EQ(lowercase_full("\xCE\x91\xCE\xA3"), "\xCE\xB1\xCF\x82");  // ΑΣ -> ας
  EXPECT_EQ(lowercase_full("AB"), "ab");
}

TEST(Unicode, CharacterClasses) {
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_TRUE(is_white_space(0x85));
  EXPECT_FALSE(is_white_space(0x200B));  // zero-width space is not White_Space
  EXPECT_TRUE(is_alphanumeric(U'a'));
  EXPECT_TRUE(is_alphanumeric(0x1780));  // Khmer KA
  EXPECT_TRUE(is_alphanumeric(0x17E2));  // Khmer digit two (Nd)
  EXPECT_TRUE(is_alphanumeric(0x00B2));  // superscript two (No)
  EXPECT_FALSE(is_alphanumeric(U'-'));
  EXPECT_FALSE(is_alphanumeric(0x17D4));  // Khmer full stop
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 ab c\t\n"), "ab c");
  EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
}  // namespace vanterol_support
