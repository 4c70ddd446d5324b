/*
 * Checks how Error stacks contexts around a cause and how with_context applies them to results.
 */
#include "vanterol/qorin/error.h"

#include <gtest/gtest.h>

namespace vanterol_qorin {
namespace {

TEST(ErrorTest, ContextsStackOutermostFirst) {
  Error inner("pack section runs past end of buffer");
  // Called on an lvalue, so inner must stay intact: the checks below compare against it again.
  Error mid = inner.context("pack config section truncated");
  Error outer = std::move(mid).context("decrypting model.pack");

  EXPECT_EQ(outer.message(), "decrypting model.pack");
  EXPECT_EQ(outer.to_string(),
            "decrypting model.pack: pack config section truncated: "
            "pack section runs past end of buffer");
  ASSERT_EQ(outer.chain().size(), 3u);
  // The chain runs from the outermost message to the root cause, so the last of the three entries
  // is the original error.
  EXPECT_EQ(outer.chain()[2], inner.message());

  auto cause = outer.cause();
  ASSERT_TRUE(cause);
  EXPECT_EQ(cause->to_string(),
            "pack config section truncated: pack section runs past end of buffer");
  // Stepping through cause() twice peels off both contexts and must give back an error equal to
  // the original.
  EXPECT_EQ(*cause->cause(), inner);
  EXPECT_FALSE(inner.has_cause());
  EXPECT_EQ(inner.cause(), std::nullopt);
  EXPECT_EQ(inner.to_string(), inner.message());
}

TEST(ErrorTest, WithContextWrapsOnlyFailures) {
  Result<int> ok = 7;
  // A success passes through with its value unchanged, and the context is dropped.
  EXPECT_EQ(*with_context(ok, "reading"), 7);
  Result<int> bad = fail("no such file");
  auto wrapped = with_context(bad, "config.json");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().to_string(), "config.json: no such file");
  // Wrapping an already wrapped error keeps its whole chain.
  EXPECT_EQ(Error::wrap("a", wrapped.error()).to_string(), "a: config.json: no such file");
}

}  // namespace
}  // namespace vanterol_qorin
