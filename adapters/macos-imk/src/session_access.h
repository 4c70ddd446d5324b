// The session step shared by every adapter operation.
#pragma once

#include <exception>
#include <utility>

#include "vanterol/macos_imk/macos_imk_session.h"
#include "vanterol/macos_imk/panic_log.h"

namespace vanterol_macos_imk {

inline constexpr const char* kBrokenSessionLock =
    "session lock is broken: an earlier operation failed inside the session";

template <typename Step>
auto MacosIMKSession::with_session(Step&& step)
    -> tl::expected<decltype(step(nullptr)), std::string> {
  using Value = decltype(step(nullptr));
  std::exception_ptr failure;
  bool was_broken = false;
  {
    std::lock_guard lock(session_mutex_);
    if (session_broken_) {
      was_broken = true;
    } else {
      try {
        return Value(step(session_ ? &*session_ : nullptr));
      } catch (...) {
        // The session may be half-changed: nobody may use it again.
        session_broken_ = true;
        failure = std::current_exception();
      }
    }
  }
  // Reported after the lock is released, like every other lock, one at a time.
  if (was_broken) {
    const PanicInfo info{VANTEROL_HERE, kBrokenSessionLock};
    run_panic_hook(info);
    return tl::unexpected(info.description);
  }
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    return tl::unexpected(report_current_exception(VANTEROL_HERE));
  }
}

template <typename Step>
AdapterResult MacosIMKSession::simple_operation(Step&& step) {
  wait_ready();
  auto result = with_session([&](vanterol_session::ImeSession* session) {
    if (session == nullptr) return MacosRenderState::empty();
    prepare_key_thread(*session);
    step(*session);
    return render_state(session->snapshot(), vanterol_session::SessionOutcome{});
  });
  if (!result) return result;
  return track_preedit(std::move(*result));
}

}  // namespace vanterol_macos_imk
