/*
 * Converts render states to and from a flat byte format: big-endian numbers, texts and lists
 * prefixed with a 4-byte count, and one-byte tags before optional values. decodeRenderState()
 * builds the full state, while readRenderStateStatus() walks the same layout and keeps only two
 * fields. The bytes carry no field names, so the order of statements is the format: a field added
 * or moved in encodeRenderState() must change in both readers too.
 */
#include "Generated/render_state.h"

#include "vanterol/support/utf8.h"

namespace vanterol_frontend {

namespace {

// Reads values in sequence and remembers the first failure. After one, numbers read as 0 and texts
// as empty, so callers can read on and test failed() once at the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  std::uint64_t be(std::size_t n) {
    if (failed()) return 0;
    // Written as a subtraction because pos_ does not pass the size, whereas pos_ + n could
    // overflow.
    if (bytes_.size() - pos_ < n) return fail("render state is truncated");
    std::uint64_t v = 0;
    // The most significant byte comes first: 00 00 01 02 gives 258.
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += n;
    return v;
  }
  // Any non-zero byte counts as true, which is looser than tag().
  bool boolean() { return be(1) != 0; }
  std::int32_t i32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(be(4))); }
  std::size_t count() {
    const std::int32_t n = i32();
    // The bytes ff ff ff ff arrive as -1 and are refused here, before the cast could turn them
    // into a huge size.
    if (n < 0) return fail("render state has a negative count");
    return static_cast<std::size_t>(n);
  }
  std::string text() {
    const std::size_t n = count();
    if (failed()) return {};
    if (bytes_.size() - pos_ < n) return fail("render state text is truncated"), std::string();
    std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    if (!vanterol_support::is_valid_utf8(s)) return fail("render state text is not UTF-8"), std::string();
    return s;
  }
  // Passes over a text without copying or checking it.
  void skip_text() {
    const std::size_t n = count();
    if (failed()) return;
    if (bytes_.size() - pos_ < n) return (void)fail("render state text is truncated");
    pos_ += n;
  }
  void skip_texts() {
    const std::size_t n = count();
    // Testing failed() on each round stops a large count over a short buffer at the first missing
    // element, not after up to 2147483647 rounds.
    for (std::size_t i = 0; i < n && !failed(); ++i) skip_text();
  }
  std::vector<std::string> texts() {
    const std::size_t n = count();
    // Nothing is reserved from n, since the count may claim far more elements than there are
    // bytes.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n && !failed(); ++i) out.push_back(text());
    return out;
  }
  // 0 means absent and 1 present; from 2 upwards the read fails. After an earlier failure it
  // answers false, so index() yields no value.
  bool tag() {
    const auto t = be(1);
    if (t > 1) return fail("render state has a bad option tag");
    return t == 1;
  }
  std::optional<std::uint64_t> index() {
    if (!tag()) return std::nullopt;
    return be(8);
  }

 private:
  // Keeps the first message, as later ones would only be consequences. Moving to the end makes
  // at_end() true as well, so at_end() alone does not prove success.
  std::uint64_t fail(const char* message) {
    if (error_.empty()) error_ = message;
    pos_ = bytes_.size();
    return 0;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Writes the low n bytes, highest first: 258 with n = 4 gives 00 00 01 02.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_text(std::vector<std::uint8_t>& out, const std::string& s) {
  put_be(out, s.size(), 4);
  out.insert(out.end(), s.begin(), s.end());
}
void put_texts(std::vector<std::uint8_t>& out, const std::vector<std::string>& list) {
  put_be(out, list.size(), 4);
  for (const auto& s : list) put_text(out, s);
}
// An absent index takes one byte, a present one nine.
void put_index(std::vector<std::uint8_t>& out, const std::optional<std::uint64_t>& v) {
  out.push_back(v ? 1 : 0);
  if (v) put_be(out, *v, 8);
}

}  // namespace

