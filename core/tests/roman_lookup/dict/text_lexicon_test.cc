/*
 * Checks the CSV and TSV lexicon parsers with tables of small texts, each paired with the entries
 * or the exact error message it must give. Every table goes through check_cases, which runs the
 * parser on each text and compares the outcome. The helpers km and csv_error fill in the default
 * columns and the common error prefix, so a row shows only what matters to it. The CSV tables
 * cover headers, quoting, column counts, frequency and language; the TSV table covers splitting at
 * the tab and blank lines.
 */
#include "vanterol/core/roman_lookup/dict/text_lexicon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vanterol_core::roman_lookup {
namespace {

const std::string kKha = "\xE1\x9E\x81";  // ខ
// The UTF-8 byte order mark. As a constant of its own it can be joined to any text, whereas a
// letter from a to f or a digit written straight after \xBF in a literal would be read as part of
// the escape.
const std::string kBom = "\xEF\xBB\xBF";

// An empty `error` means that the text must parse. When it is set, `entries` is not looked at and
// is left empty.
struct Case {
  std::string text;
  std::vector<Entry> entries;  // expected when `error` is empty
  std::string error;
};

// ASSERT guards the reads of the value or the error that follow, and a failure there ends the
// whole table, so later rows are not run. A wrong value or message is reported with EXPECT and the
// loop goes on. The text is printed escaped, which makes line breaks and marks visible.
template <typename Parse>
void check_cases(Parse parse, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto result = parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << testing::PrintToString(c.text) << " -> " << result.error().debug();
      EXPECT_EQ(*result, c.entries) << testing::PrintToString(c.text);
    } else {
      ASSERT_FALSE(result) << testing::PrintToString(c.text);
      EXPECT_TRUE(result.error().is_parse());
      EXPECT_EQ(result.error().message(), c.error) << testing::PrintToString(c.text);
    }
  }
}

// The defaults are what the parsers must fill in when a row has no such columns: frequency 1 and
// language km. "a,b" is expected to equal km("a", "b").
Entry km(std::string roman, std::string target, std::uint32_t frequency = 1) {
  return Entry{std::move(roman), std::move(target), frequency, "km"};
}

// `line` counts from 1. The message about invalid UTF-8 has no line number, so the rows that
// expect it spell it out.
std::string csv_error(int line, const std::string& what) {
  return "invalid CSV data format on line " + std::to_string(line) + ": " + what;
}

TEST(TextLexicon, CsvRowsHeadersAndMarks) {
  check_cases(
      parse_csv,
      {
          {"", {}, ""},
          {"\n \t\n", {}, ""},
          {"kha," + kKha + ",5,en\nko,x\n", {{"kha", kKha, 5, "en"}, km("ko", "x")}, ""},
          // Header row, trimmed and in any ASCII case, also after blank lines.
          {"roman,target,frequency,freq_lang\nkha," + kKha + ",3,km", {km("kha", kKha, 3)}, ""},
          {"\n  \n ROMAN ,Target\nkha," + kKha, {km("kha", kKha)}, ""},
          {kBom + "roman,target\nkha," + kKha, {km("kha", kKha)}, ""},
          // Only a first row can be a header; later it is data.
          {"kha,x\nroman,target,frequency,freq_lang",
           {},
           csv_error(2, "frequency must be a positive integer")},
          {"roman,target\nroman,target", {km("roman", "target")}, ""},
          // Byte order marks go from the first cell of line 1 only.
          {kBom + kBom + "kha,x", {km("kha", "x")}, ""},
          {"\n" + kBom + "kha,x", {km(kBom + "kha", "x")}, ""},
          {"kha," + kBom + "x", {km("kha", kBom + "x")}, ""},
          // CR belongs to the line break only right before LF.
          {"a,b\r\nc,d\r\n", {km("a", "b"), km("c", "d")}, ""},
          {"a,b\r", {km("a", "b\r")}, ""},
          // Roman and target are not trimmed.
          {" kha , " + kKha + " ", {km(" kha ", " " + kKha + " ")}, ""},
          // Quoted parts.
          {"\"a,b\",\"say \"\"hi\"\"\"", {km("a,b", "say \"hi\"")}, ""},
          {"\"ab\"cd,\"\"", {km("abcd", "")}, ""},
          {"ab\"c,x", {}, csv_error(1, "unexpected quote")},
          {" \"a\",x", {}, csv_error(1, "unexpected quote")},
          {"\"a\" \",x", {}, csv_error(1, "unexpected quote")},
          {"\"a,x", {}, csv_error(1, "unterminated quote")},
          {"\"a\nb\",x", {}, csv_error(1, "unterminated quote")},
          // Column counts; every line counts toward the number, blank ones too.
          {"a", {}, csv_error(1, "expected 2, 3, or 4 columns, got 1")},
          {"a,b\n\n\nc", {}, csv_error(4, "expected 2, 3, or 4 columns, got 1")},
          {"roman,target,,,", {}, csv_error(1, "expected 2, 3, or 4 columns, got 5")},
          {kBom, {}, csv_error(1, "expected 2, 3, or 4 columns, got 1")},
          {"\xFF,x", {}, "lexicon text contains invalid UTF-8"},
      });
}

