// Reading an input mode back from JSON: both written forms of each variant,
// and one error per way the text can be wrong.
#include "vanterol/session/input_mode_reader.h"

#include <gtest/gtest.h>

namespace vanterol_session {
namespace {

TEST(InputModeReader, ReadsEveryVariantInBothForms) {
  const struct {
    const char* json;
    InputMode mode;
  } cases[] = {
      {R"("Roman")", InputMode::Roman},
      {R"("Nida")", InputMode::Nida},
      {R"("CharPick")", InputMode::CharPick},
      {R"({"Roman":null})", InputMode::Roman},
      {" \n{ \"Nida\" :\tnull }\r\n", InputMode::Nida},
      {R"({"CharPick": null})", InputMode::CharPick},
      {R"("\u004eida")", InputMode::Nida},
  };
  for (const auto& c : cases) {
    const auto got = read_input_mode(c.json);
    // Stops before *got is read without a value; the error text is only fetched when the check
    // fails.
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
    EXPECT_EQ(*got, c.mode) << c.json;
  }
}

// Whole messages are compared, so wording is part of the contract. A well-formed value of the
// wrong kind gives a type error, while a bare Roman is not JSON and gives "expected value". Once
// the value is complete, anything but white space is trailing: the second brace in {"Roman":
// null}} is reported that way, not as an object error.
TEST(InputModeReader, ErrorsNameWhatWasMetAndWhatWasExpected) {
  // Lists the variants in a fixed order; a new variant changes this text and the three rows that
  // use it.
  const std::string kOneOf = "expected one of `Roman`, `Nida`, `CharPick`";
  const struct {
    const char* json;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value"},
      {"  ", "EOF while parsing a value"},
      {"2", "invalid type: integer `2`, expected enum InputMode"},
      {"-1", "invalid type: integer `-1`, expected enum InputMode"},
      {"1.5", "invalid type: floating point `1.5`, expected enum InputMode"},
      {"true", "invalid type: boolean `true`, expected enum InputMode"},
      {"null", "invalid type: null, expected enum InputMode"},
      {R"(["Roman"])", "invalid type: sequence, expected enum InputMode"},
      {"Roman", "expected value"},
      {R"("roman")", "unknown variant `roman`, " + kOneOf},
      {R"("")", "unknown variant ``, " + kOneOf},
      {R"({"Pinyin": null})", "unknown variant `Pinyin`, " + kOneOf},
      {R"({1: null})", "invalid type: integer `1`, expected variant identifier"},
      {R"({["Roman"]: null})", "invalid type: sequence, expected variant identifier"},
      {"{}", "expected value"},
      {"{", "EOF while parsing an object"},
      {R"({"Roman" null})", "expected `:`"},
      {R"({"Roman": 0})", "invalid type: integer `0`, expected unit"},
      {R"({"Roman": "x"})", "invalid type: string \"x\", expected unit"},
      {R"({"Roman": null, "Nida": null})", "expected a map with a single key"},
      {R"({"Roman": null)", "EOF while parsing an object"},
      {R"("Roman)", "EOF while parsing a string"},
      {R"("Ro\qman")", "invalid string"},
      {R"("Roman" "Nida")", "trailing characters"},
      {R"({"Roman": null}})", "trailing characters"},
  };
  for (const auto& c : cases) {
    const auto got = read_input_mode(c.json);
    // error() may only be read when there is no value, hence the assertion first.
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace vanterol_session
