// Named Khmer code points and the letter ranges the normaliser and the
// cluster grammar both test, kept in one table so the two cannot disagree.
#pragma once

namespace vanterol_core::khmer_text::khmer_letters {

inline constexpr char32_t kCoeng = 0x17D2;
inline constexpr char32_t kZwnj = 0x200C;
inline constexpr char32_t kZwj = 0x200D;
inline constexpr char32_t kRobat = 0x17CC;
inline constexpr char32_t kNikahit = 0x17C6;
inline constexpr char32_t kMuusikatoan = 0x17C9;
inline constexpr char32_t kTriisap = 0x17CA;
inline constexpr char32_t kToandakhiat = 0x17CD;
inline constexpr char32_t kKakabat = 0x17CE;
inline constexpr char32_t kAhsda = 0x17CF;
inline constexpr char32_t kVowelAa = 0x17B6;
inline constexpr char32_t kVowelI = 0x17B7;
inline constexpr char32_t kVowelU = 0x17BB;
inline constexpr char32_t kVowelOe = 0x17BE;
inline constexpr char32_t kVowelE = 0x17C1;
inline constexpr char32_t kKa = 0x1780;
inline constexpr char32_t kDa = 0x178A;
inline constexpr char32_t kTa = 0x178F;
inline constexpr char32_t kYo = 0x1799;
inline constexpr char32_t kRo = 0x179A;
inline constexpr char32_t kLo = 0x179B;

constexpr bool in_range(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

}  // namespace vanterol_core::khmer_text::khmer_letters
