#include <algorithm>

#include "session_access.h"
#include "vanterol/macos_imk/key_mapping.h"
#include "vanterol/macos_imk/macos_imk_session.h"

namespace vanterol_macos_imk {

using vanterol_session::ImeSession;
using vanterol_session::NativeKeyEvent;
using vanterol_session::SessionOutcome;
namespace keysym = vanterol_session::keysym;

namespace {

// Scan code of the A key: the session reads scan codes only in NiDA mode.
constexpr std::uint32_t kSyntheticDownScanCode = 30;

// The phrase row a navigation key or digit picks, if any.
std::optional<std::size_t> phrase_row_for_key(std::uint32_t keyval,
                                              const CandidateSurface& surface) {
  const std::size_t rows = surface.rows.size();
  const std::size_t s = static_cast<std::size_t>(surface.selected_index.value_or(0) % rows);
  if (keyval == keysym::space || keyval == keysym::Down) return s + 1 == rows ? 0 : s + 1;
  if (keyval == keysym::Up) return (s + rows - 1) % rows;
  if (keyval >= '0' && keyval <= '9') {
    // Digits name rows of the page the panel shows: pages of ten rows, the
    // page holding the (clamped) selection.
    const std::uint64_t selected =
        std::min<std::uint64_t>(surface.selected_index.value_or(0), rows - 1);
    const std::size_t start = static_cast<std::size_t>(selected / kPageJumpSize * kPageJumpSize);
    const std::size_t page_rows = std::min(start + kPageJumpSize, rows) - start;
    const std::size_t offset = keyval == '0' ? 9 : keyval - '1';
    if (offset >= page_rows) return std::nullopt;
    return start + offset;
  }
  return std::nullopt;
}

MacosRenderState key_step(ImeSession& session, const NativeKeyEvent& event) {
  if (auto outcome = page_jump(session, event)) return render_state(session.snapshot(), *outcome);
  // Only a segmented composition outside a segment edit shows phrase rows;
  // any other is not looked at twice.
  const bool phrase_rows = session.is_segmented() && !session.segment_edit();
  const auto surface = phrase_rows ? CandidateSurface::from_snapshot(session.snapshot())
                                   : CandidateSurface{};
  if (surface.mode == CandidateSurfaceMode::Phrase && !surface.rows.empty()) {
    // Modifiers play no part here: the panel's rows answer to the bare keys.
    const auto row = phrase_row_for_key(event.keyval, surface);
    if (row && *row < surface.phrase_indices.size()) {
      const auto outcome = session.process_command(
          vanterol_session::command::SelectPhraseCandidate{surface.phrase_indices[*row]});
      return render_state(session.snapshot(), outcome);
    }
  }
  const auto outcome = session.process_native_key_event(event);
  return render_state(session.snapshot(), outcome);
}

}  // namespace

std::optional<SessionOutcome> page_jump(ImeSession& session, const NativeKeyEvent& event) {
  const int delta = page_delta(event.keyval);
  if (delta == 0) return std::nullopt;
  const auto snapshot = session.snapshot();
  const std::size_t n = snapshot.candidates.size();
  if (n == 0) return std::nullopt;
  const std::uint64_t current = snapshot.selected_index.value_or(0);
  const std::size_t target =
      page_jump_target(static_cast<std::size_t>(current), n, kPageJumpSize, delta);
  // Forward distance with wrap-around: the session moves one step per Down.
  const std::size_t presses = (target + n - static_cast<std::size_t>(current % n)) % n;
  SessionOutcome outcome = SessionOutcome::consumed_if(true);
  const NativeKeyEvent down{keysym::Down, kSyntheticDownScanCode, event.modifiers};
  for (std::size_t i = 0; i < presses; ++i) outcome = session.process_native_key_event(down);
  return outcome;
}

AdapterResult MacosIMKSession::handle_event(std::uint32_t keyval, std::uint16_t mac_keycode,
                                            std::uint32_t modifier_flags) {
  // First of all, even while warming: any refinement begun before is stale.
  generation_.fetch_add(1);
  const NativeKeyEvent event{keyval, evdev_scan_code(mac_keycode), xkb_modifiers(modifier_flags)};
  wait_ready();
  auto result = with_session([&](ImeSession* session) {
    if (session == nullptr) return MacosRenderState::empty();
    prepare_key_thread(*session);
    return key_step(*session, event);
  });
  if (!result) return result;
  return track_preedit(std::move(*result));
}

}  // namespace vanterol_macos_imk
