/*
 * Computes a refinement of the composition without holding up key events, then applies it only if
 * no key event came in between. refine_off_lock copies what it needs inside with_session, computes
 * outside it, and enters again to apply the result. generation_, which handle_event raises at the
 * start of every key event, tells whether the result is still current.
 */
#include "session_access.h"
#include "vanterol/macos_imk/macos_imk_session.h"

namespace vanterol_macos_imk {

using vanterol_session::ImeSession;
using vanterol_session::RefineInputs;
using vanterol_session::SessionOutcome;

namespace {

MacosRenderState current_state(const ImeSession* session) {
  if (session == nullptr) return MacosRenderState::empty();
  return render_state(session->snapshot(), SessionOutcome{});
}

}  // namespace

AdapterResult MacosIMKSession::refine_off_lock(std::string_view raw) {
  // Read before any wait: a key event from here on makes the result stale.
  const std::uint64_t started = generation_.load();
  wait_ready();
  auto inputs = with_session([&](ImeSession* session) -> std::optional<RefineInputs> {
    if (session == nullptr) return std::nullopt;
    return session->refine_inputs(raw);
  });
  if (!inputs) return tl::unexpected(std::move(inputs.error()));

  AdapterResult result;
  // Nothing to refine, or no session: the present state is the answer.
  if (!*inputs) {
    wait_ready();
    result = with_session([](ImeSession* session) { return current_state(session); });
  } else {
    RefineInputs& in = **inputs;
    // The slow step, holding no adapter lock: key events go on meanwhile.
    std::optional<vanterol_session::SegmentedRefinement> refinement;
    try {
      refinement =
          vanterol_session::compute_segmented_refinement(*in.visible_refiner, in.raw, in.history);
    } catch (...) {
      // Once logged, the exception ends here and reaches the caller as an error text.
      return tl::unexpected(report_current_exception(VANTEROL_HERE));
    }
    wait_ready();
    result = with_session([&](ImeSession* session) {
      if (session == nullptr) return MacosRenderState::empty();
      // A changed number means a key event has begun since the start. The refinement is then
      // dropped, and the caller still gets the current state.
      if (generation_.load() == started) {
        session->apply_segmented_refinement(in.raw, std::move(*refinement));
      }
      return current_state(session);
    });
  }
  // This path does not pass through track_preedit, so last_preedit_ keeps its value and the flag
  // is cleared by hand.
  if (result) result->preedit_changed = false;
  return result;
}

AdapterResult MacosIMKSession::refresh_segmented_preview(std::string_view raw_preedit) {
  return refine_off_lock(raw_preedit);
}

AdapterResult MacosIMKSession::refine_visible() {
  wait_ready();
  auto raw = with_session(
      [](ImeSession* session) { return session == nullptr ? std::string() : session->raw(); });
  if (!raw) return tl::unexpected(std::move(raw.error()));
  return refine_off_lock(*raw);
}

// Unlike the two above, this does its work within simple_operation and makes no generation check.
AdapterResult MacosIMKSession::refine_composition(std::string_view raw_preedit) {
  return simple_operation([&](ImeSession& s) { s.apply_refined_candidate(raw_preedit); });
}

}  // namespace vanterol_macos_imk
