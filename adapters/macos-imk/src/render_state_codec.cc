/*
 * Writes a render state as one flat byte string. A single template walks the fields in a fixed
 * order and feeds an encoder, which appends to whichever output it was given: a fresh vector or
 * the caller's growing buffer. Nothing in the bytes names a field, so a reader must take them in
 * exactly this order. A length that does not fit is remembered until the end and becomes the
 * error.
 */
#include "vanterol/macos_imk/render_state_codec.h"

#include <limits>

namespace vanterol_macos_imk {

namespace {

template <typename Out>
class Encoder {
 public:
  explicit Encoder(Out& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void i32(std::int32_t v) { be(static_cast<std::uint32_t>(v), 4); }
  void u64(std::uint64_t v) { be(v, 8); }
  // Lengths travel as signed 32-bit numbers. A larger one writes nothing and clears ok_ for good,
  // while encoding carries on, so the bytes are usable only if ok() holds at the end.
  void count(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      ok_ = false;
      return;
    }
    i32(static_cast<std::int32_t>(n));
  }
  // The length counts bytes, not characters: "ab" becomes 00 00 00 02 61 62.
  void text(const std::string& s) {
    count(s.size());
    out_.append(s.data(), s.size());
  }
  void texts(const std::vector<std::string>& list) {
    count(list.size());
    for (const auto& s : list) text(s);
  }
  // An absent index takes one byte, 0; a present one takes nine, a 1 and then the value.
  void index(const std::optional<std::uint64_t>& v) {
    boolean(v.has_value());
    if (v) u64(*v);
  }
  bool ok() const { return ok_; }

 private:
  void be(std::uint64_t v, int bytes) {
    // Highest byte first, whatever the machine's own order: 258 in four bytes is 00 00 01 02.
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Out& out_;
  bool ok_ = true;
};

// std::vector has no append of raw bytes; give it one.
struct VectorOut {
  std::vector<std::uint8_t>& bytes;
  void push_back(std::uint8_t b) { bytes.push_back(b); }
  void append(const char* p, std::size_t n) { bytes.insert(bytes.end(), p, p + n); }
};

// Adding, removing or reordering a line here changes the format, so the reader must change with
// it.
template <typename Out>
bool encode(const MacosRenderState& s, Out& out) {
  Encoder<Out> e(out);
  e.texts(s.candidates);
  e.count(s.candidate_display.size());
  for (const auto& d : s.candidate_display) {
    e.text(d.output);
    e.boolean(d.recommended);
    e.texts(d.roman_hints);
    e.boolean(d.from_model);
    e.boolean(d.lexicon_verified);
  }
  e.index(s.selected_index);
  e.text(s.preedit);
  e.count(s.segments.size());
  for (const auto& seg : s.segments) {
    e.text(seg.output);
    e.text(seg.input);
    e.boolean(seg.focused);
  }
  e.index(s.focused_segment_index);
  e.boolean(s.commit_text.has_value());
  if (s.commit_text) e.text(*s.commit_text);
  e.boolean(s.segment_edit_active);
  e.index(s.segment_edit_index);
  e.boolean(s.is_ready);
  e.boolean(s.consumed);
  e.boolean(s.preedit_changed);
  // Sent one above the enum's value; the reader has to subtract it again.
  e.i32(static_cast<std::int32_t>(s.surface_mode) + 1);
  return e.ok();
}

const char kTooLong[] = "render state field too long for the bridge";

}  // namespace

tl::expected<std::vector<std::uint8_t>, std::string> encode_render_state(
    const MacosRenderState& s) {
  std::vector<std::uint8_t> bytes;
  VectorOut out{bytes};
  if (!encode(s, out)) return tl::unexpected(std::string(kTooLong));
  return bytes;
}

tl::expected<void, std::string> encode_render_state_into(const MacosRenderState& s,
                                                         GrowingBytes& out) {
  // On an error, out may already hold part of the state.
  if (!encode(s, out)) return tl::unexpected(std::string(kTooLong));
  return {};
}

}  // namespace vanterol_macos_imk
