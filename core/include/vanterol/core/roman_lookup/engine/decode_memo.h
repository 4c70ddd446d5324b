// An engine's memory of its recent decodes.
//
// One recompute of the input session asks the engine about the same text
// several times (the flat list, the phrase list, the hints, each segment's
// list), and the next key asks again about every segment that did not change.
// A decode depends only on the engine, which is fixed once built, on the text
// and on the caller's commit history, so the engine remembers per text the
// composer's analysis, the legacy result and the downgraded weighted result,
// and answers a repeated question with them instead of decoding again.
//
// The history is part of the key: the memory holds the history it was filled
// under and empties itself when a call brings a different one (a commit, a
// cleared history, another caller). Comparing histories costs a look-up per
// word, so a history of more than kMaxHistoryWords words is not remembered at
// all and such calls decode as if there were no memory. A weighted result that
// ran out of time is not remembered either: a later call may have the time.
// Copying or moving gives an empty memory. Safe to use from several threads at
// once (one short lock per call); the results are shared, never copied.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/composer/composer_analysis.h"
#include "vanterol/core/decoder/decoder_types.h"

namespace vanterol_core::roman_lookup {

// The analysis shared by the decoders and the legacy result of a text.
struct LegacyDecode {
  composer::ComposerAnalysis analysis;
  decoder::DecodeResult legacy;
};

// What one decode of a text gave: its legacy part and, when the weighted
// decoder ran, its downgraded result. A decode that adds the weighted result
// to a remembered legacy-only one shares that one's legacy part.
struct DecodedText {
  std::shared_ptr<const LegacyDecode> first;  // never null
  std::optional<decoder::DecodeResult> weighted;
  bool weighted_ran = false;  // the weighted decoder was asked (it may not exist)

  const composer::ComposerAnalysis& analysis() const { return first->analysis; }
  const decoder::DecodeResult& legacy() const { return first->legacy; }
};

using SharedDecodedText = std::shared_ptr<const DecodedText>;

class DecodeMemo {
 public:
  // Texts remembered; the oldest is replaced first. One key asks about the
  // input and each segment of its first reading, so a few phrases typed again
  // and again bring a hundred texts or more back in turn; a ring smaller than
  // that would have replaced each one just before it is asked again.
  static constexpr std::size_t kCapacity = 192;
  static constexpr std::size_t kMaxHistoryWords = 256;

  DecodeMemo() = default;
  DecodeMemo(const DecodeMemo&) {}
  DecodeMemo(DecodeMemo&&) noexcept {}
  DecodeMemo& operator=(const DecodeMemo&) {
    clear();
    return *this;
  }
  DecodeMemo& operator=(DecodeMemo&&) noexcept {
    clear();
    return *this;
  }

  // The remembered decode of `input` under `history`, if any.
  SharedDecodedText find(std::string_view input, const decoder::HistoryMap& history) const;
  // Remembers (or replaces) the decode of `input` under `history`.
  void remember(std::string_view input, const decoder::HistoryMap& history,
                SharedDecodedText decoded) const;
  void clear() const;

 private:
  struct Slot {
    std::string input;
    SharedDecodedText decoded;
  };
  // Under the lock: true when `history` is the one the slots were filled
  // under; with `adopt`, a different one empties the slots and is taken.
  bool same_history(const decoder::HistoryMap& history, bool adopt) const;
  // Under the lock: the slot remembering `input`, or slots_.size().
  std::size_t slot_of(std::string_view input, std::size_t hash) const;

  mutable std::mutex mutex_;
  mutable std::vector<Slot> slots_;
  // Each slot's hash of its input, apart from the slots: a look-up reads
  // these few lines and passes most slots by them alone.
  mutable std::vector<std::size_t> hashes_;
  mutable std::size_t next_ = 0;
  mutable decoder::HistoryMap history_;
};

}  // namespace vanterol_core::roman_lookup
