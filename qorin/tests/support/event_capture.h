// Collects the proposer's diagnostic events while in scope.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/qorin/provider/diagnostics.h"

namespace vanterol_qorin::test_support {

using namespace vanterol_qorin::provider;

// Installs a sink as the diagnostics receiver on construction and puts the previous receiver back
// on destruction. Nested captures must therefore end in reverse order. Events are appended and
// read under the sink's mutex, so they may arrive from other threads while a test is reading.
class EventCapture {
 public:
  EventCapture() : sink_(std::make_shared<Sink>()) { previous_ = diagnostics::set_receiver(sink_); }
  ~EventCapture() { diagnostics::set_receiver(previous_); }
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  std::vector<diagnostics::Event> events() const {
    // The copy is made while the lock is held, so callers can iterate without blocking receive().
    std::lock_guard<std::mutex> lock(sink_->mutex);
    return sink_->events;
  }

  // The events with this message.
  std::vector<diagnostics::Event> named(std::string_view message) const {
    std::vector<diagnostics::Event> out;
    for (auto& e : events()) {
      if (e.message() == message) out.push_back(e);
    }
    return out;
  }

 private:
  struct Sink final : diagnostics::Receiver {
    void receive(const diagnostics::Event& event) override {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(event);
    }
    mutable std::mutex mutex;
    std::vector<diagnostics::Event> events;
  };

  // Shared with the diagnostics side, which is handed the same pointer.
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<diagnostics::Receiver> previous_;
};

}  // namespace vanterol_qorin::test_support
