// The front end's copies of the render-state records, and their byte form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace vanterol_frontend {

enum class MacosSurfaceMode : std::uint8_t { flat, phrase, segment };

struct MacosCandidateDisplayEntry {
  std::string output;
  bool recommended = false;
  std::vector<std::string> romanHints;
  bool fromModel = false;
  bool lexiconVerified = false;

  friend bool operator==(const MacosCandidateDisplayEntry&,
                         const MacosCandidateDisplayEntry&) = default;
};

struct MacosSegmentEntry {
  std::string output;
  std::string input;
  bool focused = false;

  friend bool operator==(const MacosSegmentEntry&, const MacosSegmentEntry&) = default;
};

struct MacosRenderState {
  std::vector<std::string> candidates;
  std::vector<MacosCandidateDisplayEntry> candidateDisplay;
  std::optional<std::uint64_t> selectedIndex;
  std::string preedit;
  std::vector<MacosSegmentEntry> segments;
  std::optional<std::uint64_t> focusedSegmentIndex;
  std::optional<std::string> commitText;
  bool segmentEditActive = false;
  std::optional<std::uint64_t> segmentEditIndex;
  bool isReady = false;
  bool consumed = false;
  bool preeditChanged = false;
  MacosSurfaceMode surfaceMode = MacosSurfaceMode::flat;

  friend bool operator==(const MacosRenderState&, const MacosRenderState&) = default;
};

// Strict decoding of the engine's bytes: the whole state or a failure.
tl::expected<MacosRenderState, std::string> decodeRenderState(std::span<const std::uint8_t> bytes);

// What an observer of the bridge (the terminal host's status line) reads of
// a state: its fixed fields, found without copying or checking its texts.
// None for bytes of no state's shape.
struct RenderStateStatus {
  bool isReady = false;
  MacosSurfaceMode surfaceMode = MacosSurfaceMode::flat;
};
std::optional<RenderStateStatus> readRenderStateStatus(std::span<const std::uint8_t> bytes);

// The exact reverse of the decoder, for each record (appended to `out`).
std::vector<std::uint8_t> encodeRenderState(const MacosRenderState& state);
void encodeCandidateDisplayEntry(const MacosCandidateDisplayEntry& entry,
                                 std::vector<std::uint8_t>& out);
void encodeSegmentEntry(const MacosSegmentEntry& entry, std::vector<std::uint8_t>& out);
void encodeSurfaceMode(MacosSurfaceMode mode, std::vector<std::uint8_t>& out);

}  // namespace vanterol_frontend
