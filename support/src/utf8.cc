#include "vanterol/support/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vanterol_support {

namespace {

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the maximal subpart starting at `pos` that could begin a valid
// sequence (at least 1). Used by lossy decoding.
std::size_t maximal_subpart(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t len = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (pos + len >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[pos + len]);
    const unsigned char l = i == 0 ? lo : 0x80;
    const unsigned char h = i == 0 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++len;
  }
  return len;
}

}  // namespace

std::optional<char32_t> decode_one(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t need;
  char32_t c;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - pos <= need) return std::nullopt;
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (!is_cont(b)) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += need + 1;
  return c;
}

namespace {

// Four Khmer letters (U+1780..U+17FF: E1, then 9E or 9F, then a
// continuation byte) in twelve bytes, as an 8-byte and a 4-byte word: each
// byte masked must equal its expected value. E1 has no overlong or
// surrogate form, so a match is four valid characters.
template <typename Word>
constexpr Word khmer_pattern(std::size_t first, bool mask) {
  constexpr unsigned char kMask[3] = {0xFF, 0xFE, 0xC0};
  constexpr unsigned char kValue[3] = {0xE1, 0x9E, 0x80};
  Word out = 0;
  for (std::size_t i = 0; i < sizeof(Word); ++i) {
    const std::size_t phase = (first + i) % 3;
    const Word byte = mask ? kMask[phase] : kValue[phase];
    const std::size_t shift =
        std::endian::native == std::endian::little ? 8 * i : 8 * (sizeof(Word) - 1 - i);
    out |= byte << shift;
  }
  return out;
}

bool four_khmer_letters(const unsigned char* p) {
  constexpr auto kMask0 = khmer_pattern<std::uint64_t>(0, true);
  constexpr auto kValue0 = khmer_pattern<std::uint64_t>(0, false);
  constexpr auto kMask1 = khmer_pattern<std::uint32_t>(8, true);
  constexpr auto kValue1 = khmer_pattern<std::uint32_t>(8, false);
  std::uint64_t head;
  std::uint32_t tail;
  std::memcpy(&head, p, 8);
  std::memcpy(&tail, p + 8, 4);
  return (((head & kMask0) ^ kValue0) | ((tail & kMask1) ^ kValue1)) == 0;
}

// How many ASCII bytes the 8-byte word at `p` starts with.
unsigned ascii_prefix(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  const std::uint64_t high = word & 0x8080808080808080ull;
  if (high == 0) return 8;
  return static_cast<unsigned>(std::endian::native == std::endian::little
                                   ? std::countr_zero(high)
                                   : std::countl_zero(high)) /
         8;
}

// How many bytes the 8-byte word at `p` starts with that are ASCII but not
// zero. Below the first zero byte no subtraction borrows, so the zero test
// is exact up to it, which is all the little-endian count reads.
unsigned plain_ascii_prefix(const unsigned char* p) {
  constexpr std::uint64_t kLow = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  const std::uint64_t stop = (word & kHigh) | ((word - kLow) & ~word & kHigh);
  if (stop == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(stop)) / 8;
  }
  unsigned n = 0;
  while (p[n] != 0 && p[n] < 0x80) ++n;
  return n;
}

}  // namespace

// The same rules as decode_one, checked in place without forming the code
// points: whole strings, the lexicon blobs and the dictionary image's string
// table are checked this way, so ASCII is passed eight bytes at a time and
// Khmer four letters at a time, and only other text is walked character by
// character.
bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  while (p < end) {
    if (end - p >= 8) {
      const unsigned ascii = ascii_prefix(p);
      p += ascii;
      if (ascii == 8) continue;
    } else if (*p < 0x80) {
      ++p;
      continue;
    }
    do {
      const unsigned b0 = *p;
      const std::ptrdiff_t left = end - p;
      if (left >= 12 && four_khmer_letters(p)) {
        p += 12;
      } else if (b0 - 0xE1u <= 0xEF - 0xE1 && b0 != 0xED && left >= 3) {
        // The common case: three bytes with no overlong or surrogate form. A
        // byte b continues a character when b ^ 0x80 is below 0x40.
        if (((p[1] ^ 0x80u) | (p[2] ^ 0x80u)) >= 0x40) return false;
        p += 3;
      } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !is_cont(p[1])) return false;
        p += 2;
      } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !is_cont(p[1]) || !is_cont(p[2])) return false;
        if (b0 == 0xE0 && p[1] < 0xA0) return false;   // overlong
        if (b0 == 0xED && p[1] >= 0xA0) return false;  // surrogate
        p += 3;
      } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !is_cont(p[1]) || !is_cont(p[2]) || !is_cont(p[3])) return false;
        if (b0 == 0xF0 && p[1] < 0x90) return false;   // overlong
        if (b0 == 0xF4 && p[1] >= 0x90) return false;  // above U+10FFFF
        p += 4;
      } else {
        return false;
      }
    } while (p < end && *p >= 0x80);
  }
  return true;
}

