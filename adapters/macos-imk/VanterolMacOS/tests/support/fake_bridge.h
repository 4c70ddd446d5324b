// A scripted engine library behind the bridge's C table: it records every
// call, keeps reference counts per handle and tracks every buffer it hands
// out, so tests can check that the front end balances both.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Generated/bridge_binding.h"
#include "Generated/render_state.h"

namespace vanterol_frontend::testing {

struct FakeCall {
  std::string op;
  std::uint64_t handle = 0;
  std::uint32_t keyval = 0;
  std::uint16_t keycode = 0;
  std::uint32_t modifiers = 0;
  std::string text;
};

struct FakeReply {
  std::int8_t code = 0;
  std::string message;                     // for code 2
  std::optional<std::vector<std::uint8_t>> bytes;  // overrides `state`
  MacosRenderState state;
};

// One fake engine at a time is installed; the table's functions reach it.
class FakeBridge {
 public:
  FakeBridge();
  ~FakeBridge();

  static BridgeApi table();

  // Answers every operation; the default answers the empty state.
  std::function<FakeReply(const FakeCall&)> respond;
  std::int8_t newCode = 0;
  std::int8_t cloneCode = 0;
  std::int8_t bufferFromBytesCode = 0;

  std::vector<FakeCall> calls() const;
  std::vector<std::string> ops() const;
  std::int64_t refs(std::uint64_t handle) const;
  std::size_t liveBuffers() const;
  std::size_t objectsCreated() const;
  std::size_t objectsDestroyed() const;

  // Used by the table.
  static FakeBridge& current();
  void record(FakeCall call);
  VanterolBuffer allocate(const std::vector<std::uint8_t>& bytes);
  void release(VanterolBuffer buffer);
  std::uint64_t create();
  void clone(std::uint64_t handle);
  void drop(std::uint64_t handle);
  VanterolBuffer answer(FakeCall call, VanterolCallStatus* status);

 private:
  mutable std::mutex mutex_;
  std::vector<FakeCall> calls_;
  std::map<std::uint64_t, std::int64_t> refs_;
  std::set<const std::uint8_t*> buffers_;
  std::uint64_t nextHandle_ = 0x1000;
  std::size_t created_ = 0;
  std::size_t destroyed_ = 0;
};

}  // namespace vanterol_frontend::testing
