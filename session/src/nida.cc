// The two direct-typing modes: NiDA keys commit their Khmer text at once, and
// character pick lists the Khmer characters related to a Latin letter.
#include "vanterol/session/char_relations.h"
#include "vanterol/session/ime_session.h"
#include "vanterol/session/nida_keymap.h"

namespace vanterol_session {

SessionOutcome ImeSession::process_nida_key(std::uint32_t keyval, std::uint32_t keycode,
                                            std::uint32_t modifiers) {
  const NidaKeymapEntry* entry = nida_entry_for_key(keyval, keycode, modifiers);
  if (entry == nullptr) return SessionOutcome::consumed_if(false);
  return SessionOutcome{entry->output, true, false};
}

SessionOutcome ImeSession::process_char_pick_key(std::uint32_t keyval, std::uint32_t,
                                                 std::uint32_t) {
  auto picked = char_pick_candidates(keyval);
  if (!picked) return SessionOutcome::consumed_if(false);
  candidates_ = std::move(*picked);
  raw_.clear();
  selected_ = 0;
  segmented_.reset();
  return SessionOutcome::consumed_if(true);
}

}  // namespace vanterol_session
