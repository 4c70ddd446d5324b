// The engine's C entry points. Each runs inside a failure boundary: nothing
// escapes into the front end, which learns of a failure only from the status.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "bridge_internal.h"
#include "vanterol/macos_imk/bridge_bytes.h"
#include "vanterol/macos_imk/bridge_checksums.h"
#include "vanterol/macos_imk/render_state_codec.h"

// Turns C calls from the front end into operations on reference-counted adapter objects, a handle
// being the object's address as an integer. A session operation takes over one reference to its
// handle, so a caller that wants to keep the session clones the handle first. The adapter's answer
// is encoded into a buffer that the caller then owns and hands back to be freed. A status is
// written only on failure, so the caller must zero it beforehand. The engine factory is shared by
// the whole process and read under a mutex when a session is created.
#define VANTEROL_EXPORT extern "C" __attribute__((visibility("default")))

namespace vanterol_macos_imk::bridge {

namespace {

constexpr VanterolBuffer kEmptyBuffer{0, 0, nullptr};

// Held while the slot is read or replaced, so a session being created gets either the old factory
// or the new one, never a half-written one.
std::mutex factory_mutex;
EngineFactory& factory_slot() {
  static EngineFactory factory;
  return factory;
}

// Returns a copy made under the lock, so the factory itself runs without holding it. An empty slot
// selects the built-in factory, which is also how setting an empty factory undoes an earlier one.
EngineFactory current_factory() {
  std::lock_guard lock(factory_mutex);
  EngineFactory& slot = factory_slot();
  return slot ? slot : builtin_engine_factory();
}

// A status to write to even when the caller passed none; a message nobody
// can read is freed again.
class ScratchStatus {
 public:
  // When the caller passed a status, this one is still zeroed and there is nothing to free.
  ~ScratchStatus() { GrowingBytes::adopt(status_.error_buf); }
  VanterolCallStatus* operator()(VanterolCallStatus* given) {
    return given != nullptr ? given : &status_;
  }

