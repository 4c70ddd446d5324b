/*
 * Turns each session method into a call on the engine's C functions and a decoded render state.
 * The public methods pass a small lambda to call(), or to callWithText() when there is a text
 * argument; these deal with the handle, the status, the buffers and decoding. Each engine call
 * gets a fresh status, which settle() reads and empties, and result buffers go back through
 * release(). Failures end in failedCallState(), not in an exception.
 */
#include "Generated/macos_imk_session.h"

#include <limits>
#include <span>

namespace vanterol_frontend {

namespace {

// Starts each call with code 0 and no message, so a status does not carry over an earlier outcome.
VanterolCallStatus freshStatus() { return VanterolCallStatus{0, VanterolBuffer{0, 0, nullptr}}; }

// Hands a buffer back to the engine; the empty buffer needs no call.
void release(const BridgeApi& api, VanterolBuffer buffer) {
  if (buffer.data == nullptr && buffer.capacity == 0) return;
  VanterolCallStatus status = freshStatus();
  api.bufferFree(buffer, &status);
  // A failing free has nothing further to release but its own message.
  if (status.code != 0 && status.error_buf.data != nullptr) {
    // The outcome of this second free is dropped, which ends the chain instead of recursing.
    VanterolCallStatus ignored = freshStatus();
    api.bufferFree(status.error_buf, &ignored);
  }
}

// Reads a call's status and frees its message buffer. True on success.
bool settle(const BridgeApi& api, VanterolCallStatus& status) {
  const bool ok = status.code == VANTEROL_CALL_SUCCESS;
  // Code 2 carries the failure's text; the engine has already logged it, so
  // the front end only gives the buffer back.
  release(api, status.error_buf);
  // Emptied so that settling the same status again cannot free the message twice.
  status.error_buf = VanterolBuffer{0, 0, nullptr};
  return ok;
}

// Used in the constructor's initialiser list. checked() comes before the first engine call, and 0
// stands for a failed construction.
std::uint64_t construct(const BridgeBinding& binding) {
  const BridgeApi& api = binding.checked();
  VanterolCallStatus status = freshStatus();
  const std::uint64_t handle = api.sessionNew(&status);
  if (!settle(api, status)) return 0;
  return handle;
}

}  // namespace

MacosRenderState failedCallState(bool isRefresh) {
  MacosRenderState state;
  state.preeditChanged = !isRefresh;
  return state;
}

MacosImkSession::MacosImkSession(const BridgeBinding& binding)
    : binding_(&binding), handle_(construct(binding)) {}

MacosImkSession::MacosImkSession(UnsafeFromHandle, std::uint64_t handle,
                                 const BridgeBinding& binding)
    : binding_(&binding), handle_(handle) {}

MacosImkSession::MacosImkSession(NoHandle, const BridgeBinding& binding)
    : binding_(&binding), handle_(0) {}

MacosImkSession::~MacosImkSession() {
  if (handle_ == 0) return;
  const BridgeApi& api = binding_->checked();
  VanterolCallStatus status = freshStatus();
  api.sessionFree(handle_, &status);
  // The result is ignored, but the call is still needed to give back a possible message buffer.
  settle(api, status);
}

// Runs one operation on a clone of the handle. The operation uses up the reference it is given, so
// passing handle_ itself would leave later calls and the destructor with a reference already
// spent.
template <typename Call>
MacosRenderState MacosImkSession::call(bool isRefresh, Call&& operation) {
  // Without a handle the default state is returned and the engine is not touched, not even for the
  // interface check.
  if (handle_ == 0) return MacosRenderState{};
  const BridgeApi& api = binding_->checked();

  VanterolCallStatus status = freshStatus();
  const std::uint64_t cloned = api.sessionClone(handle_, &status);
  if (!settle(api, status)) return failedCallState(isRefresh);

  // Reset, because the same variable has just served the clone call.
  status = freshStatus();
  const VanterolBuffer result = operation(api, cloned, &status);
  if (!settle(api, status)) {
    // A failed call answers the empty buffer; give back anything else.
    release(api, result);
    return failedCallState(isRefresh);
  }
  // Null data is read as zero bytes whatever len says; decoding then fails as truncated and the
  // call answers the failed state.
  auto decoded = decodeRenderState(
      std::span<const std::uint8_t>(result.data, result.data == nullptr ? 0 : result.len));
  // The decoded state owns copies of its texts, so the buffer can go back now, before the outcome
  // is tested, and both paths release it.
  release(api, result);
  if (!decoded) return failedCallState(isRefresh);
  return std::move(*decoded);
}

// Wraps the operation so that the text is turned into an engine buffer after the clone exists.
// Every early exit must therefore also free the clone, which fail() does.
template <typename Call>
MacosRenderState MacosImkSession::callWithText(bool isRefresh, std::string_view text,
                                               Call&& operation) {
  return call(isRefresh, [&](const BridgeApi& api, std::uint64_t cloned,
                             VanterolCallStatus* status) -> VanterolBuffer {
    const auto fail = [&] {
      // The operation is not called: give back the clone's reference.
      VanterolCallStatus freeStatus = freshStatus();
      api.sessionFree(cloned, &freeStatus);
      settle(api, freeStatus);
      // Setting the code makes call() take its failure path; the message buffer is still empty, so
      // nothing more has to be freed.
      status->code = VANTEROL_CALL_UNEXPECTED_ERROR;
      return VanterolBuffer{0, 0, nullptr};
    };
    // The length is passed as a signed 32-bit number, so 2147483647 bytes is the longest text
    // accepted.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return fail();
    }
    VanterolCallStatus copyStatus = freshStatus();
    const VanterolBuffer argument = api.bufferFromBytes(
        VanterolBorrowedBytes{static_cast<std::int32_t>(text.size()),
                              reinterpret_cast<const std::uint8_t*>(text.data())},
        &copyStatus);
    if (!settle(api, copyStatus)) {
      release(api, argument);
      return fail();
    }
    // The argument buffer passes to the operation with the clone and is not released here; only
    // the failure path above gives it back.
    return operation(api, cloned, argument, status);
  });
}