tl::expected<MacosRenderState, std::string> decodeRenderState(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  MacosRenderState s;
  s.candidates = r.texts();
  const std::size_t displays = r.count();
  // An entry cut short by a failure may still be appended; it does no harm because the whole state
  // is dropped below.
  for (std::size_t i = 0; i < displays && !r.failed(); ++i) {
    MacosCandidateDisplayEntry d;
    d.output = r.text();
    d.recommended = r.boolean();
    d.romanHints = r.texts();
    d.fromModel = r.boolean();
    d.lexiconVerified = r.boolean();
    s.candidateDisplay.push_back(std::move(d));
  }
  s.selectedIndex = r.index();
  s.preedit = r.text();
  const std::size_t segments = r.count();
  for (std::size_t i = 0; i < segments && !r.failed(); ++i) {
    MacosSegmentEntry e;
    e.output = r.text();
    e.input = r.text();
    e.focused = r.boolean();
    s.segments.push_back(std::move(e));
  }
  s.focusedSegmentIndex = r.index();
  if (r.tag()) s.commitText = r.text();
  s.segmentEditActive = r.boolean();
  s.segmentEditIndex = r.index();
  s.isReady = r.boolean();
  s.consumed = r.boolean();
  s.preeditChanged = r.boolean();
  const std::int32_t mode = r.i32();
  // Tested before the mode, which reads as 0 after a failure and would hide the real message
  // behind the surface mode one.
  if (r.failed()) return tl::unexpected(r.error());
  if (mode < 1 || mode > 3) return tl::unexpected(std::string("render state has a bad surface mode"));
  // The format counts modes from 1 to 3, the enum from 0 to 2.
  s.surfaceMode = static_cast<MacosSurfaceMode>(mode - 1);
  if (!r.at_end()) return tl::unexpected(std::string("render state has trailing bytes"));
  return s;
}

// Avoids building strings and lists. Texts are not checked for UTF-8 here, so it can accept bytes
// that decodeRenderState() refuses; the other checks are the same.
std::optional<RenderStateStatus> readRenderStateStatus(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  r.skip_texts();
  const std::size_t displays = r.count();
  for (std::size_t i = 0; i < displays && !r.failed(); ++i) {
    r.skip_text();
    // The value is dropped, but the read is needed to move past its byte.
    r.boolean();
    r.skip_texts();
    r.boolean();
    r.boolean();
  }
  r.index();
  r.skip_text();
  const std::size_t segments = r.count();
  for (std::size_t i = 0; i < segments && !r.failed(); ++i) {
    r.skip_text();
    r.skip_text();
    r.boolean();
  }
  r.index();
  if (r.tag()) r.skip_text();
  r.boolean();
  r.index();
  RenderStateStatus status;
  status.isReady = r.boolean();
  r.boolean();
  r.boolean();
  const std::int32_t mode = r.i32();
  if (r.failed() || !r.at_end() || mode < 1 || mode > 3) return std::nullopt;
  status.surfaceMode = static_cast<MacosSurfaceMode>(mode - 1);
  return status;
}

void encodeCandidateDisplayEntry(const MacosCandidateDisplayEntry& d,
                                 std::vector<std::uint8_t>& out) {
  put_text(out, d.output);
  out.push_back(d.recommended);
  put_texts(out, d.romanHints);
  out.push_back(d.fromModel);
  out.push_back(d.lexiconVerified);
}

void encodeSegmentEntry(const MacosSegmentEntry& e, std::vector<std::uint8_t>& out) {
  put_text(out, e.output);
  put_text(out, e.input);
  out.push_back(e.focused);
}

void encodeSurfaceMode(MacosSurfaceMode mode, std::vector<std::uint8_t>& out) {
  // Adds the 1 that both readers subtract.
  put_be(out, static_cast<std::uint64_t>(mode) + 1, 4);
}

// With empty texts and lists and no optional values the result is 28 bytes: five 4-byte counts or
// numbers, four tags and four booleans.
std::vector<std::uint8_t> encodeRenderState(const MacosRenderState& s) {
  std::vector<std::uint8_t> out;
  put_texts(out, s.candidates);
  put_be(out, s.candidateDisplay.size(), 4);
  for (const auto& d : s.candidateDisplay) encodeCandidateDisplayEntry(d, out);
  put_index(out, s.selectedIndex);
  put_text(out, s.preedit);
  put_be(out, s.segments.size(), 4);
  for (const auto& e : s.segments) encodeSegmentEntry(e, out);
  put_index(out, s.focusedSegmentIndex);
  out.push_back(s.commitText ? 1 : 0);
  if (s.commitText) put_text(out, *s.commitText);
  out.push_back(s.segmentEditActive);
  put_index(out, s.segmentEditIndex);
  out.push_back(s.isReady);
  out.push_back(s.consumed);
  out.push_back(s.preeditChanged);
  encodeSurfaceMode(s.surfaceMode, out);
  return out;
}

}  // namespace vanterol_frontend