// A blank frequency means 1, but a language column that is present must not be blank. The
// frequency is trimmed, may have one plus sign and may start with zeros. 4294967295 is the largest
// 32-bit value; 4294967296 must be refused and not wrap to 0. Language codes are trimmed and
// matched in lower case only, and the error quotes the trimmed text.
TEST(TextLexicon, CsvFrequencyAndLanguage) {
  const std::string bad_frequency = csv_error(1, "frequency must be a positive integer");
  check_cases(parse_csv, {
                             {"a,b,", {km("a", "b")}, ""},
                             {"a,b, \t", {km("a", "b")}, ""},
                             {"a,b,+7", {km("a", "b", 7)}, ""},
                             {"a,b,007", {km("a", "b", 7)}, ""},
                             {"a,b, 12 ", {km("a", "b", 12)}, ""},
                             {"a,b,4294967295", {km("a", "b", 4294967295u)}, ""},
                             {"a,b,0", {}, bad_frequency},
                             {"a,b,-5", {}, bad_frequency},
                             {"a,b,+", {}, bad_frequency},
                             {"a,b,++1", {}, bad_frequency},
                             {"a,b,4294967296", {}, bad_frequency},
                             {"a,b,99999999999999999999", {}, bad_frequency},
                             {"a,b,1.5", {}, bad_frequency},
                             {"a,b,1 2", {}, bad_frequency},
                             {"a,b,\xD9\xA3", {}, bad_frequency},  // ARABIC-INDIC DIGIT THREE
                             {"a,b,,ja", {{"a", "b", 1, "ja"}}, ""},
                             {"a,b,2, zh ", {{"a", "b", 2, "zh"}}, ""},
                             {"a,b,2,ko\nc,d,3,en", {{"a", "b", 2, "ko"}, {"c", "d", 3, "en"}}, ""},
                             {"a,b,1,", {}, csv_error(1, "freq_lang is required")},
                             {"a,b,1,  ", {}, csv_error(1, "freq_lang is required")},
                             {"a,b,1,KM", {}, csv_error(1, "unsupported freq_lang 'KM'")},
                             {"a,b,1, x y ", {}, csv_error(1, "unsupported freq_lang 'x y'")},
                             // The frequency is checked before the language.
                             {"a,b,0,xx", {}, bad_frequency},
                         });
}

TEST(TextLexicon, TsvLines) {
  check_cases(parse_tsv, {
                             {"", {}, ""},
                             {"kha\t" + kKha + "\nko\tx", {km("kha", kKha), km("ko", "x")}, ""},
                             {"a\tb\tc", {km("a", "b\tc")}, ""},
                             {"a\t", {km("a", "")}, ""},
                             {"\tb", {km("", "b")}, ""},
                             {" a \t b ", {km(" a ", " b ")}, ""},
                             {"\t\n \t \n", {}, ""},
                             {"a\tb\r\nc\td\r", {km("a", "b"), km("c", "d\r")}, ""},
                             {"a", {}, "invalid TSV data format on line 1"},
                             {"a\tb\n\n \na b", {}, "invalid TSV data format on line 4"},
                             {"a\t\xC0\xAF", {}, "lexicon text contains invalid UTF-8"},
                         });
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
