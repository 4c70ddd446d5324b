// The front end's handle of one adapter object in the engine library. Every
// method answers a render state; a failed call answers the empty state, so
// callers need no failure path of their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "Generated/bridge_binding.h"
#include "Generated/render_state.h"

namespace vanterol_frontend {

class MacosImkSessionProtocol {
 public:
  virtual ~MacosImkSessionProtocol() = default;
  virtual MacosRenderState activate() = 0;
  virtual MacosRenderState cancelComposition() = 0;
  virtual MacosRenderState deactivate() = 0;
  virtual MacosRenderState handleEvent(std::uint32_t keyval, std::uint16_t macKeycode,
                                       std::uint32_t modifierFlags) = 0;
  virtual MacosRenderState refineComposition(std::string_view rawPreedit) = 0;
  virtual MacosRenderState refineVisible() = 0;
  virtual MacosRenderState refreshSegmentedPreview(std::string_view rawPreedit) = 0;
  virtual MacosRenderState setCursorLocation(std::int32_t x, std::int32_t y, std::int32_t width,
                                             std::int32_t height) = 0;
  virtual MacosRenderState toggleInputMode() = 0;
};

struct NoHandle {};
struct UnsafeFromHandle {};

// Owns exactly one reference to its adapter object, released on destruction.
class MacosImkSession final : public MacosImkSessionProtocol {
 public:
  // Creates a new adapter object; a failed constructor call leaves handle 0.
  explicit MacosImkSession(const BridgeBinding& binding);
  // Adopts `handle` and the reference it carries, without cloning.
  MacosImkSession(UnsafeFromHandle, std::uint64_t handle, const BridgeBinding& binding);
  // Handle 0: calls nothing, answers the empty state, frees nothing.
  MacosImkSession(NoHandle, const BridgeBinding& binding);
  ~MacosImkSession() override;

  MacosImkSession(const MacosImkSession&) = delete;
  MacosImkSession& operator=(const MacosImkSession&) = delete;

  std::uint64_t handle() const { return handle_; }

  MacosRenderState activate() override;
  MacosRenderState cancelComposition() override;
  MacosRenderState deactivate() override;
  MacosRenderState handleEvent(std::uint32_t keyval, std::uint16_t macKeycode,
                               std::uint32_t modifierFlags) override;
  MacosRenderState refineComposition(std::string_view rawPreedit) override;
  MacosRenderState refineVisible() override;
  MacosRenderState refreshSegmentedPreview(std::string_view rawPreedit) override;
  MacosRenderState setCursorLocation(std::int32_t x, std::int32_t y, std::int32_t width,
                                     std::int32_t height) override;
  MacosRenderState toggleInputMode() override;

 private:
  template <typename Call>
  MacosRenderState call(bool isRefresh, Call&& operation);
  template <typename Call>
  MacosRenderState callWithText(bool isRefresh, std::string_view text, Call&& operation);

  const BridgeBinding* binding_;
  const std::uint64_t handle_;
};

// The state a failed call answers: empty, with `preeditChanged` set unless
// the call was a refresh of the segmented preview.
MacosRenderState failedCallState(bool isRefresh);

}  // namespace vanterol_frontend
