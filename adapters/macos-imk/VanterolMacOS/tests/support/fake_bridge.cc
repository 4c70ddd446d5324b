/*
 * Plays the engine behind the front end's function table: it logs calls, answers operations from a
 * test's script and counts handles and buffers, so that leaks and double releases show. The
 * table's entries hold no state and reach the one installed instance through current(), so that
 * instance must outlive every session using the table. Operations end in answer(), which logs the
 * call, runs respond, uses up one reference and returns an encoded state or an error code. A mutex
 * guards the log and the counts, but respond runs outside it.
 */
#include "support/fake_bridge.h"

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "vanterol/macos_imk/bridge_checksums.h"

namespace vanterol_frontend::testing {

namespace {

// The instance that the table's entries work on. They have no captures and so can find it only
// through a global.
FakeBridge* installed = nullptr;
namespace sums = vanterol_macos_imk::bridge;

std::string bytesOf(VanterolBuffer b) {
  return b.data == nullptr ? std::string() : std::string(reinterpret_cast<char*>(b.data), b.len);
}

// Turns a constant into a function of the table's signature, with one instance for each value.
template <std::uint16_t V>
std::uint16_t checksum() {
  return V;
}

// The operation owns the text buffer passed to it. The bytes are copied out first, as release()
// deletes them, and the buffer is given back whatever the scripted reply turns out to be.
VanterolBuffer withText(const char* op, std::uint64_t h, VanterolBuffer text,
                        VanterolCallStatus* s) {
  FakeBridge& f = FakeBridge::current();
  FakeCall call{op, h};
  call.text = bytesOf(text);
  f.release(text);
  return f.answer(std::move(call), s);
}

VanterolBuffer plain(const char* op, std::uint64_t h, VanterolCallStatus* s) {
  return FakeBridge::current().answer(FakeCall{op, h}, s);
}

}  // namespace

FakeBridge::FakeBridge() {
  // Throws before touching the pointer, so the instance already installed stays in place.
  if (installed != nullptr) throw std::logic_error("one FakeBridge at a time");
  installed = this;
  respond = [](const FakeCall&) { return FakeReply{}; };
}

FakeBridge::~FakeBridge() { installed = nullptr; }

FakeBridge& FakeBridge::current() {
  if (installed == nullptr) throw std::logic_error("no FakeBridge installed");
  return *installed;
}

// Building the table needs no instance, and neither do the version and checksum entries. All the
// others throw if called while none is installed.
BridgeApi FakeBridge::table() {
  BridgeApi api;
  api.contractVersion = [] { return sums::kContractVersion; };
  api.checksumActivate = checksum<sums::kChecksumActivate>;
  api.checksumCancelComposition = checksum<sums::kChecksumCancelComposition>;
  api.checksumDeactivate = checksum<sums::kChecksumDeactivate>;
  api.checksumHandleEvent = checksum<sums::kChecksumHandleEvent>;
  api.checksumRefineComposition = checksum<sums::kChecksumRefineComposition>;
  api.checksumRefineVisible = checksum<sums::kChecksumRefineVisible>;
  api.checksumRefreshSegmentedPreview = checksum<sums::kChecksumRefreshSegmentedPreview>;
  api.checksumSetCursorLocation = checksum<sums::kChecksumSetCursorLocation>;
  api.checksumToggleInputMode = checksum<sums::kChecksumToggleInputMode>;
  api.checksumNew = checksum<sums::kChecksumNew>;
  api.sessionNew = [](VanterolCallStatus* s) -> std::uint64_t {
    FakeBridge& f = current();
    f.record({"new"});
    // A failed constructor creates no object and returns handle 0. Its message buffer belongs to
    // the caller and counts as live until it is freed.
    if (f.newCode != 0) {
      s->code = f.newCode;
      s->error_buf = f.allocate({'n', 'o'});
      return 0;
    }
    return f.create();
  };
  api.sessionClone = [](std::uint64_t h, VanterolCallStatus* s) -> std::uint64_t {
    FakeBridge& f = current();
    f.record({"clone", h});
    // The attempt is already logged, but a failed clone adds no reference, so the caller has
    // nothing to free.
    if (f.cloneCode != 0) {
      s->code = f.cloneCode;
      return 0;
    }
    // A clone is the same handle value with a higher count, so two references cannot be told apart
    // by number.
    f.clone(h);
    return h;
  };
  api.sessionFree = [](std::uint64_t h, VanterolCallStatus*) {
    FakeBridge& f = current();
    f.record({"free", h});
    f.drop(h);
  };
  api.activate = [](std::uint64_t h, VanterolCallStatus* s) { return plain("activate", h, s); };
  api.cancelComposition = [](std::uint64_t h, VanterolCallStatus* s) {
    return plain("cancel_composition", h, s);
  };
  api.deactivate = [](std::uint64_t h, VanterolCallStatus* s) {
    return plain("deactivate", h, s);
  };
  api.handleEvent = [](std::uint64_t h, std::uint32_t k, std::uint16_t c, std::uint32_t m,
                       VanterolCallStatus* s) {
    FakeCall call{"handle_event", h, k, c, m};
    return current().answer(std::move(call), s);
  };
  api.refineComposition = [](std::uint64_t h, VanterolBuffer t, VanterolCallStatus* s) {
    return withText("refine_composition", h, t, s);
  };
  api.refineVisible = [](std::uint64_t h, VanterolCallStatus* s) {
    return plain("refine_visible", h, s);
  };
  api.refreshSegmentedPreview = [](std::uint64_t h, VanterolBuffer t, VanterolCallStatus* s) {
    return withText("refresh_segmented_preview", h, t, s);
  };
  // The four coordinates are not kept, so a test can see that the call came but not with what
  // values.
  api.setCursorLocation = [](std::uint64_t h, std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t, VanterolCallStatus* s) {
    return plain("set_cursor_location", h, s);
  };
  api.toggleInputMode = [](std::uint64_t h, VanterolCallStatus* s) {
    return plain("toggle_input_mode", h, s);
  };
  // Copies the borrowed bytes into a buffer the caller must free or pass on. Buffer calls are not
  // logged, so ops() shows only handles and operations; liveBuffers() is the check for these.
  api.bufferFromBytes = [](VanterolBorrowedBytes b, VanterolCallStatus* s) -> VanterolBuffer {
    FakeBridge& f = current();
    if (f.bufferFromBytesCode != 0) {
      s->code = f.bufferFromBytesCode;
      return VanterolBuffer{0, 0, nullptr};
    }
    return f.allocate(std::vector<std::uint8_t>(b.data, b.data + b.len));
  };
  api.bufferFree = [](VanterolBuffer b, VanterolCallStatus*) { current().release(b); };
  return api;
}

void FakeBridge::record(FakeCall call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Returns a copy made under the lock, so a test can walk through it while queued work adds more
// calls.
std::vector<FakeCall> FakeBridge::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeBridge::ops() const {
  std::vector<std::string> out;
  for (const auto& c : calls()) out.push_back(c.op);
  return out;
}

std::int64_t FakeBridge::refs(std::uint64_t handle) const {
  std::lock_guard lock(mutex_);
  auto it = refs_.find(handle);
  // A handle never created and one fully released both answer 0.
  return it == refs_.end() ? 0 : it->second;
}

std::size_t FakeBridge::liveBuffers() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

std::size_t FakeBridge::objectsCreated() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::size_t FakeBridge::objectsDestroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

VanterolBuffer FakeBridge::allocate(const std::vector<std::uint8_t>& bytes) {
  // Never the empty buffer, so that a forgotten free always shows.
  auto* data = new std::uint8_t[bytes.size() + 1];
  // The copy is skipped for empty input, since an empty vector may have a null data pointer. The
  // block is one byte larger than its content, so even then the buffer has an address of its own
  // to track.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  std::lock_guard lock(mutex_);
  buffers_.insert(data);
  return VanterolBuffer{bytes.size() + 1, bytes.size(), data};
}

void FakeBridge::release(VanterolBuffer buffer) {
  if (buffer.data == nullptr) return;
  std::lock_guard lock(mutex_);
  // The address is taken off the list before the memory is deleted. A second release of the same
  // buffer is thus reported as a test failure and never reaches delete.
  if (buffers_.erase(buffer.data) == 0) {
    ADD_FAILURE() << "freed a buffer the engine does not own (double free?)";
    return;
  }
  delete[] buffer.data;
}

std::uint64_t FakeBridge::create() {
  std::lock_guard lock(mutex_);
  const std::uint64_t h = nextHandle_++;
  refs_[h] = 1;
  ++created_;
  return h;
}

void FakeBridge::clone(std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  // ADD_FAILURE marks the test as failed but does not stop it, so the count still rises and the
  // later steps run.
  if (refs_[handle] <= 0) ADD_FAILURE() << "clone of a dead handle";
  ++refs_[handle];
}

void FakeBridge::drop(std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  auto it = refs_.find(handle);
  if (it == refs_.end() || it->second <= 0) {
    ADD_FAILURE() << "release of a dead handle";
    return;
  }
  // The entry stays in the map at 0, so a further release is caught above. Only the step from 1 to
  // 0 counts as a destruction.
  if (--it->second == 0) ++destroyed_;
}

VanterolBuffer FakeBridge::answer(FakeCall call, VanterolCallStatus* status) {
  // Logged before respond runs, so a script that looks at calls() finds its own call there. The
  // lock is free again by then, so the script can use the accessors.
  record(call);
  const FakeReply reply = respond(call);
  drop(call.handle);  // every operation consumes its reference
  // A failure returns the null buffer and sets the code; a message buffer is made only for text
  // that is not empty, so both forms of failure can be scripted. The reference is already gone by
  // now, on failure as on success.
  if (reply.code != 0) {
    status->code = reply.code;
    if (!reply.message.empty()) {
      status->error_buf = allocate(std::vector<std::uint8_t>(reply.message.begin(),
                                                             reply.message.end()));
    }
    return VanterolBuffer{0, 0, nullptr};
  }
  // Raw bytes take the place of the state when given, which lets a test send a buffer that the
  // encoder would not produce.
  return allocate(reply.bytes ? *reply.bytes : encodeRenderState(reply.state));
}

}  // namespace vanterol_frontend::testing