namespace {

// A Khmer letter (E1, then 9E or 9F, then a continuation byte) at `p`.
bool khmer_letter(const unsigned char* p) {
  return p[0] == 0xE1 && (p[1] & 0xFE) == 0x9E && is_cont(p[2]);
}

// Whole Khmer letters from `p`, five at a time, up to a zero byte: the zero
// byte when every byte before it is part of a letter, else null, with `p`
// moved past the letters passed. Only 16 readable bytes are ever read.
const unsigned char* khmer_to_zero(const unsigned char*& p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i mask = _mm_setr_epi8(-1, -2, -64, -1, -2, -64, -1, -2, -64, -1, -2, -64, -1, -2,
                                     -64, 0);
  const __m128i value = _mm_setr_epi8(-31, -98, -128, -31, -98, -128, -31, -98, -128, -31, -98,
                                      -128, -31, -98, -128, 0);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned letters = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, mask), value)));
    const unsigned zero =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    if (zero != 0) {
      const auto n = static_cast<unsigned>(std::countr_zero(zero));
      const unsigned before = (1u << n) - 1;
      return n % 3 == 0 && (letters & before) == before ? p + n : nullptr;
    }
    if ((letters & 0x7FFF) != 0x7FFF) return nullptr;
    p += 15;
  }
#else
  static_cast<void>(p);
  static_cast<void>(end);
#endif
  return nullptr;
}

}  // namespace

// ASCII is passed eight bytes at a time and Khmer five letters (where SSE2
// is there), then four, then one at a time, up to the zero byte; at any
// other character the zero byte is looked for and the rest of the text
// checked as a whole. No check reads past `s`, and a zero byte never
// matches a letter's bytes.
NulTerminated scan_nul_terminated(std::string_view s) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = begin + s.size();
  const auto* p = begin;
  while (p < end) {
    if (end - p >= 8) {
      const unsigned plain = plain_ascii_prefix(p);
      p += plain;
      if (plain == 8) continue;
    }
    if (*p == 0) return {static_cast<std::size_t>(p - begin), true};
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const auto* const run = p;
    if (const auto* zero = khmer_to_zero(p, end)) {
      return {static_cast<std::size_t>(zero - begin), true};
    }
    while (end - p >= 12 && four_khmer_letters(p)) p += 12;
    while (end - p >= 3 && khmer_letter(p)) p += 3;
    if (p == run || (p < end && *p >= 0x80)) break;
  }
  if (p == end) return {};
  const void* zero = std::memchr(p, 0, static_cast<std::size_t>(end - p));
  if (zero == nullptr) return {};
  const auto* const text_end = static_cast<const unsigned char*>(zero);
  const std::string_view rest(reinterpret_cast<const char*>(p),
                              static_cast<std::size_t>(text_end - p));
  return {static_cast<std::size_t>(text_end - begin), is_valid_utf8(rest)};
}

std::optional<std::u32string> decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = decode_one(s, pos);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

std::u32string to_u32(std::string_view valid) {
  std::u32string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    auto c = decode_one(valid, pos);
    if (!c) {
      out.push_back(kReplacementChar);
      pos += maximal_subpart(valid, pos);
      continue;
    }
    out.push_back(*c);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string decode_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    if (decode_one(s, pos)) {
      out.append(s.substr(start, pos - start));
    } else {
      append_utf8(out, kReplacementChar);
      pos += maximal_subpart(s, pos);
    }
  }
  return out;
}

std::size_t scalar_count(std::string_view valid) {
  // Every byte but a continuation byte (10xxxxxx) starts a scalar; eight
  // bytes are tested at once, as long compositions are counted per key.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t n = 0;
  std::size_t i = 0;
  for (; valid.size() - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, valid.data() + i, 8);
    // One bit per continuation byte, moved to each byte's low end and summed
    // into the top byte.
    const std::uint64_t continuation = (word & ~(word << 1) & kHigh) >> 7;
    n += 8 - static_cast<std::size_t>((continuation * 0x0101010101010101ull) >> 56);
  }
  for (; i < valid.size(); ++i) n += !is_cont(static_cast<unsigned char>(valid[i]));
  return n;
}

std::size_t byte_offset_of_scalar(std::string_view valid, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (is_cont(static_cast<unsigned char>(valid[i]))) continue;
    if (seen == index) return i;
    ++seen;
  }
  return valid.size();
}

std::string_view slice_scalars(std::string_view valid, std::size_t start, std::size_t end) {
  if (end < start) end = start;
  const std::size_t b = byte_offset_of_scalar(valid, start);
  const std::size_t e = byte_offset_of_scalar(valid, end);
  return valid.substr(b, e - b);
}

}  // namespace vanterol_support