 private:
  VanterolCallStatus status_{};
};

// Only zero is recognised as a bad handle; any other value must name an object on which the caller
// still holds a reference. It throws, so entry points call it inside the failure boundary.
BridgeObject* object_of(std::uint64_t handle) {
  if (handle == 0) throw std::invalid_argument("bridge call with the null handle");
  return reinterpret_cast<BridgeObject*>(static_cast<std::uintptr_t>(handle));
}

void release(BridgeObject* object) {
  // fetch_sub returns the old count, so 1 means this was the last reference. The acquire-release
  // order makes work done by other threads before their releases visible to the one that deletes.
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

// The reference an operation was given, released when the call ends,
// whether it succeeded or not.
class CallReference {
 public:
  // Accepts zero without throwing; adapter() then reports the null handle, and the destructor has
  // nothing to release.
  explicit CallReference(std::uint64_t handle) : object_(handle == 0 ? nullptr : object_of(handle)) {}
  ~CallReference() {
    if (object_ != nullptr) release(object_);
  }
  // A copy would release the same reference a second time.
  CallReference(const CallReference&) = delete;
  CallReference& operator=(const CallReference&) = delete;
  MacosIMKSession& adapter() {
    if (object_ == nullptr) throw std::invalid_argument("bridge call with the null handle");
    return *object_->adapter;
  }

 private:
  BridgeObject* object_;
};

// Runs one adapter operation on the handle's reference and encodes its answer.
template <typename Operation>
VanterolBuffer run_operation(std::uint64_t handle, VanterolCallStatus* status,
                             Operation&& operation) noexcept {
  // Declared outside the guarded body, so the status is still alive when the boundary writes a
  // failure into it.
  ScratchStatus scratch;
  status = scratch(status);
  return guarded(status, kEmptyBuffer, [&]() -> VanterolBuffer {
    // Local to the body, so the reference is given back before the answer reaches the caller. If
    // the other handles were freed during the call, the object is deleted here, after the adapter
    // has returned.
    CallReference reference(handle);
    AdapterResult result = operation(reference.adapter());
    if (!result) {
      // The adapter has already logged the failure with its location.
      fail(status, std::move(result.error()));
      return kEmptyBuffer;
    }
    GrowingBytes bytes;
    auto encoded = encode_render_state_into(*result, bytes);
    // The boundary catches this, logs it and returns the empty buffer, so a partly encoded state
    // never reaches the front end.
    if (!encoded) throw std::length_error(encoded.error());
    return bytes.release();
  });
}

template <typename Operation>
VanterolBuffer run_with_text(std::uint64_t handle, VanterolBuffer text,
                             VanterolCallStatus* status, Operation&& operation) noexcept {
  // Taken over at once, so that every path frees it.
  GrowingBytes owned = GrowingBytes::adopt(text);
  // Capturing by reference is sound because the operation has finished before run_operation
  // returns, while the text is still owned here.
  return run_operation(handle, status, [&](MacosIMKSession& adapter) {
    // The view carries its own length and points into the owned buffer, so it is valid only during
    // the call.
    const std::string_view raw(reinterpret_cast<const char*>(owned.data()),
                               static_cast<std::size_t>(owned.size()));
    return operation(adapter, raw);
  });
}

}  // namespace

// Not behind the failure boundary: a null handle throws to the caller. With other threads at work
// the number is only a snapshot.
std::int64_t reference_count(std::uint64_t handle) {
  return object_of(handle)->refs.load(std::memory_order_acquire);
}

// Affects sessions created from now on; existing adapters were given their factory at creation.
void set_engine_factory(EngineFactory factory) {
  std::lock_guard lock(factory_mutex);
  factory_slot() = std::move(factory);
}

void fail(VanterolCallStatus* status, std::string message) {
  if (message.empty()) message = "unexpected failure without a message";
  // Set before the message is allocated, so the failure is still reported when memory runs out. A
  // message already in error_buf is overwritten, not freed, so callers take it before reusing a
  // status.
  status->code = VANTEROL_CALL_UNEXPECTED_ERROR;
  try {
    GrowingBytes bytes;
    bytes.append(message.data(), message.size());
    status->error_buf = bytes.release();
  } catch (...) {
    status->error_buf = kEmptyBuffer;  // the code alone still reports it
  }
}

}  // namespace vanterol_macos_imk::bridge

using namespace vanterol_macos_imk;         // NOLINT: entry points only
using namespace vanterol_macos_imk::bridge;  // NOLINT

// This and the checksum functions below answer constants and need no session, so they can be
// called before the first one is created.
VANTEROL_EXPORT uint32_t vanterol_macos_imk_contract_version(void) { return kContractVersion; }
VANTEROL_EXPORT uint16_t vanterol_macos_imk_checksum_new(void) { return kChecksumNew; }
VANTEROL_EXPORT uint16_t vanterol_macos_imk_checksum_activate(void) { return kChecksumActivate; }
VANTEROL_EXPORT uint16_t vanterol_macos_imk_checksum_cancel_composition(void) {
  return kChecksumCancelComposition;
}
VANTEROL_EXPORT uint16_t vanterol_macos_imk_checksum_deactivate(void) {
  return kChecksumDeactivate;
}
VANTEROL_EXPORT uint16_t vanterol_macos_imk_checksum_handle_event(void) {
  return kChecksumHandleEvent;
}
VANTEROL_EXPORT uint16_t vanterol_macos_imk_checksum_refine_composition(void) {
  return kChecksumRefineComposition;
}
VANTEROL_EXPORT uint16_t vanterol_macos_imk_checksum_refine_visible(void) {
  return kChecksumRefineVisible;
}
VANTEROL_EXPORT uint16_t vanterol_macos_imk_checksum_refresh_segmented_preview(void) {
  return kChecksumRefreshSegmentedPreview;
}
VANTEROL_EXPORT uint16_t vanterol_macos_imk_checksum_set_cursor_location(void) {
  return kChecksumSetCursorLocation;
}
VANTEROL_EXPORT uint16_t vanterol_macos_imk_checksum_toggle_input_mode(void) {
  return kChecksumToggleInputMode;
}

VANTEROL_EXPORT uint64_t vanterol_macos_imk_session_new(VanterolCallStatus* status) {
  ScratchStatus scratch;
  status = scratch(status);
  return guarded(status, std::uint64_t{0}, [&]() -> std::uint64_t {
    auto adapter = MacosIMKSession::new_(current_factory());
    if (!adapter) {
      fail(status, std::move(adapter.error()));
      return 0;
    }
    // The count starts at 1, and that reference belongs to the returned handle; session_free gives
    // it back.
    auto* object = new BridgeObject;
    object->adapter = std::move(*adapter);
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
  });
}

VANTEROL_EXPORT uint64_t vanterol_macos_imk_session_clone(uint64_t handle,
                                                         VanterolCallStatus* status) {
  ScratchStatus scratch;
  status = scratch(status);
  return guarded(status, std::uint64_t{0}, [&]() -> std::uint64_t {
    // The caller's own reference keeps the object alive during the increment, so relaxed order is
    // enough. The clone is the same number as the original, and each needs its own release.
    BridgeObject* object = object_of(handle);
    // Past the signed range the count is meaningless: stop rather than wrap.
    if (object->refs.fetch_add(1, std::memory_order_relaxed) ==
        std::numeric_limits<std::int64_t>::max()) {
      std::abort();
    }
    return handle;
  });
}

VANTEROL_EXPORT void vanterol_macos_imk_session_free(uint64_t handle, VanterolCallStatus* status) {
  ScratchStatus scratch;
  status = scratch(status);
  // The zeros only give guarded a result type; a null handle is reported in the status like any
  // other failure.
  guarded(status, 0, [&] {
    release(object_of(handle));
    return 0;
  });
}

VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_session_activate(uint64_t handle,
                                                                  VanterolCallStatus* status) {
  return run_operation(handle, status, [](MacosIMKSession& a) { return a.activate(); });
}

VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_session_cancel_composition(
    uint64_t handle, VanterolCallStatus* status) {
  return run_operation(handle, status, [](MacosIMKSession& a) { return a.cancel_composition(); });
}

VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_session_deactivate(uint64_t handle,
                                                                    VanterolCallStatus* status) {
  return run_operation(handle, status, [](MacosIMKSession& a) { return a.deactivate(); });
}

VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_session_handle_event(
    uint64_t handle, uint32_t keyval, uint16_t mac_keycode, uint32_t modifier_flags,
    VanterolCallStatus* status) {
  return run_operation(handle, status, [=](MacosIMKSession& a) {
    return a.handle_event(keyval, mac_keycode, modifier_flags);
  });
}

// Takes over both the handle's reference and the text buffer, even when the call fails, so the
// caller must not free either afterwards.
VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_session_refine_composition(
    uint64_t handle, VanterolBuffer raw_preedit, VanterolCallStatus* status) {
  return run_with_text(handle, raw_preedit, status, [](MacosIMKSession& a, std::string_view raw) {
    return a.refine_composition(raw);
  });
}

VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_session_refine_visible(
    uint64_t handle, VanterolCallStatus* status) {
  return run_operation(handle, status, [](MacosIMKSession& a) { return a.refine_visible(); });
}

VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_session_refresh_segmented_preview(
    uint64_t handle, VanterolBuffer raw_preedit, VanterolCallStatus* status) {
  return run_with_text(handle, raw_preedit, status, [](MacosIMKSession& a, std::string_view raw) {
    return a.refresh_segmented_preview(raw);
  });
}

VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_session_set_cursor_location(
    uint64_t handle, int32_t x, int32_t y, int32_t width, int32_t height,
    VanterolCallStatus* status) {
  return run_operation(handle, status, [=](MacosIMKSession& a) {
    return a.set_cursor_location(x, y, width, height);
  });
}

VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_session_toggle_input_mode(
    uint64_t handle, VanterolCallStatus* status) {
  return run_operation(handle, status, [](MacosIMKSession& a) { return a.toggle_input_mode(); });
}

VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_buffer_from_bytes(VanterolBorrowedBytes bytes,
                                                                   VanterolCallStatus* status) {
  ScratchStatus scratch;
  status = scratch(status);
  return guarded(status, kEmptyBuffer, [&]() -> VanterolBuffer {
    // Checked before the cast to an unsigned size, where -1 would become an enormous length.
    if (bytes.len < 0) throw std::invalid_argument("borrowed bytes with a negative length");
    // No data is acceptable only with length 0, which gives an empty buffer; length 4 without data
    // is a failure.
    if (bytes.len > 0 && bytes.data == nullptr) {
      throw std::invalid_argument("borrowed bytes without data");
    }
    // The bytes are copied, so the borrowed memory stays the caller's and may go away after the
    // call.
    GrowingBytes copy;
    copy.append(bytes.data, static_cast<std::size_t>(bytes.len));
    return copy.release();
  });
}

VANTEROL_EXPORT void vanterol_macos_imk_buffer_free(VanterolBuffer buffer,
                                                   VanterolCallStatus* status) {
  (void)status;
  GrowingBytes::adopt(buffer);  // freed as it goes out of scope
}

VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_buffer_alloc(uint64_t size,
                                                              VanterolCallStatus* status) {
  ScratchStatus scratch;
  status = scratch(status);
  return guarded(status, kEmptyBuffer, [&]() -> VanterolBuffer {
    GrowingBytes bytes;
    // A size that cannot be met throws here and comes back as a failed status with the empty
    // buffer.
    bytes.resize(size);
    return bytes.release();
  });
}

VANTEROL_EXPORT VanterolBuffer vanterol_macos_imk_buffer_reserve(VanterolBuffer buffer,
                                                                uint64_t additional,
                                                                VanterolCallStatus* status) {
  ScratchStatus scratch;
  status = scratch(status);
  // Adopted outside the guarded body, so the old buffer is consumed even on failure. The caller
  // must go on with the returned buffer only, since growing may move the data.
  GrowingBytes bytes = GrowingBytes::adopt(buffer);
  return guarded(status, kEmptyBuffer, [&]() -> VanterolBuffer {
    bytes.reserve_more(additional);
    return bytes.release();
  });
}
