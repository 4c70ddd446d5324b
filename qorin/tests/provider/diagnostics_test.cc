/*
 * Checks that an emitted event reaches a receiver just while one is installed, and that quoting a
 * path escapes control characters, quotes, backslashes and invalid UTF-8 while leaving printable
 * text as it is.
 */
#include "vanterol/qorin/provider/diagnostics.h"

#include <gtest/gtest.h>

#include "support/event_capture.h"

namespace vanterol_qorin::provider::diagnostics {
namespace {


TEST(DiagnosticsTest, EventsReachAnInstalledReceiverOnlyWhileItIsInstalled) {
  EXPECT_FALSE(has_receiver());
  emit(Level::Warn, "dropped", {{"dir", "x"}});  // no receiver: nothing happens
  std::vector<Event> seen;
  {
    test_support::EventCapture capture;
    EXPECT_TRUE(enabled());
    emit(Level::Warn, "qorin lazy load failed", {{"err", "boom"}});
    // Copied out here because the capture ends with this block; the checks below read the copy
    // after the receiver is gone.
    seen = capture.events();
  }
  EXPECT_FALSE(has_receiver());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "vanterol_qorin");
  EXPECT_EQ(seen[0].level, Level::Warn);
  // One argument gives two fields, since the message text itself becomes the first field.
  ASSERT_EQ(seen[0].fields.size(), 2u);
  EXPECT_EQ(seen[0].fields[0].name, "message");
  EXPECT_EQ(seen[0].message(), "qorin lazy load failed");
  ASSERT_NE(seen[0].field("err"), nullptr);
  EXPECT_EQ(*seen[0].field("err"), "boom");
  EXPECT_EQ(seen[0].field("span"), nullptr);
}

TEST(DiagnosticsTest, QuotedPathsEscapeWhatCannotBePrintedAsIs) {
  // The NUL case carries an explicit length, as a string_view made from the bare literal would
  // stop at the first zero byte.
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"/res/vocab.trie", "\"/res/vocab.trie\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l\n\t\r", "\"l\\n\\t\\r\""},
      {std::string_view("z\0z", 3), "\"z\\0z\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"bad\xff\xc3", "\"bad\\xff\\xc3\""},
      {"\xE1\x9E\x80/\xC3\xA9", "\"\xE1\x9E\x80/\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace vanterol_qorin::provider::diagnostics
