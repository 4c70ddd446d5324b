// NiDA typing and character pick: placeholders until the tables land.
#include "vanterol/session/ime_session.h"

namespace vanterol_session {

SessionOutcome ImeSession::process_nida_key(std::uint32_t, std::uint32_t, std::uint32_t) {
  return SessionOutcome::consumed_if(false);
}

SessionOutcome ImeSession::process_char_pick_key(std::uint32_t, std::uint32_t, std::uint32_t) {
  return SessionOutcome::consumed_if(false);
}

}  // namespace vanterol_session
