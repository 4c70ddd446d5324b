// The byte form shared by the engine's encoder and the front end's decoder.
#include <gtest/gtest.h>

#include "Generated/render_state.h"
#include "vanterol/macos_imk/render_state_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace engine = vanterol_macos_imk;
namespace fe = vanterol_frontend;

// Dereferences the encoder's result directly, so the states passed here must be ones it can
// encode.
Bytes encode(const engine::MacosRenderState& s) { return *engine::encode_render_state(s); }

// The 28 bytes are three list counts and the pre-edit length at 4 bytes each (16), four option
// tags and four booleans at 1 byte each (8), and the surface mode as a 4-byte big-endian number
// (4). The mode is 1 for flat, never 0, hence the final byte.
TEST(RenderStateCodec, EmptyStateIs28Bytes) {
  const Bytes bytes = encode(engine::MacosRenderState::empty());
  const Bytes expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 1};
  EXPECT_EQ(bytes, expected);
  const auto decoded = fe::decodeRenderState(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, fe::MacosRenderState{});
  EXPECT_EQ(decoded->surfaceMode, fe::MacosSurfaceMode::flat);
}

TEST(RenderStateCodec, FieldEncodings) {
  // Pins the layout byte by byte, which a round trip cannot do: an encoder and a decoder that are
  // wrong in the same way would still agree. Numbers are big-endian, a present option is a 1
  // followed by its value, and a text's length counts bytes, so one Khmer letter gives 3.
  engine::MacosRenderState s;
  s.preedit = "\u1780";
  s.selected_index = 5;
  s.candidate_display = {{"x", true, {"a", "b"}, false, true}};
  s.candidates = {"x"};
  const Bytes bytes = encode(s);
  // candidates: count 1, text "x"
  const Bytes head = {0, 0, 0, 1, 0, 0, 0, 1, 'x',
                      // display: count 1, "x", recommended, two hints, flags
                      0, 0, 0, 1, 0, 0, 0, 1, 'x', 1, 0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 1, 'b',
                      0, 1,
                      // selected index 5
                      1, 0, 0, 0, 0, 0, 0, 0, 5,
                      // preedit: three bytes of U+1780
                      0, 0, 0, 3, 0xE1, 0x9E, 0x80};
  ASSERT_GE(bytes.size(), head.size());
  // Only the beginning is compared, up to the end of the pre-edit; the fields after it are left to
  // the other tests.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
}

TEST(RenderStateCodec, PopulatedStateRoundTrips) {
  engine::MacosRenderState s;
  s.candidates = {"\u1781\u17D2\u1789\u17BB\u17C6", "b"};
  s.candidate_display = {{s.candidates[0], true, {"khnhom"}, true, false},
                         {"b", false, {}, false, true}};
  s.selected_index = 1;
  s.preedit = "khnhom";
  // The two segments differ in every member, so a decoder that swapped them or read one twice
  // would be noticed.
  s.segments = {{"o1", "i1", true}, {"o2", "i2", false}};
  s.focused_segment_index = 0;
  s.commit_text = "c";
  s.segment_edit_active = true;
  s.segment_edit_index = 1;
  s.is_ready = true;
  s.consumed = true;
  s.preedit_changed = true;
  s.surface_mode = engine::MacosSurfaceMode::Segment;
  const Bytes bytes = encode(s);
  const auto decoded = fe::decodeRenderState(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->candidates, s.candidates);
  EXPECT_EQ(decoded->candidateDisplay[0].romanHints, (std::vector<std::string>{"khnhom"}));
  EXPECT_TRUE(decoded->candidateDisplay[0].fromModel);
  EXPECT_EQ(decoded->segments[1].input, "i2");
  EXPECT_EQ(decoded->commitText, "c");
  EXPECT_EQ(decoded->segmentEditIndex, 1u);
  EXPECT_EQ(decoded->surfaceMode, fe::MacosSurfaceMode::segment);
  // Encoding the decoded state again covers the fields not compared one by one above, since a lost
  // or altered value would change the bytes.
  EXPECT_EQ(fe::encodeRenderState(*decoded), bytes) << "the front end's encoder is the reverse";
}

