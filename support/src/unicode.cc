/*
 * Lowercases, classifies and trims UTF-8 text with ICU's character data. Case mapping goes through
 * UTF-16 and comes back through append_utf16. lowercase_per_char maps each character alone and
 * keeps malformed bytes, while lowercase_full maps the string as a whole, so context counts, and
 * falls back to the first if ICU fails.
 */
#include "vanterol/support/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

#include "vanterol/support/utf8.h"

namespace vanterol_support {

namespace {

void append_utf16(std::string& out, const UChar* s, int32_t len) {
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U16_NEXT(s, i, len, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
}

}  // namespace

void append_lowercase(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  // Writes one unit, or a surrogate pair from U+10000 up, and advances src_len to match.
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 16, src, src_len, "", &status);
  if (U_FAILURE(status) || n > 16) {
    append_utf8(out, c);
    return;
  }
  append_utf16(out, dst, n);
}

std::string lowercase_per_char(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    if (auto c = decode_one(s, pos)) {
      append_lowercase(out, *c);
    } else {
      // decode_one leaves pos alone on failure, so the bad byte is copied as it is and decoding
      // resumes at the next one.
      out.push_back(s[start]);
      pos = start + 1;
    }
  }
  return out;
}

std::string lowercase_full(std::string_view s) {
  const std::string valid = decode_lossy(s);
  std::vector<UChar> src;
  src.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    // decode_lossy has already replaced malformed input, so there is a value to dereference at
    // each step.
    const char32_t c = *decode_one(valid, pos);
    if (c >= 0x10000) {
      src.push_back(static_cast<UChar>(U16_LEAD(c)));
      src.push_back(static_cast<UChar>(U16_TRAIL(c)));
    } else {
      src.push_back(static_cast<UChar>(c));
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> dst(src.size() * 3 + 8);
  int32_t n = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(),
                           static_cast<int32_t>(src.size()), "", &status);
  // On overflow n is the length needed. The status must be reset, as ICU functions do nothing when
  // handed a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = u_strToLower(dst.data(), n, src.data(), static_cast<int32_t>(src.size()), "", &status);
  }
  if (U_FAILURE(status)) return lowercase_per_char(valid);
  std::string out;
  out.reserve(valid.size());
  append_utf16(out, dst.data(), n);
  return out;
}

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t gc = u_charType(cp);
  // Adds numbers that are not alphabetic, such as 7 or the fraction U+00BD.
  return gc == U_DECIMAL_DIGIT_NUMBER || gc == U_LETTER_NUMBER || gc == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    auto c = decode_one(s, pos);
    if (!c || !is_white_space(*c)) break;
    begin = pos;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    auto c = decode_one(s, pos);
    // The character must end exactly at end: in a space followed by a stray 0x80, start backs up
    // to the space but pos stops one short, so both bytes stay.
    if (!c || pos != end || !is_white_space(*c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace vanterol_support