MacosRenderState MacosImkSession::activate() {
  return call(false, [](const BridgeApi& api, std::uint64_t h, VanterolCallStatus* s) {
    return api.activate(h, s);
  });
}

MacosRenderState MacosImkSession::cancelComposition() {
  return call(false, [](const BridgeApi& api, std::uint64_t h, VanterolCallStatus* s) {
    return api.cancelComposition(h, s);
  });
}

MacosRenderState MacosImkSession::deactivate() {
  return call(false, [](const BridgeApi& api, std::uint64_t h, VanterolCallStatus* s) {
    return api.deactivate(h, s);
  });
}

MacosRenderState MacosImkSession::handleEvent(std::uint32_t keyval, std::uint16_t macKeycode,
                                              std::uint32_t modifierFlags) {
  return call(false, [=](const BridgeApi& api, std::uint64_t h, VanterolCallStatus* s) {
    return api.handleEvent(h, keyval, macKeycode, modifierFlags, s);
  });
}

MacosRenderState MacosImkSession::refineComposition(std::string_view rawPreedit) {
  return callWithText(false, rawPreedit,
                      [](const BridgeApi& api, std::uint64_t h, VanterolBuffer text,
                         VanterolCallStatus* s) { return api.refineComposition(h, text, s); });
}

MacosRenderState MacosImkSession::refineVisible() {
  return call(false, [](const BridgeApi& api, std::uint64_t h, VanterolCallStatus* s) {
    return api.refineVisible(h, s);
  });
}

// The one method that passes true for isRefresh: if it fails, the answer has preeditChanged false,
// where a failure of the others sets it.
MacosRenderState MacosImkSession::refreshSegmentedPreview(std::string_view rawPreedit) {
  return callWithText(true, rawPreedit,
                      [](const BridgeApi& api, std::uint64_t h, VanterolBuffer text,
                         VanterolCallStatus* s) {
                        return api.refreshSegmentedPreview(h, text, s);
                      });
}

MacosRenderState MacosImkSession::setCursorLocation(std::int32_t x, std::int32_t y,
                                                    std::int32_t width, std::int32_t height) {
  return call(false, [=](const BridgeApi& api, std::uint64_t h, VanterolCallStatus* s) {
    return api.setCursorLocation(h, x, y, width, height, s);
  });
}

MacosRenderState MacosImkSession::toggleInputMode() {
  return call(false, [](const BridgeApi& api, std::uint64_t h, VanterolCallStatus* s) {
    return api.toggleInputMode(h, s);
  });
}

}  // namespace vanterol_frontend