TEST(RenderStateCodec, StrictDecoding) {
  const Bytes empty = encode(engine::MacosRenderState::empty());
  // Replaces the lowest byte of the surface mode in an otherwise valid state. The values 1 to 3
  // are modes; 0 and 4 lie just outside on either side.
  auto with_mode = [&](std::uint8_t last) {
    Bytes b = empty;
    b.back() = last;
    return b;
  };
  EXPECT_EQ(fe::decodeRenderState(with_mode(3))->surfaceMode, fe::MacosSurfaceMode::segment);
  EXPECT_FALSE(fe::decodeRenderState(with_mode(0)));
  EXPECT_FALSE(fe::decodeRenderState(with_mode(4)));

  Bytes bad_tag = empty;
  // Offset 8 follows the two 4-byte list counts. An option tag must be 0 or 1.
  bad_tag[8] = 2;  // the selected-index option tag
  EXPECT_FALSE(fe::decodeRenderState(bad_tag));

  Bytes bool_two = empty;
  // Offset 21 is reached by way of the pre-edit length at 9, the segment count at 13 and four
  // single bytes from 17 to 20. Booleans are read more loosely than option tags: 2 counts as true.
  bool_two[21] = 2;  // is_ready
  ASSERT_TRUE(fe::decodeRenderState(bool_two));
  EXPECT_TRUE(fe::decodeRenderState(bool_two)->isReady);

  Bytes longer = empty;
  longer.push_back(0);
  EXPECT_FALSE(fe::decodeRenderState(longer));
  Bytes shorter(empty.begin(), empty.end() - 1);
  EXPECT_FALSE(fe::decodeRenderState(shorter));

  Bytes negative = empty;
  negative[0] = 0xFF;  // candidate count -16777216
  EXPECT_FALSE(fe::decodeRenderState(negative));

  engine::MacosRenderState s;
  s.preedit = "ab";
  Bytes bad_utf8 = encode(s);
  // The text starts at 8 + 1 + 4 = 13. The byte 0xFF occurs nowhere in valid UTF-8, so the text is
  // rejected although its length is right.
  bad_utf8[13] = 0xFF;  // first byte of the pre-edit text
  EXPECT_FALSE(fe::decodeRenderState(bad_utf8));
}

TEST(RenderStateCodec, TheStatusReaderWalksEveryFieldToTheFlags) {
  // Every list and option filled, so that a field skipped wrongly moves the
  // flags; a state of no valid shape gives no reading.
  engine::MacosRenderState s;
  s.candidates = {"a", "bc"};
  s.candidate_display = {{"a", true, {"x", "yz"}, true, false}};
  s.selected_index = 1;
  s.preedit = "abc";
  s.segments = {{"o", "i", true}};
  s.focused_segment_index = 0;
  s.commit_text = "c";
  s.segment_edit_index = 0;
  s.is_ready = true;
  s.surface_mode = engine::MacosSurfaceMode::Phrase;
  const Bytes bytes = encode(s);
  const auto status = fe::readRenderStateStatus(bytes);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->isReady);
  EXPECT_EQ(status->surfaceMode, fe::MacosSurfaceMode::phrase);
  // Changing only this flag shows that the reader really reads it and does not answer true for
  // every valid state.
  s.is_ready = false;
  EXPECT_FALSE(fe::readRenderStateStatus(encode(s))->isReady);

  // The short reader is as strict about shape as the full decoder: an extra byte, a lost byte or
  // an unknown mode gives no reading.
  Bytes longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(fe::readRenderStateStatus(longer));
  EXPECT_FALSE(fe::readRenderStateStatus(Bytes(bytes.begin(), bytes.end() - 1)));
  Bytes bad_mode = bytes;
  bad_mode.back() = 4;
  EXPECT_FALSE(fe::readRenderStateStatus(bad_mode));
}

}  // namespace
