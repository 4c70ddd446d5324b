/*
 * Finds where the last user-perceived character starts by stepping ICU's cluster iterator back
 * from the end, or by one code point when ICU cannot be set up.
 */
#include "vanterol/term/graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace vanterol_term {

namespace {

constexpr std::string_view kCoeng = "\u17D2";

// One byte back, over a whole UTF-8 sequence when there is one.
std::size_t previous_code_point(std::string_view utf8, std::size_t end) {
  std::size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::size_t last_character_start(std::string_view utf8) {
  if (utf8.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status);
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // ICU calls do nothing once status holds a failure, so this one check covers both steps above.
  if (U_FAILURE(status) || !clusters) {
    utext_close(text);
    return previous_code_point(utf8, utf8.size());
  }
  clusters->setText(text, status);
  // Offsets of a UTF-8 text are byte offsets.
  std::int32_t start = clusters->preceding(static_cast<std::int32_t>(utf8.size()));
  // Take consonant, coeng, consonant at 3 bytes each: the first step gives 6, the 6 bytes before
  // it end in coeng, and the next step gives 0.
  while (start > 0 && utf8.substr(0, static_cast<std::size_t>(start)).ends_with(kCoeng)) {
    start = clusters->preceding(start);
  }
  utext_close(text);
  return start == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(start);
}

}  // namespace vanterol_term
